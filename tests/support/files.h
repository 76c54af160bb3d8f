// Test support: the files as a test reads and changes them behind the
// library's back, and the little-endian numbers inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

// Each of these first has the library write out what this process gathered, so
// a read sees every record and node added so far, and each change is learnt by
// the library at once (its lengths above all), as a program learns of changes
// it is told of.
// The whole file as bytes (none when it cannot be opened).
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// The file's length, or -1.
int64_t file_length(const std::string& path);
// n bytes at `at` (fewer at the end of the file, none when it cannot be opened).
std::vector<uint8_t> read_range(const std::string& path, int64_t at, size_t n);
void write_range(const std::string& path, int64_t at, const std::vector<uint8_t>& bytes);
// The file cut or extended to `length`; what is added is a hole.
void set_length(const std::string& path, int64_t length);

// A file that is not the library's (a program's output, an input to give it),
// whole, as text.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// Little-endian integers at a pointer, as every file keeps them.
void put_le16(uint8_t* p, uint16_t v);
void put_le32(uint8_t* p, int32_t v);
uint16_t get_le16(const uint8_t* p);
int32_t get_le32(const uint8_t* p);
// The same at an offset of a file's bytes (out of range: an exception).
int32_t le32_at(const std::vector<uint8_t>& b, size_t off);
uint16_t le16_at(const std::vector<uint8_t>& b, size_t off);
// The bytes of a number, to write or to compare.
std::vector<uint8_t> le16_bytes(uint16_t v);
std::vector<uint8_t> le32_bytes(int32_t v);

} // namespace zrtest
