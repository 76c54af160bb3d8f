// Purge and header rebuild: records moved down with every open index rebuilt,
// and counters recounted from the records of a file whose header is damaged.
#include "support/fixture.h"
#include "support/layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using zrtest::read_file;
using zrtest::write_file;
using zrtest::TempDirTest;

struct Rec {
    int32_t key;
    int32_t n;
};

class PurgeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h_ = ZRINIT();
        ASSERT_GE(h_, 0);
        k_ = ZRCRDATA("p.dat", sizeof(Rec), 0, nullptr, h_);
        ASSERT_EQ(k_, 0);
        // Index 0 small, so that re-inserted keys split nodes.
        _zrcrind c[2] = {zrtest::index_on('l', 0, 0, 2), zrtest::index_on('l', 0, 4, 0)};
        l_ = ZRCRIND(k_, "p.idx", 2, c, h_);
        ASSERT_EQ(l_, 0);
        nodesize0_ = static_cast<uint16_t>(c[0].order * 12 + 3);
    }
    void add(int n) {
        Rec r{100 - n, n};
        ASSERT_EQ(ZRADD(k_, &r, 0, 'n', h_), 0);
    }
    // The n fields of the records met walking index nl forwards.
    std::vector<int32_t> walk(int16_t nl) {
        std::vector<int32_t> out;
        Rec r;
        int16_t del;
        int16_t s = ZRGETFI(k_, l_, nl, &r, &del, h_);
        for (; s == 0; s = ZRGETNI(k_, l_, nl, &r, &del, h_)) out.push_back(r.n);
        EXPECT_TRUE(s == ZR_END_OF_INDEX || s == ZR_NO_RECORDS) << s;
        return out;
    }
    int16_t h_ = -1, k_ = -1, l_ = -1;
    uint16_t nodesize0_ = 0;
};

TEST_F(PurgeTest, RemovesDeletedRecordsAndRebuildsEveryIndex) {
    for (int n = 1; n <= 5; ++n) add(n);
    ASSERT_EQ(ZRDELD(k_, 2, h_), 0);
    ASSERT_EQ(ZRDELD(k_, 4, h_), 0);
    Rec buf;
    int32_t removed = -1;
    ASSERT_EQ(ZRPURGE(k_, &buf, &removed, h_), 0);
    EXPECT_EQ(removed, 2);
    int32_t numrec, delrec, size, currec;
    ASSERT_EQ(ZRSTATD(k_, &numrec, &delrec, &size, &currec, nullptr, h_), 0);
    EXPECT_EQ(numrec, 3);
    EXPECT_EQ(delrec, 0);
    EXPECT_EQ(currec, 1);
    // Records 1, 3, 5 are now records 1, 2, 3.
    std::vector<int32_t> order;
    int16_t del;
    for (int32_t r = 1; r <= 3; ++r) {
        ASSERT_EQ(ZRGETD(k_, r, &buf, &del, h_), 0);
        EXPECT_EQ(del, 0);
        order.push_back(buf.n);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(walk(0), (std::vector<int32_t>{5, 3, 1})); // key 100 - n ascending
    EXPECT_EQ(walk(1), (std::vector<int32_t>{1, 3, 5}));
    // Each index finds its records at their new places.
    int32_t key = 97;
    ASSERT_EQ(ZRGETI(k_, l_, 0, &key, &buf, &del, h_), 0);
    EXPECT_EQ(buf.n, 3);
    int32_t rec;
    ASSERT_EQ(ZRSETD2I(k_, l_, 0, &rec, h_), 0);
    EXPECT_EQ(rec, 2);

    ASSERT_EQ(ZRCLOSED(k_, h_), 0);
    const std::vector<uint8_t> d = read_file("p.dat");
    EXPECT_EQ(d.size(), 24u + 3 * 11); // cut right behind the third slot
    EXPECT_EQ(d, [&] {
        std::vector<uint8_t> b = d;
        std::vector<uint8_t> hdr = zrtest::header_bytes(3, 0, 8, 57, 0);
        std::copy(hdr.begin(), hdr.end(), b.begin() + 4);
        return b;
    }());
    const std::vector<uint8_t> ix = read_file("p.idx");
    // The roots were laid out anew from the first node on, before the keys went in.
    EXPECT_GE(ix.size(), 1062u + nodesize0_);
}

TEST_F(PurgeTest, EveryRecordDeleted) {
    for (int n = 1; n <= 12; ++n) add(n);
    for (int32_t r = 1; r <= 12; ++r) ASSERT_EQ(ZRDELD(k_, r, h_), 0);
    Rec buf;
    int32_t removed = 0;
    ASSERT_EQ(ZRPURGE(k_, &buf, &removed, h_), 0);
    EXPECT_EQ(removed, 12);
    int32_t numrec;
    ASSERT_EQ(ZRSTATD(k_, &numrec, nullptr, nullptr, nullptr, nullptr, h_), 0);
    EXPECT_EQ(numrec, 0);
    int16_t del;
    EXPECT_EQ(ZRGETFI(k_, l_, 0, &buf, &del, h_), ZR_NO_RECORDS);
    ASSERT_EQ(ZRCLOSED(k_, h_), 0);
    EXPECT_EQ(read_file("p.dat").size(), 24u);
    // Reopened, both indexes are empty roots at 1062 and right behind it.
    k_ = ZROPEND("p.dat", h_);
    char flags[2] = {'y', 'y'};
    l_ = ZROPENI(k_, "p.idx", flags, h_);
    ASSERT_EQ(l_, 0);
    Rec r{1, 1};
    ASSERT_EQ(ZRADD(k_, &r, 0, 'n', h_), 0);
    EXPECT_EQ(walk(0), std::vector<int32_t>{1});
    const std::vector<uint8_t> ix = read_file("p.idx");
    using namespace zrtest::layout;
    EXPECT_EQ(zrtest::le32_at(ix, desc_at(0) + kDescLocroot), kFirstNode);
    EXPECT_EQ(zrtest::le32_at(ix, desc_at(1) + kDescLocroot), kFirstNode + nodesize0_);
}

TEST_F(PurgeTest, NothingDeleted) {
    for (int n = 1; n <= 3; ++n) add(n);
    Rec buf;
    int32_t removed = -7;
    EXPECT_EQ(ZRPURGE(k_, &buf, &removed, h_), ZR_NOTHING_TO_PURGE);
    EXPECT_EQ(removed, -7);
    EXPECT_EQ(walk(1), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(PurgeTest, AcrossManyPurgesTheIndexesFollowTheRecords) {
    std::vector<int32_t> live;
    int next = 1;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 40; ++i, ++next) {
            add(next);
            live.push_back(next);
        }
        // Delete every third live record, by number.
        std::vector<int32_t> keep;
        for (size_t i = 0; i < live.size(); ++i) {
            if (i % 3 == 1) ASSERT_EQ(ZRDELD(k_, static_cast<int32_t>(i + 1), h_), 0);
            else keep.push_back(live[i]);
        }
        Rec buf;
        int32_t removed;
        ASSERT_EQ(ZRPURGE(k_, &buf, &removed, h_), 0);
        EXPECT_EQ(static_cast<size_t>(removed), live.size() - keep.size());
        live = keep;
        EXPECT_EQ(walk(1), live) << "round " << round;
    }
}

// Variable-length records move down with their own lengths, each slot written
// anew right behind the one before; a record shorter than the key is keyed as if
// padded with zeros, before and after the purge alike.
class PurgeVariableTest : public TempDirTest {};

TEST_F(PurgeVariableTest, RecordsMoveDownWithTheirLengths) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_EQ(ZRCRDATA("v.dat", -1, 0, nullptr, h), 0);
    _zrcrind c = zrtest::index_on('L', 0, 0, 2);
    ASSERT_EQ(ZRCRIND(0, "v.idx", 1, &c, h), 0);
    const struct {
        std::string text;
        bool deleted;
    } recs[] = {{"dddd-one", false}, {"cccc-gone", true}, {"b", false},   {"eeee-two, longer", false},
                {"aaaa", true},      {"ff", false},       {"gggg", true}, {"hhhh-last", false}};
    std::vector<uint8_t> body; // the slots that stay, as the purge must leave them
    std::vector<std::string> by_key;
    for (size_t i = 0; i < std::size(recs); ++i) {
        const std::string& t = recs[i].text;
        ASSERT_EQ(ZRADD(0, t.data(), static_cast<int32_t>(t.size()), 'n', h), 0) << t;
        if (recs[i].deleted) continue;
        body.push_back(' ');
        body.push_back(static_cast<uint8_t>(t.size()));
        body.push_back(0);
        body.insert(body.end(), t.begin(), t.end());
        by_key.push_back(t);
    }
    for (int32_t rec = 1; rec <= static_cast<int32_t>(std::size(recs)); ++rec) {
        if (recs[rec - 1].deleted) {
            ASSERT_EQ(ZRDELD(0, rec, h), 0);
        }
    }
    // Unsigned 32-bit keys of the first four bytes, zeros behind a short record.
    auto key = [](const std::string& t) {
        uint32_t v = 0;
        for (size_t b = 0; b < 4 && b < t.size(); ++b) v |= uint32_t{static_cast<uint8_t>(t[b])} << (8 * b);
        return v;
    };
    std::sort(by_key.begin(), by_key.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });

    char buf[64];
    int32_t removed = -1;
    ASSERT_EQ(ZRPURGE(0, buf, &removed, h), 0);
    EXPECT_EQ(removed, 3);
    std::vector<std::string> walked;
    int16_t del;
    int16_t s = ZRGETFI(0, 0, 0, buf, &del, h);
    for (; s == 0 && walked.size() < 10; s = ZRGETNI(0, 0, 0, buf, &del, h)) {
        uint16_t len = 0;
        int32_t rec;
        ASSERT_EQ(ZRSETD2I(0, 0, 0, &rec, h), 0);
        ASSERT_EQ(ZRRECD(0, &rec, &del, &len, h), 0);
        walked.emplace_back(buf, len);
    }
    EXPECT_EQ(s, ZR_END_OF_INDEX);
    EXPECT_EQ(walked, by_key);
    for (const std::string& t : by_key) {
        const uint32_t k = key(t);
        ASSERT_EQ(ZRGETI(0, 0, 0, &k, buf, &del, h), 0) << t;
        EXPECT_EQ(std::string(buf, t.size()), t);
    }
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    const std::vector<uint8_t> file = read_file("v.dat");
    ASSERT_EQ(file.size(), 24 + body.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 24, file.end()), body);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4, file.begin() + 24),
              zrtest::header_bytes(5, 0, -1, static_cast<int32_t>(file.size()), 0));
}

// A file that cannot be cut short is reported with -96 once the work is done:
// the records are moved, the indexes rebuilt and *delrec set; the counters
// count the six records that stay as live ones, and the file goes on from
// there, its next record found in storage order and through the indexes.
TEST_F(PurgeTest, TruncateFailureComesAfterTheWork) {
    for (int n = 1; n <= 9; ++n) add(n);
    for (int32_t r : {2, 5, 6}) ASSERT_EQ(ZRDELD(k_, r, h_), 0);
    zr::os::fault_set(zr::os::Op::truncate, 1);
    Rec buf;
    int32_t removed = -1;
    EXPECT_EQ(ZRPURGE(k_, &buf, &removed, h_), ZR_TRUNCATE);
    zr::os::fault_clear();
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(walk(1), (std::vector<int32_t>{1, 3, 4, 7, 8, 9}));
    add(10);
    const std::vector<int32_t> all = {1, 3, 4, 7, 8, 9, 10};
    EXPECT_EQ(walk(1), all);
    int32_t numrec = -1, delrec = -1;
    ASSERT_EQ(ZRSTATD(k_, &numrec, &delrec, nullptr, nullptr, nullptr, h_), 0);
    EXPECT_EQ(numrec - delrec, 7);
    std::vector<int32_t> live;
    int16_t del;
    for (int32_t r = 1; r <= numrec; ++r) {
        ASSERT_EQ(ZRGETD(k_, r, &buf, &del, h_), 0) << r;
        if (!del) live.push_back(buf.n);
    }
    EXPECT_EQ(live, all);
}

class RebuildTest : public TempDirTest {};

TEST_F(RebuildTest, RecountsGarbageCounters) {
    int16_t h = ZRINIT();
    _zr_field fd[2] = {};
    fd[0].f_type = 'l';
    fd[1].f_type = 'l';
    ASSERT_EQ(ZRCRDATA("r.dat", 8, 2, fd, h), 0);
    for (int n = 1; n <= 6; ++n) {
        Rec r{n, n};
        ASSERT_EQ(ZRADD(0, &r, 0, 'y', h), 0);
    }
    ASSERT_EQ(ZRDELD(0, 3, h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    std::vector<uint8_t> b = read_file("r.dat");
    const std::vector<uint8_t> good(b.begin() + 4, b.begin() + 24);
    // Everything but the field table's length overwritten with nonsense.
    const std::vector<uint8_t> bad = zrtest::header_bytes(-5, 77, 0, 3, 72);
    std::copy(bad.begin(), bad.end(), b.begin() + 4);
    write_file("r.dat", b);
    EXPECT_EQ(ZROPEND("r.dat", h), ZR_READ_HEADER);

    Rec buf;
    const int16_t k = ZRRBDBH("r.dat", &buf, h);
    ASSERT_EQ(k, 0);
    int32_t numrec, delrec, size, currec, fields;
    ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, &size, &currec, &fields, h), 0);
    EXPECT_EQ(numrec, 6);
    EXPECT_EQ(delrec, 1);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(currec, 1);
    EXPECT_EQ(fields, 2);
    int16_t del;
    ASSERT_EQ(ZRGETCD(k, &buf, &del, h), 0); // the cursor stands behind the field table
    EXPECT_EQ(buf.n, 1);
    Rec r{7, 7};
    ASSERT_EQ(ZRADD(k, &r, 0, 'y', h), 0); // appended where the records end
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    b = read_file("r.dat");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 24), zrtest::header_bytes(7, 1, 8, 24 + 72 + 7 * 11, 72));
    (void)good;
    ASSERT_EQ(ZROPEND("r.dat", h), 0);
}

TEST_F(RebuildTest, SizesFromTheRecords) {
    int16_t h = ZRINIT();
    // Variable-length records of one length, then of two.
    ASSERT_EQ(ZRCRDATA("v.dat", -1, 0, nullptr, h), 0);
    char buf[64] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZRADD(0, buf, 40, 'y', h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    int16_t k = ZRRBDBH("v.dat", buf, h);
    ASSERT_EQ(k, 0);
    int32_t size;
    ASSERT_EQ(ZRSTATD(k, nullptr, nullptr, &size, nullptr, nullptr, h), 0);
    EXPECT_EQ(size, 40);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    ASSERT_EQ(ZROPEND("v.dat", h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);

    ASSERT_EQ(ZRCRDATA("w.dat", -1, 0, nullptr, h), 0);
    ASSERT_EQ(ZRADD(0, buf, 40, 'y', h), 0);
    ASSERT_EQ(ZRADD(0, buf, 12, 'y', h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    ASSERT_EQ(ZRRBDBH("w.dat", buf, h), 0);
    ASSERT_EQ(ZRSTATD(0, nullptr, nullptr, &size, nullptr, nullptr, h), 0);
    EXPECT_EQ(size, -1);
    ASSERT_EQ(ZRCLOSED(0, h), 0);

    // No record at all: a valid size is kept.
    ASSERT_EQ(ZRCRDATA("e.dat", 16, 0, nullptr, h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    ASSERT_EQ(ZRRBDBH("e.dat", buf, h), 0);
    ASSERT_EQ(ZRSTATD(0, nullptr, nullptr, &size, nullptr, nullptr, h), 0);
    EXPECT_EQ(size, 16);
}

TEST_F(RebuildTest, FailuresLeaveNoSlotTaken) {
    int16_t h = ZRINIT();
    char buf[64];
    EXPECT_EQ(ZRRBDBH("missing.dat", buf, h), ZR_REBUILD_NO_FILE);
    ASSERT_EQ(ZRCRDATA("c.dat", 8, 0, nullptr, h), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZRADD(0, buf, 0, 'y', h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    // A slot cut short at the end of the file.
    std::vector<uint8_t> b = read_file("c.dat");
    b.resize(b.size() - 4);
    write_file("c.dat", b);
    const int16_t s = ZRRBDBH("c.dat", buf, h);
    EXPECT_LT(s, 0);
    EXPECT_TRUE(s == ZR_READ_RECORD_LAST || s == ZR_READ_PREFIX) << s;
    // The slot is free again: the next open takes it.
    ASSERT_EQ(ZRCRDATA("d.dat", 8, 0, nullptr, h), 0);
}

} // namespace
