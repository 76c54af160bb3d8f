// Test support: each case runs in a fresh temporary directory with every client
// handle given back and no deliberate failure planned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zr.h"

namespace zrtest {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The whole file as bytes.
    static std::vector<uint8_t> file_bytes(const std::string& path);
    static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
    static bool exists(const std::string& path);

    std::string dir_;
    std::string old_cwd_;
};

// The files as a test sees and changes them behind the library's back. Each
// first has the library write out what this process gathered, so a read sees
// every record and node added so far, and each change is learnt by the library
// at once (its lengths above all), as a program learns of changes it is told of.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// The file's length, or -1.
int64_t file_length(const std::string& path);
// n bytes at `at` (fewer at the end of the file, none when it cannot be opened).
std::vector<uint8_t> read_range(const std::string& path, int64_t at, size_t n);
void write_range(const std::string& path, int64_t at, const std::vector<uint8_t>& bytes);
// The file cut or extended to `length`; what is added is a hole.
void set_length(const std::string& path, int64_t length);

// Whether the tests run in CI (CI=true): there nothing may be skipped unseen.
bool in_ci();

// Skips a test whose means are missing on this machine, saying why and how to
// get them; in CI the test fails instead.
#define ZR_SKIP_OR_FAIL(why)                          \
    do {                                              \
        if (::zrtest::in_ci()) {                      \
            FAIL() << why << " (CI=true: not skipped)"; \
        } else {                                      \
            GTEST_SKIP() << why;                      \
        }                                             \
    } while (0)

// Releases every client handle (closing what they left open) and clears the
// deliberate failures.
void reset_library();

// Expected bytes of a data file's head.
std::vector<uint8_t> stamp_bytes(const char sig[3]);
std::vector<uint8_t> header_bytes(int32_t numrec, int32_t delrec, int32_t size, int32_t nextdata, int32_t fields);
int32_t le32_at(const std::vector<uint8_t>& b, size_t off);
uint16_t le16_at(const std::vector<uint8_t>& b, size_t off);

// The description of an index of one key segment (order 0: the default),
// with a cursor.
_zrcrind index_on(char type, uint16_t size, uint16_t offset, uint16_t order);

} // namespace zrtest
