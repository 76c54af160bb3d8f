// Test support: each case runs in a fresh temporary directory with every client
// handle given back and no deliberate failure planned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/indexes.h"
#include "zr.h"

namespace zrtest {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static bool exists(const std::string& path);

    std::string dir_;
    std::string old_cwd_;
};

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

} // namespace zrtest
