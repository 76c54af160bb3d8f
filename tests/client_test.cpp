// Client handles, settings and the argument checks.
#include "support/fixture.h"

#include <algorithm>
#include <iterator>

#include "client/client.h"
#include "index/index.h"

namespace {

using zrtest::TempDirTest;

class ClientTest : public TempDirTest {};

TEST_F(ClientTest, HandsOutLowestFreeHandleAndRefusesEleventh) {
    for (int16_t i = 0; i < 10; ++i) ASSERT_EQ(ZRINIT(), i);
    EXPECT_EQ(ZRINIT(), ZR_NO_FREE_CLIENT);
    ZRFREE(7);
    ZRREMWIN(7);
    ZRFREE(3);
    ZRREMWIN(3);
    // The lowest free one, not the one released last; its slots are free again.
    __zr[3][2].update = 'y';
    EXPECT_EQ(ZRINIT(), 3);
    for (const _fileman& slot : __zr[3]) EXPECT_EQ(slot.update, 'u');
    EXPECT_EQ(ZRINIT(), 7);
}

TEST_F(ClientTest, FreeDoesNotGiveTheHandleBack) {
    int16_t h = ZRINIT();
    ASSERT_EQ(h, 0);
    ZRFREE(h);
    EXPECT_EQ(ZRINIT(), 1);
    ZRREMWIN(h);
    EXPECT_EQ(ZRINIT(), 0);
}

TEST_F(ClientTest, Settings) {
    int16_t h = ZRINIT();
    EXPECT_EQ(__zrautup[h], 'n');
    EXPECT_EQ(__zrdelup[h], 'n');
    EXPECT_EQ(__zrmuser[h], 'n');
    EXPECT_EQ(__zrprec[h], 3);
    EXPECT_EQ(_ZR_LOCK_RETRYS[h], 200);

    EXPECT_EQ(ZRAUTOUP('Y', h), ZR_OK);
    EXPECT_EQ(__zrautup[h], 'y');
    EXPECT_EQ(ZRAUTOUP('x', h), ZR_BAD_AUTOUP_FLAG);
    EXPECT_EQ(__zrautup[h], 'y');
    EXPECT_EQ(ZRAUTOUP('n', h), ZR_OK);
    EXPECT_EQ(__zrautup[h], 'n');

    ZRDELOW('Y', h);
    EXPECT_EQ(__zrdelup[h], 'y');
    ZRDELOW('x', h);
    EXPECT_EQ(__zrdelup[h], 'n');

    EXPECT_EQ(ZRSPDOUB(0, h), ZR_OK);
    EXPECT_EQ(__zrprec[h], 0);
    EXPECT_EQ(ZRSPDOUB(-1, h), ZR_BAD_PRECISION);
    EXPECT_EQ(__zrprec[h], 0);
    EXPECT_EQ(ZRSPDOUB(12000, h), ZR_OK);
}

TEST_F(ClientTest, SlotChecks) {
    int16_t h = ZRINIT();
    EXPECT_EQ(_ZRCHKST(5, h), ZR_BAD_DATA_NUMBER);
    EXPECT_EQ(_ZRCHKST(-1, h), ZR_BAD_DATA_NUMBER);
    EXPECT_EQ(_ZRCHKST(0, h), ZR_DATA_NOT_OPEN);
    EXPECT_EQ(_ZRCHKDI(0, 0, 0, 0, h), ZR_DATA_NOT_OPEN);

    // Five open data files use every slot.
    for (int i = 0; i < 5; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_EQ(ZRCRDATA(name.c_str(), 8, 0, nullptr, h), i);
    }
    EXPECT_EQ(_ZRGETST(h), ZR_NO_FREE_SLOT);
    EXPECT_EQ(ZRCRDATA("f5", 8, 0, nullptr, h), ZR_NO_FREE_SLOT);
    EXPECT_EQ(_ZRCHKST(4, h), ZR_OK);
    EXPECT_EQ(_ZRCHKSC(4, h), ZR_NO_CURRENT);
    EXPECT_EQ(_ZRCHKVL(4, h), ZR_OK);
    EXPECT_EQ(_ZRCHKDI(0, 5, 0, 0, h), ZR_BAD_INDEX_FILE_NUMBER);
    EXPECT_EQ(_ZRCHKDI(0, -1, 0, 0, h), ZR_BAD_INDEX_FILE_NUMBER);
    EXPECT_EQ(_ZRCHKDI(0, 0, 0, 0, h), ZR_INDEX_FILE_NOT_OPEN);

    // A handle never given out has slots of state 0 (set so here: an earlier
    // test of this program may have used handle 9 and given it back).
    ASSERT_NE(h, 9);
    _fileman saved[zr::kDataSlots];
    std::copy(std::begin(__zr[9]), std::end(__zr[9]), saved);
    for (_fileman& slot : __zr[9]) slot.update = zr::kSlotNeverUsed;
    EXPECT_EQ(_ZRGETST(9), ZR_CLIENT_NOT_INIT);
    std::copy(std::begin(saved), std::end(saved), __zr[9]);
    EXPECT_EQ(ZRCRDATA("g", 8, 0, nullptr, 9), ZR_CLIENT_NOT_INIT);
}

TEST_F(ClientTest, IndexNumberCheckCountsTheFilesIndexes) {
    int16_t h = ZRINIT();
    ASSERT_EQ(ZRCRDATA("d", 8, 0, nullptr, h), 0);
    _zrinval iv{};
    iv.nindex = 3;
    __zr[h][0]._inval[1] = &iv;
    EXPECT_EQ(_ZRCHKDI(0, 1, 3, 0, h), ZR_OK);
    EXPECT_EQ(_ZRCHKDI(0, 1, 2, 1, h), ZR_OK);
    EXPECT_EQ(_ZRCHKDI(0, 1, 3, 1, h), ZR_BAD_INDEX_NUMBER);
    EXPECT_EQ(_ZRCHKDI(0, 1, -1, 1, h), ZR_BAD_INDEX_NUMBER);
    __zr[h][0]._inval[1] = nullptr;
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
