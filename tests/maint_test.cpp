// The value utilities: text clean-up and buffer fill.
#include "support/fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CvtCase {
    const char* in;
    int16_t convert;
    const char* out;
};

class StrCvtTest : public ::testing::TestWithParam<CvtCase> {};

TEST_P(StrCvtTest, Converts) {
    const CvtCase& c = GetParam();
    char out[64];
    std::memset(out, 'X', sizeof out);
    ZRSTRCVT(out, c.in, c.convert);
    EXPECT_STREQ(out, c.out) << "convert " << c.convert << " of \"" << c.in << "\"";
    // In place, with the source as the output buffer.
    char buf[64];
    std::strcpy(buf, c.in);
    ZRSTRCVT(buf, buf, c.convert);
    EXPECT_STREQ(buf, c.out);
}

INSTANTIATE_TEST_SUITE_P(Steps, StrCvtTest,
                         ::testing::Values(CvtCase{"  a  b ", 24, "a  b"},     // leading and trailing blanks
                                           CvtCase{"a   b", 32, "a b"},        // runs collapsed
                                           CvtCase{"a   b", 1, "ab"},          // blanks removed
                                           CvtCase{"a1 b2", 6, " "},           // letter and digit filters: only blanks
                                           CvtCase{"Ab1", 64, "AB1"},          // upper case
                                           CvtCase{"Ab1", 192, "ab1"},         // both cases: lower wins
                                           CvtCase{"Ab1", 128, "ab1"},
                                           CvtCase{"x-y_z 9!", 2, "xyz "},     // letters and blanks
                                           CvtCase{"x-1_2 9!", 4, "12 9"},     // digits and blanks
                                           CvtCase{"", 16, ""},                // trailing blanks of nothing
                                           CvtCase{"    ", 16, ""},            // all blanks
                                           CvtCase{"    ", 8, ""},
                                           CvtCase{" Mixed  Text ", 0, " Mixed  Text "},
                                           CvtCase{" a 1 B ", 1 + 8 + 16 + 64, "A1B"},
                                           CvtCase{" a 1 B ", 255, ""},        // 255 and more: every step
                                           CvtCase{" a 1 B ", 1000, ""},
                                           CvtCase{" a  B ", -5, " a  B "},    // negative: none
                                           CvtCase{"\xe9t\xe9 A", 64 + 2, "T A"}, // bytes above 127 are no letters
                                           CvtCase{"\xe9t\xe9", 128, "\xe9t\xe9"}));

TEST(InitBfTest, FillsEveryByteForEveryCount) {
    for (uint32_t n : {0u, 1u, 32767u, 32768u, 40000u, 65535u}) {
        std::vector<signed char> buf(65536 + 1, 7);
        ZRINITBF(static_cast<uint16_t>(n), -3, buf.data());
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], -3) << "count " << n << " byte " << i;
        EXPECT_EQ(buf[n], 7) << "count " << n << ": nothing beyond the count";
    }
}

} // namespace
