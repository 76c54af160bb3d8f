// Index navigation: walks over duplicates and the ends of an index, partial-key
// searches, the ties between the data and the index cursor, indexes kept
// without a cursor, the statuses of calls made without a cursor or with
// numbers that name nothing, and the multi-user bracket of the cursor calls.
#include "support/fixture.h"
#include "support/index_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::get_le32;
using zrtest::index_of;
using zrtest::IndexImage;
using zrtest::put_le32;
using zrtest::read_file;
using zrtest::TempDirTest;

// Records of 8 bytes: a 32-bit key and a serial number.
Bytes rec8(int32_t key, int32_t serial) {
    Bytes r(8);
    put_le32(&r[0], key);
    put_le32(&r[4], serial);
    return r;
}
int32_t serial8(const Bytes& r) { return get_le32(&r[4]); }
Bytes key32(int32_t v) {
    Bytes k(4);
    put_le32(k.data(), v);
    return k;
}

// Records of 12 bytes: a 10-byte string key and a 16-bit serial.
Bytes rec_str(const std::string& s, uint16_t serial) {
    Bytes r(12, 0);
    std::memcpy(r.data(), s.data(), s.size());
    r[10] = static_cast<uint8_t>(serial);
    r[11] = static_cast<uint8_t>(serial >> 8);
    return r;
}
std::string str_of(const Bytes& r) { return std::string(reinterpret_cast<const char*>(r.data())); }

class Nav : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        hh = ZRINIT();
        ASSERT_GE(hh, 0);
    }
    // Creates data file `data` and one index file over it; the index file's slot.
    int16_t create(const char* data, int32_t size, std::vector<_zrcrind> ix, const char* index = "i") {
        k = ZRCRDATA(data, size, 0, nullptr, hh);
        EXPECT_GE(k, 0);
        return ZRCRIND(k, index, static_cast<uint16_t>(ix.size()), ix.data(), hh);
    }
    void add(const Bytes& r) { ASSERT_EQ(ZRADD(k, r.data(), static_cast<int32_t>(r.size()), 'y', hh), 0); }

    // The serial numbers a walk of index (l, nl) yields from the cursor on,
    // forwards (ZRGETNI) or backwards (ZRGETPI), until it reports the end.
    std::vector<int32_t> walk_on(int16_t l, int16_t nl, bool forward) {
        std::vector<int32_t> out;
        Bytes r(8);
        int16_t del;
        for (int n = 0; n < 1000; ++n) {
            const int16_t s = forward ? ZRGETNI(k, l, nl, r.data(), &del, hh) : ZRGETPI(k, l, nl, r.data(), &del, hh);
            if (s != 0) {
                EXPECT_EQ(s, forward ? ZR_END_OF_INDEX : ZR_BEGIN_OF_INDEX);
                break;
            }
            out.push_back(serial8(r));
        }
        return out;
    }

    int16_t hh = -1, k = -1;
};

// ---------------------------------------------------------------- walks

// Twenty records share key 7 between keys 1 and 9, over several leaves of a
// small-node index: from the first of them a walk visits them all by
// descending location, then the first record of key 9; backwards it comes to
// the lowest location of key 7 and then the last record of key 1.
TEST_F(Nav, DuplicatesOverSeveralLeavesWalkByDescendingLocation) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2)}), 0);
    std::vector<int32_t> sevens, ones, nines;
    for (int32_t s = 1; s <= 40; ++s) {
        const int32_t key = s % 4 == 0 ? 1 : (s % 4 == 1 ? 9 : 7);
        add(rec8(key, s));
        (key == 7 ? sevens : key == 1 ? ones : nines).push_back(s);
    }
    IndexImage img;
    std::string err;
    ASSERT_TRUE(img.load("i", &err)) << err;
    int leaves_with_seven = 0;
    for (int32_t leaf : img.leaves(0)) {
        bool has = false;
        for (const auto& e : img.leaf_entries(0, leaf)) has = has || get_le32(e.key.data()) == 7;
        leaves_with_seven += has;
    }
    ASSERT_GE(leaves_with_seven, 3);

    Bytes r(8);
    int16_t del;
    ASSERT_EQ(ZRGETI(k, 0, 0, key32(7).data(), r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), sevens.back()); // the highest location of the key
    std::vector<int32_t> want(sevens.rbegin() + 1, sevens.rend());
    want.insert(want.end(), nines.rbegin(), nines.rend());
    EXPECT_EQ(walk_on(0, 0, true), want);

    ASSERT_EQ(ZRGETI(k, 0, 0, key32(9).data(), r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), nines.back());
    want.assign(sevens.begin(), sevens.end());
    want.insert(want.end(), ones.begin(), ones.end());
    EXPECT_EQ(walk_on(0, 0, false), want);
}

// At either end the cursor stays on the last or first key: the end is
// reported again and again with that record, and a step the other way moves
// on normally; in a tree of one leaf and in a deep one alike.
TEST_F(Nav, EndsOfTheIndexRepeatWithTheirRecord) {
    for (int n : {3, 80}) {
        SCOPED_TRACE(n);
        const std::string data = "d" + std::to_string(n), index = "i" + std::to_string(n);
        ASSERT_EQ(create(data.c_str(), 8, {index_of({{'l', 4, 0}}, 2)}, index.c_str()), 0);
        for (int32_t s = 1; s <= n; ++s) add(rec8((s * 37) % 101, s)); // distinct keys, not in storage order
        int32_t first = 0, second = 0, last = 0, before_last = 0;
        for (int32_t key = 0, seen = 0; key < 101; ++key)
            for (int32_t s = 1; s <= n; ++s)
                if ((s * 37) % 101 == key) {
                    if (seen == 0) first = s;
                    if (seen == 1) second = s;
                    before_last = last;
                    last = s;
                    ++seen;
                }
        Bytes r(8);
        int16_t del = -1;
        ASSERT_EQ(ZRGETLI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(serial8(r), last);
        for (int again = 0; again < 3; ++again) {
            r.assign(8, 0);
            EXPECT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), ZR_END_OF_INDEX);
            EXPECT_EQ(serial8(r), last);
        }
        EXPECT_EQ(ZRGETPI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(serial8(r), before_last);

        ASSERT_EQ(ZRGETFI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(serial8(r), first);
        for (int again = 0; again < 3; ++again) {
            r.assign(8, 0);
            EXPECT_EQ(ZRGETPI(k, 0, 0, r.data(), &del, hh), ZR_BEGIN_OF_INDEX);
            EXPECT_EQ(serial8(r), first);
        }
        EXPECT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(serial8(r), second);
        ASSERT_EQ(ZRCLOSED(k, hh), 0);
    }
}

// An index without keys: over a data file without records every search says
// so; over records added before the index file existed the walks find no key;
// over records that are all deleted the walks find them, marked.
TEST_F(Nav, EmptyIndexesAndDeletedRecords) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}})}), 0);
    Bytes r(8), key = key32(1);
    int16_t del = -1;
    EXPECT_EQ(ZRGETFI(k, 0, 0, r.data(), &del, hh), ZR_NO_RECORDS);
    EXPECT_EQ(ZRGETLI(k, 0, 0, r.data(), &del, hh), ZR_NO_RECORDS);
    EXPECT_EQ(ZRGETI(k, 0, 0, key.data(), r.data(), &del, hh), ZR_KEY_NOT_FOUND);
    EXPECT_EQ(ZRGETIP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), ZR_PARTIAL_NOT_FOUND);
    EXPECT_EQ(ZRGETIPP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    for (int32_t s = 1; s <= 3; ++s) add(rec8(s, s));
    for (int32_t s = 1; s <= 3; ++s) ASSERT_EQ(ZRDELD(k, s, hh), 0);
    ASSERT_EQ(ZRGETFI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 1);
    EXPECT_EQ(del, 1);
    ASSERT_EQ(ZRGETLI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 3);
    EXPECT_EQ(del, 1);

    _zrcrind c = index_of({{'l', 4, 4}});
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c, hh), 1); // created over records, not filled
    EXPECT_EQ(ZRGETFI(k, 1, 0, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    EXPECT_EQ(ZRGETLI(k, 1, 0, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    EXPECT_EQ(ZRGETIPP(k, 1, 0, key.data(), 1, 4, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    EXPECT_EQ(ZRGETNI(k, 1, 0, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
}

// Leaves below the root that hold no keys (left behind when removals by two
// programs meet in one leaf; made here by writing the file) are passed over by
// every walk, at either end and in the middle, and the nearest-entry search
// lands beside them.
TEST_F(Nav, LeavesWithoutKeysArePassedOver) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2)}), 0);
    for (int32_t s = 1; s <= 24; ++s) add(rec8(s * 10, s));
    ASSERT_EQ(ZRCLOSED(k, hh), 0);
    IndexImage img;
    std::string err;
    ASSERT_TRUE(img.load("i", &err)) << err;
    const auto leaves = img.leaves(0);
    ASSERT_GE(leaves.size(), 6u);
    const auto d = img.desc(0);
    // Empties the first two, two in the middle and the last leaf; the keys left, in order.
    const size_t emptied[] = {0, 1, leaves.size() / 2, leaves.size() / 2 + 1, leaves.size() - 1};
    std::vector<int32_t> left, gone;
    for (size_t n = 0; n < leaves.size(); ++n)
        for (const auto& e : img.leaf_entries(0, leaves[n]))
            (std::find(std::begin(emptied), std::end(emptied), n) != std::end(emptied) ? gone : left)
                .push_back(get_le32(e.key.data()));
    {
        for (size_t n : emptied) {
            Bytes node(d.nodesize, 0);
            for (int slot = 0; slot < d.order; ++slot) put_le32(&node[slot * (d.tkeysize + 4u)], -1);
            node[d.nodesize - 1] = 'l';
            zrtest::write_range("i", leaves[n], node);
        }
    }
    ASSERT_EQ(k = ZROPEND("d", hh), 0);
    char ret[] = "y";
    ASSERT_EQ(ZROPENI(k, "i", ret, hh), 0);

    Bytes r(8);
    int16_t del;
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forwards" : "backwards");
        std::vector<int32_t> want = left;
        if (!forward) std::reverse(want.begin(), want.end());
        ASSERT_EQ(forward ? ZRGETFI(k, 0, 0, r.data(), &del, hh) : ZRGETLI(k, 0, 0, r.data(), &del, hh), 0);
        std::vector<int32_t> got{get_le32(r.data())};
        for (int32_t s : walk_on(0, 0, forward)) got.push_back(s * 10);
        EXPECT_EQ(got, want);
        ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0); // the cursor stays on the last one
        EXPECT_EQ(get_le32(r.data()), want.back());
    }
    for (int32_t key : gone) {
        SCOPED_TRACE(key);
        const Bytes kb = key32(key);
        EXPECT_EQ(ZRGETI(k, 0, 0, kb.data(), r.data(), &del, hh), ZR_KEY_NOT_FOUND);
        EXPECT_EQ(ZRGETIP(k, 0, 0, kb.data(), 1, 4, r.data(), &del, hh), ZR_PARTIAL_NOT_FOUND);
        auto below = std::lower_bound(left.begin(), left.end(), key);
        const int16_t s = ZRGETIPP(k, 0, 0, kb.data(), 1, 4, r.data(), &del, hh);
        if (below == left.begin()) {
            EXPECT_EQ(s, ZR_PARTIAL_FIRST);
            EXPECT_EQ(get_le32(r.data()), left.front());
        } else {
            EXPECT_EQ(s, ZR_PARTIAL_BELOW);
            EXPECT_EQ(get_le32(r.data()), *std::prev(below));
        }
        ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), below == left.end() ? ZR_END_OF_INDEX : 0);
        if (below != left.end()) {
            EXPECT_EQ(get_le32(r.data()), below == left.begin() ? left[1] : *below);
        }
    }
}

// ---------------------------------------------------------------- partial keys

TEST_F(Nav, PartialKeysOverAppleAppletBanana) {
    ASSERT_EQ(create("d", 12, {index_of({{'s', 10, 0}})}), 0);
    for (const char* s : {"BANANA", "APPLET", "APPLE"}) add(rec_str(s, 1));
    struct Case {
        bool nearest;
        std::string key;
        uint16_t lklen;
        int16_t want;
        const char* lands; // null: nothing read
    };
    const Case cases[] = {
        {false, "APP", 3, 0, "APPLE"},
        {false, "BAN", 3, 0, "BANANA"},
        {false, std::string("APPLE\0", 6), 8, 0, "APPLE"}, // shorter than lklen: must end there
        {false, std::string("APPLET\0", 7), 8, 0, "APPLET"},
        {false, "APZ", 3, ZR_PARTIAL_NOT_FOUND, nullptr},
        {false, "C", 1, ZR_PARTIAL_NOT_FOUND, nullptr},
        {true, "APZ", 3, ZR_PARTIAL_BELOW, "APPLET"},
        {true, "AAA", 3, ZR_PARTIAL_FIRST, "APPLE"},
        {true, "ZZZ", 3, ZR_PARTIAL_BELOW, "BANANA"},
        {true, "BAN", 3, 0, "BANANA"},
        {true, "APPLEA", 6, ZR_PARTIAL_BELOW, "APPLE"},
        {true, std::string("APPLE\0", 6), 8, 0, "APPLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + (c.nearest ? " nearest" : " exact"));
        Bytes key(10, 0);
        std::memcpy(key.data(), c.key.data(), c.key.size());
        Bytes r(12, 0);
        int16_t del = -1;
        const int16_t s = c.nearest ? ZRGETIPP(k, 0, 0, key.data(), 1, c.lklen, r.data(), &del, hh)
                                    : ZRGETIP(k, 0, 0, key.data(), 1, c.lklen, r.data(), &del, hh);
        EXPECT_EQ(s, c.want);
        if (c.lands) {
            EXPECT_EQ(str_of(r), c.lands);
            EXPECT_EQ(del, 0);
            ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0); // the cursor is on it
            EXPECT_EQ(str_of(r), c.lands);
        } else {
            EXPECT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
        }
    }
    // From the first key that begins with APP the walk goes on past the prefix.
    Bytes key(10, 0), r(12);
    int16_t del;
    std::memcpy(key.data(), "APP", 3);
    ASSERT_EQ(ZRGETIP(k, 0, 0, key.data(), 1, 3, r.data(), &del, hh), 0);
    for (const char* want : {"APPLET", "BANANA"}) {
        ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(str_of(r), want);
    }
    EXPECT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), ZR_END_OF_INDEX);

    // Without APPLE, the string ending after APPLE matches nothing.
    ASSERT_EQ(ZRCLOSED(k, hh), 0);
    ASSERT_EQ(create("d2", 12, {index_of({{'s', 10, 0}})}, "i2"), 0);
    for (const char* s : {"BANANA", "APPLET"}) add(rec_str(s, 2));
    std::memcpy(key.data(), "APPLE\0\0\0", 8);
    EXPECT_EQ(ZRGETIP(k, 0, 0, key.data(), 1, 8, r.data(), &del, hh), ZR_PARTIAL_NOT_FOUND);
    EXPECT_EQ(ZRGETIPP(k, 0, 0, key.data(), 1, 8, r.data(), &del, hh), ZR_PARTIAL_FIRST);
    EXPECT_EQ(str_of(r), "APPLET");
    EXPECT_EQ(ZRGETIP(k, 0, 0, key.data(), 1, 5, r.data(), &del, hh), 0);
    EXPECT_EQ(str_of(r), "APPLET");
}

// A string and a 16-bit integer: one segment searches by the string alone (cut
// to lklen); two compare the string in full and the whole integer.
TEST_F(Nav, PartialKeyOfTwoSegments) {
    ASSERT_EQ(create("d", 8, {index_of({{'s', 6, 0}, {'i', 2, 6}})}), 0);
    auto rec = [](const char* s, int16_t v) {
        Bytes r(8, 0);
        std::memcpy(r.data(), s, std::strlen(s));
        r[6] = static_cast<uint8_t>(v);
        r[7] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        return r;
    };
    for (const auto& r : {rec("ABC", 1), rec("AB", 9), rec("AB", -5), rec("B", 0)}) add(r);
    struct Case {
        const char* s;
        int16_t v;
        int16_t numkeys;
        uint16_t lklen;
        bool nearest;
        int16_t want;
        Bytes lands;
    };
    const Case cases[] = {
        {"AB", 0, 1, 2, false, 0, rec("AB", -5)},  // AB, AB and ABC begin with AB
        {"ABC", 0, 1, 3, false, 0, rec("ABC", 1)},
        {"AB", 9, 2, 2, false, 0, rec("AB", 9)},   // lklen means nothing for the integer
        {"AB", 9, 2, 0, false, 0, rec("AB", 9)},
        {"AB", 7, 2, 2, false, ZR_PARTIAL_NOT_FOUND, {}},
        {"AB", 7, 2, 2, true, ZR_PARTIAL_BELOW, rec("AB", -5)},
        {"A", 0, 2, 1, true, ZR_PARTIAL_FIRST, rec("AB", -5)},
        {"C", 0, 1, 1, true, ZR_PARTIAL_BELOW, rec("B", 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " " + std::to_string(c.v) + " numkeys " + std::to_string(c.numkeys));
        const Bytes key = rec(c.s, c.v);
        Bytes r(8, 0);
        int16_t del;
        const int16_t s = c.nearest ? ZRGETIPP(k, 0, 0, key.data(), c.numkeys, c.lklen, r.data(), &del, hh)
                                    : ZRGETIP(k, 0, 0, key.data(), c.numkeys, c.lklen, r.data(), &del, hh);
        EXPECT_EQ(s, c.want);
        if (!c.lands.empty()) {
            EXPECT_EQ(r, c.lands);
        }
    }
}

// ---------------------------------------------------------------- data and index cursors

TEST_F(Nav, SetIndexToDataLandsOnTheRecordsOwnEntryAmongDuplicates) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2)}), 0);
    for (int32_t s = 1; s <= 9; ++s) add(rec8(5, s));
    Bytes r(8), image(8);
    int16_t del;
    int32_t rec = 0;
    ASSERT_EQ(ZRGETD(k, 4, r.data(), &del, hh), 0);
    ASSERT_EQ(ZRSETI2D(k, 0, 0, r.data(), image.data(), &rec, hh), 0);
    EXPECT_EQ(rec, 4);
    EXPECT_EQ(get_le32(&image[0]), 5);
    EXPECT_EQ(get_le32(&image[4]), 24 + 3 * 11); // the record's location ends the key image
    ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 4);
    ASSERT_EQ(ZRGETNI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 3); // the next lower location
    ASSERT_EQ(ZRGETPI(k, 0, 0, r.data(), &del, hh), 0);
    ASSERT_EQ(ZRGETPI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 5);
    // And back: the data cursor to the record at the index cursor.
    ASSERT_EQ(ZRSETD2I(k, 0, 0, &rec, hh), 0);
    EXPECT_EQ(rec, 5);
    int32_t currec = 0;
    ASSERT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, &currec, nullptr, hh), 0);
    EXPECT_EQ(currec, 5);
    ASSERT_EQ(ZRGETND(k, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 6);
}

// The record number counted back from a location: past a field table longer
// than a record slot, and, for records of their own lengths, from the first one.
TEST_F(Nav, SetDataToIndexGivesTheRecordNumber) {
    _zr_field fd[10] = {};
    for (auto& f : fd) f.f_type = 'l';
    k = ZRCRDATA("d", 8, 10, fd, hh);
    ASSERT_EQ(k, 0);
    _zrcrind c = index_of({{'l', 4, 0}}, 2);
    ASSERT_EQ(ZRCRIND(k, "i", 1, &c, hh), 0);
    for (int32_t s = 1; s <= 12; ++s) add(rec8(100 - s, s));
    Bytes r(8);
    int16_t del;
    int32_t rec = 0;
    ASSERT_EQ(ZRGETI(k, 0, 0, key32(100 - 7).data(), r.data(), &del, hh), 0);
    ASSERT_EQ(ZRSETD2I(k, 0, 0, &rec, hh), 0);
    EXPECT_EQ(rec, 7);
    ASSERT_EQ(ZRGETCD(k, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 7);

    const int16_t kv = ZRCRDATA("v", -1, 0, nullptr, hh);
    ASSERT_EQ(kv, 1);
    c = index_of({{'l', 4, 0}}, 2);
    ASSERT_EQ(ZRCRIND(kv, "iv", 1, &c, hh), 0);
    for (int32_t s = 1; s <= 10; ++s) {
        Bytes v(static_cast<size_t>(4 + (s * 7) % 13), static_cast<uint8_t>(s));
        put_le32(v.data(), 50 - s);
        ASSERT_EQ(ZRADD(kv, v.data(), static_cast<int32_t>(v.size()), 'n', hh), 0);
    }
    Bytes a(20), b(20);
    for (int32_t s : {1, 6, 10}) {
        ASSERT_EQ(ZRGETI(kv, 0, 0, key32(50 - s).data(), a.data(), &del, hh), 0);
        ASSERT_EQ(ZRSETD2I(kv, 0, 0, &rec, hh), 0);
        EXPECT_EQ(rec, s);
        ASSERT_EQ(ZRGETCD(kv, b.data(), &del, hh), 0);
        ASSERT_EQ(ZRGETCI(kv, 0, 0, a.data(), &del, hh), 0);
        EXPECT_EQ(a, b);
    }
}

// A record added while an index file was closed has no entry there: the
// index cursor is then unset, while the index that was open finds it.
TEST_F(Nav, SetIndexToDataWithoutAnEntry) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}})}), 0);
    _zrcrind c = index_of({{'l', 4, 4}});
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c, hh), 1);
    add(rec8(1, 1));
    ASSERT_EQ(ZRCLOSEI(k, 1, hh), 0);
    add(rec8(2, 2));
    char ret[] = "y";
    ASSERT_EQ(ZROPENI(k, "j", ret, hh), 1);
    Bytes r(8), image(8);
    int16_t del;
    int32_t rec = 0;
    ASSERT_EQ(ZRGETD(k, 1, r.data(), &del, hh), 0);
    ASSERT_EQ(ZRSETI2D(k, 1, 0, r.data(), image.data(), &rec, hh), 0); // cursor on record 1
    ASSERT_EQ(ZRGETD(k, 2, r.data(), &del, hh), 0);
    EXPECT_EQ(ZRSETI2D(k, 1, 0, r.data(), image.data(), &rec, hh), ZR_NO_INDEX_ENTRY);
    EXPECT_EQ(rec, 2);
    EXPECT_EQ(ZRGETCI(k, 1, 0, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    EXPECT_EQ(ZRSETI2D(k, 0, 0, r.data(), image.data(), &rec, hh), 0);
    ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 2);
}

// ---------------------------------------------------------------- indexes without a cursor

// Opened with cursor flag "n", an index answers searches but keeps no cursor;
// its searches borrow a shared buffer and leave the other index's cursor alone.
TEST_F(Nav, IndexOpenedWithoutCursor) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2), index_of({{'l', 4, 4}}, 2)}), 0);
    for (int32_t s = 1; s <= 30; ++s) add(rec8(s * 10, s)); // both keys ascending with the serial
    ASSERT_EQ(ZRCLOSEI(k, 0, hh), 0);
    char ret[] = "Ny";
    ASSERT_EQ(ZROPENI(k, "i", ret, hh), 0);
    EXPECT_STREQ(ret, "ny");

    Bytes r(8), image(8);
    int16_t del;
    int32_t rec;
    ASSERT_EQ(ZRGETI(k, 0, 1, key32(12).data(), r.data(), &del, hh), 0); // index 1 keeps its cursor
    uint16_t order, nodesize;
    char flag = 0;
    ASSERT_EQ(ZRSTATI(k, 0, 0, &order, &nodesize, &flag, nullptr, hh), 0);
    EXPECT_EQ(flag, 'n');
    ASSERT_EQ(ZRSTATI(k, 0, 1, &order, &nodesize, &flag, nullptr, hh), 0);
    EXPECT_EQ(flag, 'y');

    ASSERT_EQ(ZRGETI(k, 0, 0, key32(150).data(), r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 15);
    ASSERT_EQ(ZRGETFI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 1);
    ASSERT_EQ(ZRGETLI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 30);
    Bytes key = key32(70);
    ASSERT_EQ(ZRGETIP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 7);
    ASSERT_EQ(ZRGETIPP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), 0);
    key = key32(1000);
    ASSERT_EQ(ZRGETIPP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), ZR_PARTIAL_BELOW);
    EXPECT_EQ(serial8(r), 30);
    key = key32(75); // between keys: the step back needs a cursor
    EXPECT_EQ(ZRGETIPP(k, 0, 0, key.data(), 1, 4, r.data(), &del, hh), ZR_NO_CURRENT_KEY);
    ASSERT_EQ(ZRGETD(k, 3, r.data(), &del, hh), 0);
    EXPECT_EQ(ZRSETI2D(k, 0, 0, r.data(), image.data(), &rec, hh), 0);
    ASSERT_EQ(ZRDELI(k, 0, 0, key32(40).data(), hh), 0);
    ASSERT_EQ(ZRGETI(k, 0, 0, key32(40).data(), r.data(), &del, hh), 0);
    EXPECT_EQ(del, 1);
    ASSERT_EQ(ZRUNDELI(k, 0, 0, key32(40).data(), hh), 0);

    const Bytes data = rec8(150, 15);
    const std::vector<std::pair<const char*, std::function<int16_t()>>> cursor_calls = {
        {"ZRGETCI", [&] { return ZRGETCI(k, 0, 0, r.data(), &del, hh); }},
        {"ZRGETNI", [&] { return ZRGETNI(k, 0, 0, r.data(), &del, hh); }},
        {"ZRGETPI", [&] { return ZRGETPI(k, 0, 0, r.data(), &del, hh); }},
        {"ZRDELCI", [&] { return ZRDELCI(k, 0, 0, hh); }},
        {"ZRUDELCI", [&] { return ZRUDELCI(k, 0, 0, hh); }},
        {"ZRUPCI", [&] { return ZRUPCI(k, 0, 0, data.data(), 8, &del, image.data(), 0, hh); }},
        {"ZRSETD2I", [&] { return ZRSETD2I(k, 0, 0, &rec, hh); }},
    };
    for (const auto& [name, call] : cursor_calls) EXPECT_EQ(call(), ZR_NO_CURRENT_KEY) << name;

    // Index 1 still stands where its lookup left it.
    ASSERT_EQ(ZRGETCI(k, 0, 1, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 12);
    ASSERT_EQ(ZRGETNI(k, 0, 1, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 13);
}

// ---------------------------------------------------------------- misuse

// Every cursor call without a cursor: right after opening, after an exact or
// partial lookup that found nothing, after the data cursor named a record
// without an entry. Nothing is changed.
TEST_F(Nav, CursorCallsWithoutCursor) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2)}), 0);
    _zrcrind c = index_of({{'l', 4, 4}});
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c, hh), 1);
    for (int32_t s = 1; s <= 20; ++s) add(rec8(s, s));
    ASSERT_EQ(ZRCLOSEI(k, 1, hh), 0);
    add(rec8(99, 99)); // no entry in "j"
    ASSERT_EQ(ZRCLOSEI(k, 0, hh), 0);
    char r0[] = "y", r1[] = "y";
    ASSERT_EQ(ZROPENI(k, "i", r0, hh), 0);
    ASSERT_EQ(ZROPENI(k, "j", r1, hh), 1);

    Bytes r(8), image(8);
    const Bytes data = rec8(5, 5);
    int16_t del;
    int32_t rec;
    const std::vector<std::pair<const char*, std::function<void(int16_t)>>> situations = {
        {"just opened", [](int16_t) {}},
        {"exact miss", [&](int16_t l) { EXPECT_EQ(ZRGETI(k, l, 0, key32(1000).data(), r.data(), &del, hh), ZR_KEY_NOT_FOUND); }},
        {"partial miss",
         [&](int16_t l) { EXPECT_EQ(ZRGETIP(k, l, 0, key32(-3).data(), 1, 4, r.data(), &del, hh), ZR_PARTIAL_NOT_FOUND); }},
        {"record without entry",
         [&](int16_t) {
             ASSERT_EQ(ZRGETD(k, 21, r.data(), &del, hh), 0);
             EXPECT_EQ(ZRSETI2D(k, 1, 0, r.data(), image.data(), &rec, hh), ZR_NO_INDEX_ENTRY);
         }},
    };
    const std::vector<std::pair<const char*, std::function<int16_t(int16_t)>>> calls = {
        {"ZRGETCI", [&](int16_t l) { return ZRGETCI(k, l, 0, r.data(), &del, hh); }},
        {"ZRGETNI", [&](int16_t l) { return ZRGETNI(k, l, 0, r.data(), &del, hh); }},
        {"ZRGETPI", [&](int16_t l) { return ZRGETPI(k, l, 0, r.data(), &del, hh); }},
        {"ZRDELCI", [&](int16_t l) { return ZRDELCI(k, l, 0, hh); }},
        {"ZRUDELCI", [&](int16_t l) { return ZRUDELCI(k, l, 0, hh); }},
        {"ZRUPCI", [&](int16_t l) { return ZRUPCI(k, l, 0, data.data(), 8, &del, image.data(), 2, hh); }},
        {"ZRSETD2I", [&](int16_t l) { return ZRSETD2I(k, l, 0, &rec, hh); }},
    };
    const auto before_d = read_file("d"), before_i = read_file("i"), before_j = read_file("j");
    for (const auto& [when, setup] : situations) {
        for (const auto& [name, call] : calls) {
            const int16_t l = std::string(when) == "record without entry" ? 1 : static_cast<int16_t>(0);
            SCOPED_TRACE(std::string(name) + ", " + when);
            setup(l);
            EXPECT_EQ(call(l), ZR_NO_CURRENT_KEY);
        }
    }
    int32_t numrec, delrec;
    ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, nullptr, nullptr, nullptr, hh), 0);
    EXPECT_EQ(numrec, 21);
    EXPECT_EQ(delrec, 0);
    EXPECT_EQ(read_file("d"), before_d);
    EXPECT_EQ(read_file("i"), before_i);
    EXPECT_EQ(read_file("j"), before_j);
}

// Data-file, index-file and index numbers that name nothing, for every call
// that takes them; negative index numbers included.
TEST_F(Nav, NumbersThatNameNothing) {
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}), index_of({{'l', 4, 4}})}), 0);
    _zrcrind c = index_of({{'l', 4, 4}});
    ASSERT_EQ(ZRCRIND(k, "j", 1, &c, hh), 1);
    for (int32_t s = 1; s <= 3; ++s) add(rec8(s, s));
    ASSERT_EQ(ZRGETI(k, 0, 0, key32(2).data(), std::vector<uint8_t>(8).data(), nullptr, hh), 0);

    Bytes r(8), image(8), data = rec8(2, 7), key = key32(2);
    int16_t del;
    int32_t rec;
    uint16_t order, nodesize;
    char ret;
    _zrkeys keys;
    using Call = std::function<int16_t(int16_t, int16_t, int16_t)>;
    const std::vector<std::pair<const char*, Call>> index_calls = {
        {"ZRGETI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETI(k_, l, nl, key.data(), r.data(), &del, hh); }},
        {"ZRGETCI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETCI(k_, l, nl, r.data(), &del, hh); }},
        {"ZRGETFI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETFI(k_, l, nl, r.data(), &del, hh); }},
        {"ZRGETLI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETLI(k_, l, nl, r.data(), &del, hh); }},
        {"ZRGETNI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETNI(k_, l, nl, r.data(), &del, hh); }},
        {"ZRGETPI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETPI(k_, l, nl, r.data(), &del, hh); }},
        {"ZRGETIP",
         [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETIP(k_, l, nl, key.data(), 1, 4, r.data(), &del, hh); }},
        {"ZRGETIPP",
         [&](int16_t k_, int16_t l, int16_t nl) { return ZRGETIPP(k_, l, nl, key.data(), 1, 4, r.data(), &del, hh); }},
        {"ZRSETD2I", [&](int16_t k_, int16_t l, int16_t nl) { return ZRSETD2I(k_, l, nl, &rec, hh); }},
        {"ZRSETI2D",
         [&](int16_t k_, int16_t l, int16_t nl) { return ZRSETI2D(k_, l, nl, r.data(), image.data(), &rec, hh); }},
        {"ZRSTATI",
         [&](int16_t k_, int16_t l, int16_t nl) { return ZRSTATI(k_, l, nl, &order, &nodesize, &ret, &keys, hh); }},
        {"ZRDELI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRDELI(k_, l, nl, key.data(), hh); }},
        {"ZRUNDELI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRUNDELI(k_, l, nl, key.data(), hh); }},
        {"ZRDELCI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRDELCI(k_, l, nl, hh); }},
        {"ZRUDELCI", [&](int16_t k_, int16_t l, int16_t nl) { return ZRUDELCI(k_, l, nl, hh); }},
        {"ZRUPI",
         [&](int16_t k_, int16_t l, int16_t nl) {
             return ZRUPI(k_, l, nl, key.data(), data.data(), 8, &del, image.data(), 2, hh);
         }},
        {"ZRUPCI",
         [&](int16_t k_, int16_t l, int16_t nl) {
             return ZRUPCI(k_, l, nl, data.data(), 8, &del, image.data(), 2, hh);
         }},
    };
    struct Bad {
        int16_t k, l, nl, want;
    };
    const Bad bad[] = {
        {-1, 0, 0, ZR_BAD_DATA_NUMBER},     {5, 0, 0, ZR_BAD_DATA_NUMBER},      {1, 0, 0, ZR_DATA_NOT_OPEN},
        {0, -1, 0, ZR_BAD_INDEX_FILE_NUMBER}, {0, 5, 0, ZR_BAD_INDEX_FILE_NUMBER}, {0, 2, 0, ZR_INDEX_FILE_NOT_OPEN},
        {0, 0, -1, ZR_BAD_INDEX_NUMBER},    {0, 0, 2, ZR_BAD_INDEX_NUMBER},     {0, 0, 8, ZR_BAD_INDEX_NUMBER},
        {0, 1, 1, ZR_BAD_INDEX_NUMBER},     {0, 1, -32768, ZR_BAD_INDEX_NUMBER},
    };
    for (const auto& [name, call] : index_calls)
        for (const Bad& b : bad)
            EXPECT_EQ(call(b.k, b.l, b.nl), b.want) << name << " k " << b.k << " l " << b.l << " nl " << b.nl;

    const std::vector<std::pair<const char*, std::function<int16_t(int16_t)>>> data_calls = {
        {"ZRADD", [&](int16_t k_) { return ZRADD(k_, data.data(), 8, 'y', hh); }},
        {"ZRDELD", [&](int16_t k_) { return ZRDELD(k_, 1, hh); }},
        {"ZRUNDELD", [&](int16_t k_) { return ZRUNDELD(k_, 1, hh); }},
        {"ZRDELCD", [&](int16_t k_) { return ZRDELCD(k_, hh); }},
        {"ZRUDELCD", [&](int16_t k_) { return ZRUDELCD(k_, hh); }},
        {"ZRUPD", [&](int16_t k_) { return ZRUPD(k_, 1, data.data(), 8, &del, image.data(), 2, hh); }},
        {"ZRUPCD", [&](int16_t k_) { return ZRUPCD(k_, data.data(), 8, &del, image.data(), 2, hh); }},
    };
    for (const auto& [name, call] : data_calls)
        for (const Bad& b : bad)
            if (b.l == 0 && b.nl == 0) {
                EXPECT_EQ(call(b.k), b.want) << name << " k " << b.k;
            }

    // Nothing moved: the counters, and the cursor of index (0, 0).
    int32_t numrec, delrec;
    ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, nullptr, nullptr, nullptr, hh), 0);
    EXPECT_EQ(numrec, 3);
    EXPECT_EQ(delrec, 0);
    ASSERT_EQ(ZRGETCI(k, 0, 0, r.data(), &del, hh), 0);
    EXPECT_EQ(serial8(r), 2);
}

// The partial-key arguments: the number of segments, and the length of a
// string segment that ends the partial key (a numeric one takes any length).
TEST_F(Nav, PartialKeyArguments) {
    ASSERT_EQ(create("d", 12, {index_of({{'s', 10, 0}, {'i', 2, 10}})}), 0);
    add(rec_str("PEAR", 3));
    const Bytes key = rec_str("PEAR", 3);
    struct Case {
        int16_t numkeys;
        uint16_t lklen;
        int16_t ip, ipp;
    };
    const Case cases[] = {
        {0, 4, ZR_IP_BAD_SEGMENTS, ZR_IPP_BAD_SEGMENTS},  {-1, 4, ZR_IP_BAD_SEGMENTS, ZR_IPP_BAD_SEGMENTS},
        {3, 4, ZR_IP_BAD_SEGMENTS, ZR_IPP_BAD_SEGMENTS},  {1, 0, ZR_IP_BAD_LENGTH, ZR_IPP_BAD_LENGTH},
        {1, 11, ZR_IP_BAD_LENGTH, ZR_IPP_BAD_LENGTH},     {1, 10, 0, 0},
        {2, 0, 0, 0},                                     {2, 65535, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("numkeys " + std::to_string(c.numkeys) + " lklen " + std::to_string(c.lklen));
        Bytes r(12);
        int16_t del;
        EXPECT_EQ(ZRGETIP(k, 0, 0, key.data(), c.numkeys, c.lklen, r.data(), &del, hh), c.ip);
        EXPECT_EQ(ZRGETIPP(k, 0, 0, key.data(), c.numkeys, c.lklen, r.data(), &del, hh), c.ipp);
    }
    // The descriptor is whole again after every partial search.
    _zrkeys keys;
    ASSERT_EQ(ZRSTATI(k, 0, 0, nullptr, nullptr, nullptr, &keys, hh), 0);
    EXPECT_EQ(keys.numkey, 2);
    EXPECT_EQ(keys.keysize[0], 10);
}

// The description of an index: the order as given, the node size, the cursor
// flag and exactly numkey elements of the segment arrays.
TEST_F(Nav, StatiDescribesTheIndex) {
    ASSERT_EQ(create("d", 12, {index_of({{'s', 6, 2}, {'c', 1, 0}, {'U', 2, 8}}, 10)}), 0);
    uint16_t order = 0, nodesize = 0;
    char ret = 0;
    _zrkeys keys;
    std::memset(&keys, 0x5A, sizeof keys);
    ASSERT_EQ(ZRSTATI(k, 0, 0, &order, &nodesize, &ret, &keys, hh), 0);
    EXPECT_EQ(order, 10);
    EXPECT_EQ(nodesize, 20 * (9 + 12 + 4) + 3);
    EXPECT_EQ(ret, 'y');
    EXPECT_EQ(keys.numkey, 3);
    EXPECT_EQ(std::string(keys.keytype, 3), "scU");
    EXPECT_EQ(keys.keysize[0], 6);
    EXPECT_EQ(keys.keysize[2], 2);
    EXPECT_EQ(keys.offset[1], 0);
    EXPECT_EQ(keys.offset[2], 8);
    EXPECT_EQ(static_cast<uint8_t>(keys.keytype[3]), 0x5A);
    EXPECT_EQ(keys.keysize[3], 0x5A5A);
    EXPECT_EQ(keys.offset[3], 0x5A5A);
}

// ---------------------------------------------------------------- multi-user bracket

// Another program's add changes the record count: every cursor call reports
// -212 once, changes nothing and holds no lock afterwards; made again, it works
// on from its cursor. A move inside the update's bracket finds the bracket's
// locks held and leaves none behind either.
TEST_F(Nav, CursorCallsAfterAnotherProgramsAdd) {
    if (CHECK_SHARE_LOADED() != 255) ZR_SKIP_OR_FAIL("no byte-range locks on the file system of the temporary directory: set TMPDIR to a local disk");
    ASSERT_EQ(create("d", 8, {index_of({{'l', 4, 0}}, 2)}), 0);
    for (int32_t s = 1; s <= 20; ++s) add(rec8(s * 10, s));
    ASSERT_EQ(ZRCLOSED(k, hh), 0);
    // `hh` walks; `adder` adds through the data file alone, so that the tree
    // stays as the walker holds it; `prober` tries to lock everything.
    const int16_t adder = ZRINIT(), prober = ZRINIT();
    ASSERT_GE(adder, 0);
    ASSERT_GE(prober, 0);
    for (int16_t h : {hh, adder, prober}) {
        ASSERT_EQ(ZRMUSER('y', h), 0);
        ASSERT_EQ(ZROPEND("d", h), 0);
        char ret[] = "y";
        if (h != adder) {
            ASSERT_EQ(ZROPENI(0, "i", ret, h), 0);
        }
    }
    k = 0;
    int32_t next_key = 1000;
    auto other_adds = [&] {
        const Bytes r = rec8(next_key, next_key);
        ++next_key;
        ASSERT_EQ(ZRADD(0, r.data(), 8, 'n', adder), 0);
    };
    auto nothing_held = [&] {
        EXPECT_EQ(ZRLOCKD(0, prober), 1);
        EXPECT_EQ(ZRULOCKD(0, prober), 0);
        EXPECT_EQ(ZRLOCKI(0, 0, prober), 1);
        EXPECT_EQ(ZRULOCKI(0, 0, prober), 0);
    };
    Bytes r(8), dum(8);
    int16_t del = -1;
    int32_t rec = 0;
    ASSERT_EQ(ZRGETI(0, 0, 0, key32(50).data(), r.data(), &del, hh), 0);
    const Bytes same = rec8(50, 77), moved = rec8(55, 88);
    struct Row {
        const char* name;
        std::function<int16_t()> call;
        int16_t want;
        int32_t serial; // of the record at the cursor afterwards
    };
    const Row rows[] = {
        {"ZRGETCI", [&] { return ZRGETCI(0, 0, 0, r.data(), &del, hh); }, 0, 5},
        {"ZRGETNI", [&] { return ZRGETNI(0, 0, 0, r.data(), &del, hh); }, 0, 6},
        {"ZRGETPI", [&] { return ZRGETPI(0, 0, 0, r.data(), &del, hh); }, 0, 5},
        {"ZRDELCI", [&] { return ZRDELCI(0, 0, 0, hh); }, 0, 5},
        {"ZRUDELCI", [&] { return ZRUDELCI(0, 0, 0, hh); }, 0, 5},
        {"ZRSETD2I", [&] { return ZRSETD2I(0, 0, 0, &rec, hh); }, 0, 5},
        {"ZRUPCI in place", [&] { return ZRUPCI(0, 0, 0, same.data(), 8, &del, dum.data(), 1, hh); }, 0, 77},
        {"ZRUPCI moved", [&] { return ZRUPCI(0, 0, 0, moved.data(), 8, &del, dum.data(), 1, hh); }, ZR_MOVED, 88},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        other_adds();
        int32_t numrec = 0, delrec = -1;
        ASSERT_EQ(ZRSTATD(0, &numrec, &delrec, nullptr, nullptr, nullptr, prober), 0);
        EXPECT_EQ(row.call(), ZR_RECORD_COUNT_CHANGED);
        nothing_held();
        int32_t numrec2 = 0, delrec2 = -1;
        ASSERT_EQ(ZRSTATD(0, &numrec2, &delrec2, nullptr, nullptr, nullptr, prober), 0);
        EXPECT_EQ(numrec2, numrec);
        EXPECT_EQ(delrec2, delrec);
        EXPECT_EQ(row.call(), row.want);
        nothing_held();
        ASSERT_EQ(ZRGETCI(0, 0, 0, r.data(), &del, hh), 0);
        EXPECT_EQ(serial8(r), row.serial);
    }
    EXPECT_EQ(rec, 5);
    Bytes g(8);
    ASSERT_EQ(ZRGETD(0, 5, g.data(), &del, prober), 0);
    EXPECT_EQ(g, same);
    EXPECT_EQ(del, 1); // moved away
    ASSERT_EQ(ZRGETI(0, 0, 0, key32(55).data(), g.data(), &del, prober), 0);
    EXPECT_EQ(g, moved);
}


} // namespace
