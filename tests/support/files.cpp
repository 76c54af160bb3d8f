/*
 * Reads and changes files through plain streams and system calls, so a test sees and alters bytes
 * without the library's own read and write paths. The binary helpers settle the library's files
 * before touching the disk, and the ones that change a file settle again afterwards. The text
 * helpers skip this, so they do not suit files the library has open. The little-endian functions
 * work byte by byte and give the same result on any host.
 */
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/os.h"
#include "os/test_hooks.h"

namespace zrtest {

std::vector<uint8_t> read_file(const std::string& path) {
    zr::os::os_settle_files();
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    zr::os::os_settle_files();
    {
        // The inner block closes the stream, which flushes it, before the second settle looks at
        // the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    zr::os::os_settle_files();
}

int64_t file_length(const std::string& path) {
    zr::os::os_settle_files();
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

std::vector<uint8_t> read_range(const std::string& path, int64_t at, size_t n) {
    zr::os::os_settle_files();
    std::vector<uint8_t> b(n);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::pread(fd, b.data(), n, at);
    ::close(fd);
    // A short read at the end of the file shrinks the result, and a failed one leaves it empty.
    b.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return b;
}

void write_range(const std::string& path, int64_t at, const std::vector<uint8_t>& bytes) {
    zr::os::os_settle_files();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The assertion leaves only this helper; the calling test runs on after the failure.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
    zr::os::os_settle_files();
}

void set_length(const std::string& path, int64_t length) {
    zr::os::os_settle_files();
    ASSERT_EQ(::truncate(path.c_str(), length), 0) << path;
    zr::os::os_settle_files();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t* p, int32_t v) {
    for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
}

uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t get_le32(const uint8_t* p) {
    // Widening to unsigned first keeps a top byte of 0x80 or more out of the sign bit of an int
    // shift; FF FF FF FF gives -1.
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
}

// at() checks the last byte needed, then the pointer steps back: in 8 bytes, offset 4 passes and 5
// throws.
int32_t le32_at(const std::vector<uint8_t>& b, size_t off) { return get_le32(&b.at(off + 3) - 3); }
uint16_t le16_at(const std::vector<uint8_t>& b, size_t off) { return get_le16(&b.at(off + 1) - 1); }

std::vector<uint8_t> le16_bytes(uint16_t v) {
    std::vector<uint8_t> b(2);
    put_le16(b.data(), v);
    return b;
}

std::vector<uint8_t> le32_bytes(int32_t v) {
    std::vector<uint8_t> b(4);
    put_le32(b.data(), v);
    return b;
}

} // namespace zrtest
