// Client handles and settings (the argument checks: badargs_test.cpp).
#include "support/clock.h"
#include "support/fixture.h"

#include <cstring>

#include "client/client.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using zrtest::TempDirTest;

class ClientTest : public TempDirTest {};

TEST_F(ClientTest, HandsOutLowestFreeHandleAndRefusesEleventh) {
    for (int16_t i = 0; i < 10; ++i) ASSERT_EQ(ZRINIT(), i);
    EXPECT_EQ(ZRINIT(), ZR_NO_FREE_CLIENT);
    // Handle 3 is given back with a data file still open in its first slot.
    ASSERT_EQ(ZRCRDATA("left", 8, 0, nullptr, 3), 0);
    const int left_open = __zr[3][0].fdata; // the test's to close: the library forgets it
    ZRFREE(7);
    ZRREMWIN(7);
    ZRFREE(3);
    ZRREMWIN(3);
    // The lowest free one, not the one released last; its slots are free again.
    EXPECT_EQ(ZRINIT(), 3);
    for (int16_t k = 0; k < zr::kDataSlots; ++k)
        EXPECT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, 3), ZR_DATA_NOT_OPEN) << "slot " << k;
    for (int16_t k = 0; k < zr::kDataSlots; ++k) {
        const std::string name = "f" + std::to_string(k);
        EXPECT_EQ(ZRCRDATA(name.c_str(), 8, 0, nullptr, 3), k);
    }
    EXPECT_EQ(ZRINIT(), 7);
    EXPECT_EQ(zr::os::os_close(left_open), 0);
}

TEST_F(ClientTest, FreeDoesNotGiveTheHandleBack) {
    int16_t h = ZRINIT();
    ASSERT_EQ(h, 0);
    ZRFREE(h);
    EXPECT_EQ(ZRINIT(), 1);
    ZRREMWIN(h);
    EXPECT_EQ(ZRINIT(), 0);
}

// Each setting is seen by what it does to the calls that follow.
TEST_F(ClientTest, Settings) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_EQ(ZRCRDATA("d", 8, 0, nullptr, h), 0);
    const auto add = [h](float key) {
        uint8_t rec[8] = {};
        std::memcpy(rec, &key, sizeof key);
        return ZRADD(0, rec, 0, 'y', h);
    };
    const auto numrec = [h] {
        int32_t n = -1;
        EXPECT_EQ(ZRSTATD(0, &n, nullptr, nullptr, nullptr, nullptr, h), 0);
        return n;
    };
    // The record count as the file holds it, not as the client does.
    const auto numrec_on_file = [] { return zrtest::le32_at(zrtest::read_range("d", 4, 4), 0); };

    // Auto-update, off by default: the counters wait for the close.
    ASSERT_EQ(add(1.0f), 0);
    EXPECT_EQ(numrec_on_file(), 0);
    EXPECT_EQ(ZRAUTOUP('Y', h), ZR_OK);
    ASSERT_EQ(add(2.0f), 0);
    EXPECT_EQ(numrec_on_file(), 2);
    EXPECT_EQ(ZRAUTOUP('x', h), ZR_BAD_AUTOUP_FLAG);
    ASSERT_EQ(add(3.0f), 0);
    EXPECT_EQ(numrec_on_file(), 3) << "a bad flag changed the setting";
    EXPECT_EQ(ZRAUTOUP('n', h), ZR_OK);
    ASSERT_EQ(add(4.0f), 0);
    EXPECT_EQ(numrec_on_file(), 3);

    // Delete-reuse, off by default: the add after a delete appends.
    ASSERT_EQ(ZRDELD(0, 1, h), 0);
    ASSERT_EQ(add(5.0f), 0);
    EXPECT_EQ(numrec(), 5);
    ZRDELOW('Y', h);
    ASSERT_EQ(ZRDELD(0, 2, h), 0);
    ASSERT_EQ(add(6.0f), 0);
    EXPECT_EQ(numrec(), 5) << "the deleted record's place was not taken";
    ZRDELOW('x', h);
    ASSERT_EQ(ZRDELD(0, 3, h), 0);
    ASSERT_EQ(add(7.0f), 0);
    EXPECT_EQ(numrec(), 6) << "a flag other than y left it on";

    // Float keys compare equal within 10 to the power -p, p 3 by default.
    _zrcrind c = zrtest::index_on('f', 4, 0, 0);
    ASSERT_EQ(ZRCRIND(0, "i", 1, &c, h), 0);
    ASSERT_EQ(add(4.0f), 0);
    const auto finds = [h](float v) {
        uint8_t key[8] = {}; // the value, then the entry's location (ignored by the lookup)
        std::memcpy(key, &v, sizeof v);
        uint8_t data[8];
        int16_t deleted;
        const int16_t st = ZRGETI(0, 0, 0, key, data, &deleted, h);
        EXPECT_TRUE(st == 0 || st == ZR_KEY_NOT_FOUND) << st;
        return st == 0;
    };
    EXPECT_TRUE(finds(4.0004f));
    EXPECT_FALSE(finds(4.002f));
    EXPECT_EQ(ZRSPDOUB(0, h), ZR_OK);
    EXPECT_TRUE(finds(4.5f));
    EXPECT_EQ(ZRSPDOUB(-1, h), ZR_BAD_PRECISION);
    EXPECT_TRUE(finds(4.5f)) << "a refused precision changed the setting";
    EXPECT_EQ(ZRSPDOUB(12000, h), ZR_OK);
    EXPECT_FALSE(finds(4.0004f));
    ASSERT_EQ(ZRCLOSED(0, h), 0);

    // Single-user by default; in multi-user mode a refused lock is tried 200 times.
    ASSERT_EQ(ZROPEND("d", h), 0);
    EXPECT_EQ(ZRLOCKD(0, h), ZR_LOCKD_NOT_MULTI);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    const int16_t other = ZRINIT();
    ASSERT_GE(other, 0);
    ASSERT_EQ(ZRMUSER('y', h), 0);
    ASSERT_EQ(ZRMUSER('y', other), 0);
    ASSERT_EQ(ZROPEND("d", h), 0);
    ASSERT_EQ(ZROPEND("d", other), 0);
    ASSERT_GT(ZRLOCKD(0, other), 0);
    const zrtest::HeldClock clock;
    const uint64_t attempts = zr::os::fault_count(zr::os::Op::lock);
    EXPECT_EQ(ZRLOCKD(0, h), ZR_LOCKED);
    EXPECT_EQ(zr::os::fault_count(zr::os::Op::lock) - attempts, 200u);
}

TEST_F(ClientTest, HandlesOutsideTheTableAreRefused) {
    for (int16_t bad : {int16_t{-1}, int16_t{10}, int16_t{32767}}) {
        EXPECT_EQ(ZRAUTOUP('y', bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZRSPDOUB(1, bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZRCRDATA("x", 8, 0, nullptr, bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZROPEND("x", bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZRCLOSED(0, bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZRGETFD(0, nullptr, nullptr, bad), ZR_BAD_CLIENT);
        EXPECT_EQ(ZRMUSER('y', bad), ZR_BAD_CLIENT);
        ZRDELOW('y', bad);
        ZRFREE(bad);
        ZRREMWIN(bad);
    }
    EXPECT_FALSE(exists("x"));
}

} // namespace
