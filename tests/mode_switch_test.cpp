// Switching multi-user mode on: from then on every program reads the header
// counters from the file, and no close writes them, so what single-user mode
// kept for its close goes out at the switch.
#include "support/fixture.h"
#include "support/indexes.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "inspect/inspect.h"

namespace {

constexpr int32_t kSize = 8;
constexpr int32_t kRecords = 60; // enough for the root of an order-4 index to split

class ModeSwitch : public zrtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        zrtest::reset_library();
    }
    void TearDown() override {
        zrtest::reset_library();
        TempDirTest::TearDown();
    }
    static std::vector<uint8_t> record(int32_t n) {
        std::vector<uint8_t> r(kSize, 'r');
        std::memcpy(r.data(), &n, 4);
        return r;
    }
};

TEST_F(ModeSwitch, SwitchingOnWritesWhatWasKeptForTheClose) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    const int16_t k = ZRCRDATA("d.dat", kSize, 0, nullptr, h);
    ASSERT_GE(k, 0);
    _zrcrind d = zrtest::index_on('l', 4, 0, 4);
    ASSERT_EQ(ZRCRIND(k, "d.idx", 1, &d, h), 0);
    for (int32_t n = 1; n <= kRecords; ++n) ASSERT_EQ(ZRADD(k, record(n).data(), kSize, 'n', h), 0);
    ASSERT_EQ(ZRMUSER('y', h), 0);

    // Another program in multi-user mode finds every record, by number and by key.
    const int16_t other = ZRINIT();
    ASSERT_GE(other, 0);
    ASSERT_EQ(ZRMUSER('y', other), 0);
    const int16_t k2 = ZROPEND("d.dat", other);
    ASSERT_GE(k2, 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(k2, "d.idx", ret, other), 0);
    int32_t numrec = -1;
    ASSERT_EQ(ZRSTATD(k2, &numrec, nullptr, nullptr, nullptr, nullptr, other), 0);
    EXPECT_EQ(numrec, kRecords);
    std::vector<uint8_t> buf(kSize);
    for (int32_t n = 1; n <= kRecords; ++n) {
        ASSERT_EQ(ZRGETI(k2, 0, 0, &n, buf.data(), nullptr, other), 0) << n;
        EXPECT_EQ(buf, record(n)) << n;
    }
    EXPECT_EQ(ZRCLOSED(k2, other), 0);
    ZRFREE(other);
    ZRREMWIN(other);

    // Closed in multi-user mode, the files open again and check out.
    EXPECT_EQ(ZRCLOSED(k, h), 0);
    EXPECT_EQ(ZRMUSER('n', h), 0);
    const int16_t again = ZROPEND("d.dat", h);
    ASSERT_GE(again, 0);
    ASSERT_EQ(ZRSTATD(again, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
    EXPECT_EQ(numrec, kRecords);
    EXPECT_EQ(ZRCLOSED(again, h), 0);
    const zr::inspect::CheckReport report = zr::inspect::check_files("d.dat", {"d.idx"});
    EXPECT_TRUE(report.clean()) << (report.faults.empty() ? std::string() : report.faults.front().what);
    ZRFREE(h);
    ZRREMWIN(h);
}

} // namespace
