// Size limits. Every file position is a signed 32-bit offset, so a data file or
// an index file ends at 2,147,483,647 bytes at most: a record or node may end
// exactly there (the next free position is then the largest one), one byte
// more is refused. Every way a file grows is driven at that edge with sparse
// files whose counters or length stand just below it: an add, a node split, an
// update that moves its record, the index rebuild of a purge, the fill of a new
// index and a dBase import. A refusal comes with its status before anything is
// written: the files keep their length, header and tail, and the indexes still
// find every record. Only a few real bytes lie in these files; the rest is a
// hole, so the tests take neither time nor disk.
#include "support/fixture.h"
#include "support/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "index/index.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::write_file;
using zrtest::TempDirTest;

constexpr int64_t kLimit = INT32_MAX;
constexpr int32_t kFirst = zrtest::layout::kFieldTable; // no field table
constexpr int32_t kPrefix = zrtest::layout::kPrefix;

using zrtest::file_length;
using zrtest::read_range;
using zrtest::set_length;
using zrtest::write_range;

// A data file's header counters, written over the ones it has.
void set_counters(const std::string& path, int32_t numrec, int32_t delrec, int32_t size, int32_t nextdata) {
    write_range(path, 4, zrtest::header_bytes(numrec, delrec, size, nextdata, 0));
}

// What a refused call must leave as it was: the length, the head and the tail.
struct Snapshot {
    int64_t length = 0;
    Bytes head, tail;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
    Snapshot s;
    s.length = file_length(path);
    const int64_t n = std::min<int64_t>(s.length, 8192);
    s.head = read_range(path, 0, static_cast<size_t>(n));
    s.tail = read_range(path, s.length - n, static_cast<size_t>(n));
    return s;
}

// A record: an 8-byte text key, then filler up to its length.
Bytes record(const char* prefix, int n, size_t len) {
    Bytes r(len, static_cast<uint8_t>('a' + n % 26));
    char key[9];
    std::snprintf(key, sizeof key, "%s%05d", prefix, n);
    std::memcpy(r.data(), key, std::min<size_t>(len, 8));
    return r;
}

// Order 2: four slots a node, so splits come soon.
_zrcrind text_index(uint16_t size = 8) { return zrtest::index_on('s', size, 0, 2); }

enum class Mode { single, multi };
const char* mode_name(Mode m) { return m == Mode::single ? "single-user" : "multi-user"; }

class LimitsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h_ = ZRINIT();
        ASSERT_EQ(h_, 0);
    }

    // A closed data file of `size` (-1: variable lengths) with `records` real
    // records of `len` bytes and an index file over their first 8 bytes
    // (`indexes` alike in it), filled from them.
    void make_files(const char* data, const char* index, int32_t size, int records, size_t len, int indexes = 1,
                    uint16_t keysize = 8) {
        ASSERT_EQ(ZRCRDATA(data, size, 0, nullptr, h_), 0);
        for (int n = 1; n <= records; ++n) ASSERT_EQ(ZRADD(0, record("key", n, len).data(), len, 'n', h_), ZR_OK);
        if (index) {
            _zrcrind c[2] = {text_index(keysize), text_index(keysize)};
            Bytes work(65000);
            ASSERT_EQ(ZRCRINDD(0, index, static_cast<uint16_t>(indexes), c, work.data(), h_), 0);
        }
        ASSERT_EQ(ZRCLOSED(0, h_), ZR_OK);
    }

    void open_files(const char* data, const char* index, Mode mode) {
        if (mode == Mode::multi) {
            if (CHECK_SHARE_LOADED() != 255) ZR_SKIP_OR_FAIL("no byte-range locks on the file system of the temporary directory: set TMPDIR to a local disk");
            ASSERT_EQ(ZRMUSER('y', h_), ZR_OK);
        }
        ASSERT_EQ(ZROPEND(data, h_), 0);
        if (index) {
            char ret[2] = {'y', 'y'};
            ASSERT_EQ(ZROPENI(0, index, ret, h_), 0);
            ASSERT_EQ(ZRSTATI(0, 0, 0, nullptr, &nodesize_, nullptr, nullptr, h_), ZR_OK);
        }
    }

    void close_files() {
        ASSERT_EQ(ZRCLOSED(0, h_), ZR_OK);
        if (__zrmuser[h_] == 'y') {
            ASSERT_EQ(ZRMUSER('n', h_), ZR_OK);
        }
    }

    // The keys of index `nl` in order, by walking it.
    std::vector<std::string> walk(int16_t nl) {
        std::vector<std::string> keys;
        Bytes b(65000);
        int16_t del;
        for (int16_t s = ZRGETFI(0, 0, nl, b.data(), &del, h_); s == ZR_OK; s = ZRGETNI(0, 0, nl, b.data(), &del, h_))
            keys.emplace_back(reinterpret_cast<const char*>(b.data()), 8);
        return keys;
    }

    // Every record of `want` is found by its key, live, with its bytes.
    void expect_found(const std::vector<Bytes>& want, int16_t nl = 0) {
        for (const Bytes& r : want) {
            Bytes got(r.size());
            int16_t del = -1;
            EXPECT_EQ(ZRGETI(0, 0, nl, r.data(), got.data(), &del, h_), ZR_OK) << std::string(r.begin(), r.begin() + 8);
            EXPECT_EQ(got, r);
            EXPECT_EQ(del, 0);
        }
        std::vector<std::string> keys;
        for (const Bytes& r : want) keys.emplace_back(reinterpret_cast<const char*>(r.data()), 8);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(walk(nl), keys);
    }

    int16_t h_ = -1;
    uint16_t nodesize_ = 0;
};

// ---- adds at the end of a data file ----

struct AddCase {
    const char* name;
    int32_t size; // the file's record size, -1: variable lengths
    int64_t end;  // where the next record goes (the file's length)
    int32_t len;  // of the record added
    int16_t status;
};

TEST_F(LimitsTest, AnAddEndsAtTheLargestPositionAndNotBeyond) {
    // A fixed-length file of 76-byte records reaches the largest position after
    // exactly 27183337 records: 24 + 79 * 27183337 = 2147483647.
    const AddCase cases[] = {
        {"variable, ends exactly at the limit", -1, kLimit - kPrefix - 100, 100, ZR_OK},
        {"variable, one byte beyond", -1, kLimit - kPrefix - 100, 101, ZR_SEEK_RECORD_WRITE},
        {"variable, longest record, ends at the limit", -1, kLimit - kPrefix - 65000, 65000, ZR_OK},
        {"variable, longest record, one byte beyond", -1, kLimit - kPrefix - 64999, 65000, ZR_SEEK_RECORD_WRITE},
        {"variable, short record, ends at the limit", -1, kLimit - kPrefix - 8, 8, ZR_OK},
        {"variable, no room for the prefix", -1, kLimit - 2, 8, ZR_SEEK_RECORD_WRITE},
        {"variable, file full", -1, kLimit, 8, ZR_SEEK_RECORD_WRITE},
        {"fixed, last record that fits", 76, kLimit - 79, 76, ZR_OK},
        {"fixed, file full", 76, kLimit, 76, ZR_SEEK_RECORD_WRITE},
    };
    for (Mode mode : {Mode::single, Mode::multi}) {
        for (const AddCase& c : cases) {
            const std::string what = std::string(c.name) + ", " + mode_name(mode);
            SCOPED_TRACE(what);
            std::remove("v");
            std::remove("v.ndx");
            const size_t reclen = c.size > 0 ? static_cast<size_t>(c.size) : 20;
            make_files("v", "v.ndx", c.size, 3, reclen);
            // Records 4 and on are a hole: nothing here reads them.
            const int32_t numrec = c.size > 0 ? static_cast<int32_t>((c.end - kFirst) / (c.size + kPrefix)) : 3;
            set_counters("v", numrec, 0, c.size, static_cast<int32_t>(c.end));
            set_length("v", c.end);
            const Snapshot data = snapshot("v"), index = snapshot("v.ndx");
            open_files("v", "v.ndx", mode);
            if (HasFatalFailure() || IsSkipped()) return;

            std::vector<Bytes> live;
            for (int n = 1; n <= 3; ++n) live.push_back(record("key", n, reclen));
            const Bytes added = record("new", 1, static_cast<size_t>(c.len));
            EXPECT_EQ(ZRADD(0, added.data(), c.len, 'n', h_), c.status);
            int32_t count = 0;
            EXPECT_EQ(ZRSTATD(0, &count, nullptr, nullptr, nullptr, nullptr, h_), ZR_OK);
            if (c.status == ZR_OK) {
                EXPECT_EQ(count, numrec + 1);
                Bytes got(added.size());
                int16_t del;
                EXPECT_EQ(ZRGETCD(0, got.data(), &del, h_), ZR_OK);
                EXPECT_EQ(got, added);
                live.push_back(added);
                expect_found(live);
                close_files();
                EXPECT_EQ(file_length("v"), kLimit);
                EXPECT_EQ(read_range("v", 4, 20), zrtest::header_bytes(numrec + 1, 0, c.size, INT32_MAX, 0));
                continue;
            }
            EXPECT_EQ(count, numrec);
            EXPECT_EQ(snapshot("v"), data) << "the data file changed";
            EXPECT_EQ(snapshot("v.ndx"), index) << "the index file changed";
            expect_found(live);
            // A record that fits still goes in after the refusal.
            const int64_t room = kLimit - c.end - kPrefix;
            if (c.size < 0 && room >= 8) {
                const Bytes fits = record("fit", 1, static_cast<size_t>(room));
                EXPECT_EQ(ZRADD(0, fits.data(), static_cast<int32_t>(room), 'n', h_), ZR_OK);
                live.push_back(fits);
                expect_found(live);
            }
            close_files();
            if (c.size < 0 && room >= 8) {
                EXPECT_EQ(file_length("v"), kLimit);
            }
        }
    }
}

// A record's prefix that claims more bytes than the file holds cannot make an
// update in place write past the limit either.
TEST_F(LimitsTest, ADamagedPrefixNeverTakesAWritePastTheLimit) {
    make_files("w", nullptr, -1, 2, 20);
    const int32_t at = INT32_MAX - kPrefix - 7;
    set_counters("w", 2, 0, -1, at);
    set_length("w", at);
    open_files("w", nullptr, Mode::single);
    const Bytes last = record("end", 1, 7);
    ASSERT_EQ(ZRADD(0, last.data(), 7, 'n', h_), ZR_OK); // the current record, ending at the limit
    ASSERT_EQ(file_length("w"), kLimit);
    // Its prefix now claims 20 bytes: 13 of them would lie past the limit.
    write_range("w", at, {' ', 20, 0});
    const Snapshot before = snapshot("w");
    const Bytes longer = record("end", 2, 20);
    int16_t del = -1;
    EXPECT_EQ(ZRUPCD(0, longer.data(), 20, &del, nullptr, 0, h_), ZR_SEEK_RECORD_WRITE);
    EXPECT_EQ(snapshot("w"), before);
    close_files();
    EXPECT_EQ(file_length("w"), kLimit);
}

// ---- node splits at the end of an index file ----

struct SplitCase {
    const char* name;
    int records;  // keys in the tree before the add, added in order
    int indexes;  // alike in one file: each splits
    int nodes;    // the nodes the add appends to each index
    int64_t past; // bytes those nodes would end beyond the limit
    int16_t status;
};
constexpr int64_t kWholeNeed = -1; // all of them: the file ends at the limit already

TEST_F(LimitsTest, ASplitsNodesEndAtTheLargestPositionAndNotBeyond) {
    // Four slots a leaf, and a branch takes two keys. In ascending order: four
    // keys fill the root leaf, whose split takes two nodes (the new leaf and a
    // new root); at seven the last leaf is full under a root with room (one
    // node); at ten leaf and root are full (three nodes).
    const SplitCase cases[] = {
        {"root leaf splits, ends at the limit", 4, 1, 2, 0, ZR_OK},
        {"root leaf splits, one byte beyond", 4, 1, 2, 1, ZR_SEEK_NODE_WRITE},
        {"leaf splits under a root with room, ends at the limit", 7, 1, 1, 0, ZR_OK},
        {"leaf splits under a root with room, one byte beyond", 7, 1, 1, 1, ZR_SEEK_NODE_WRITE},
        {"leaf and root split, ends at the limit", 10, 1, 3, 0, ZR_OK},
        {"leaf and root split, one byte beyond", 10, 1, 3, 1, ZR_SEEK_NODE_WRITE},
        {"two indexes split, ends at the limit", 4, 2, 2, 0, ZR_OK},
        {"two indexes split, room for the first only", 4, 2, 2, 1, ZR_SEEK_NODE_WRITE},
        {"two indexes split, file at the limit", 4, 2, 2, kWholeNeed, ZR_SEEK_NODE_WRITE},
    };
    constexpr int32_t kSize = 16;
    for (Mode mode : {Mode::single, Mode::multi}) {
        for (const SplitCase& c : cases) {
            const std::string what = std::string(c.name) + ", " + mode_name(mode);
            SCOPED_TRACE(what);
            std::remove("s");
            std::remove("s.ndx");
            make_files("s", "s.ndx", kSize, c.records, kSize, c.indexes);
            open_files("s", "s.ndx", mode);
            if (HasFatalFailure() || IsSkipped()) return;
            close_files();
            const int64_t need = int64_t{c.indexes} * c.nodes * nodesize_;
            set_length("s.ndx", kLimit - need + (c.past == kWholeNeed ? need : c.past));
            const Snapshot data = snapshot("s"), index = snapshot("s.ndx");
            open_files("s", "s.ndx", mode);

            std::vector<Bytes> live;
            for (int n = 1; n <= c.records; ++n) live.push_back(record("key", n, kSize));
            const Bytes added = record("key", c.records + 1, kSize);
            EXPECT_EQ(ZRADD(0, added.data(), kSize, 'n', h_), c.status);
            if (c.status == ZR_OK) {
                live.push_back(added);
            } else {
                // Refused before the record was written: no index lacks it.
                EXPECT_EQ(snapshot("s"), data) << "the data file changed";
                EXPECT_EQ(snapshot("s.ndx"), index) << "the index file changed";
            }
            for (int16_t nl = 0; nl < c.indexes; ++nl) expect_found(live, nl);
            int32_t count = 0;
            EXPECT_EQ(ZRSTATD(0, &count, nullptr, nullptr, nullptr, nullptr, h_), ZR_OK);
            EXPECT_EQ(count, static_cast<int32_t>(live.size()));
            close_files();
            EXPECT_EQ(file_length("s.ndx"), c.status == ZR_OK ? kLimit : index.length);
            if (c.status != ZR_OK) {
                EXPECT_EQ(snapshot("s"), data);
                EXPECT_EQ(snapshot("s.ndx"), index);
            }
        }
    }
}

// ---- updates that move their record ----

// The four ways to name the record an update replaces, each on record 1.
struct UpdateCall {
    const char* name;
    std::function<int16_t(const Bytes& old_rec, const Bytes& new_rec, Bytes& work, int16_t* del, int16_t h)> call;
};

const UpdateCall kUpdateCalls[] = {
    {"ZRUPD", [](const Bytes&, const Bytes& r, Bytes& w, int16_t* del,
                 int16_t h) { return ZRUPD(0, 1, r.data(), static_cast<int32_t>(r.size()), del, w.data(), 2, h); }},
    {"ZRUPCD",
     [](const Bytes&, const Bytes& r, Bytes& w, int16_t* del, int16_t h) {
         if (int16_t s = ZRGETD(0, 1, w.data(), del, h)) return s;
         return ZRUPCD(0, r.data(), static_cast<int32_t>(r.size()), del, w.data(), 2, h);
     }},
    {"ZRUPI",
     [](const Bytes& old, const Bytes& r, Bytes& w, int16_t* del, int16_t h) {
         return ZRUPI(0, 0, 0, old.data(), r.data(), static_cast<int32_t>(r.size()), del, w.data(), 2, h);
     }},
    {"ZRUPCI",
     [](const Bytes& old, const Bytes& r, Bytes& w, int16_t* del, int16_t h) {
         if (int16_t s = ZRGETI(0, 0, 0, old.data(), w.data(), del, h)) return s;
         return ZRUPCI(0, 0, 0, r.data(), static_cast<int32_t>(r.size()), del, w.data(), 2, h);
     }},
};

struct MoveCase {
    const char* name;
    bool index_full; // the index file is at its edge, else the data file is
    int64_t past;    // bytes the moved record, or the nodes for its key, would end beyond the limit
    int16_t status;
};

TEST_F(LimitsTest, AnUpdateThatMovesItsRecordIsRefusedBeforeItDeletes) {
    const MoveCase cases[] = {
        {"data file, the new record ends at the limit", false, 0, ZR_MOVED},
        {"data file, one byte beyond", false, 1, ZR_SEEK_RECORD_WRITE},
        {"index file, the split ends at the limit", true, 0, ZR_MOVED},
        {"index file, one byte beyond", true, 1, ZR_SEEK_NODE_WRITE},
    };
    constexpr size_t kLen = 20;
    for (Mode mode : {Mode::single, Mode::multi}) {
        for (const UpdateCall& u : kUpdateCalls) {
            for (const MoveCase& c : cases) {
                const std::string what = std::string(u.name) + ", " + c.name + ", " + mode_name(mode);
                SCOPED_TRACE(what);
                std::remove("u");
                std::remove("u.ndx");
                // Four keys fill the root leaf: the moved record's key splits it.
                // Three leave room: only the data file grows.
                const int records = c.index_full ? 4 : 3;
                make_files("u", "u.ndx", -1, records, kLen);
                open_files("u", "u.ndx", mode);
                if (HasFatalFailure() || IsSkipped()) return;
                close_files();
                if (c.index_full) {
                    set_length("u.ndx", kLimit - 2 * int64_t{nodesize_} + c.past);
                } else {
                    const int64_t end = kLimit - kPrefix - static_cast<int64_t>(kLen) + c.past;
                    set_counters("u", records, 0, -1, static_cast<int32_t>(end));
                    set_length("u", end);
                }
                const Snapshot data = snapshot("u"), index = snapshot("u.ndx");
                open_files("u", "u.ndx", mode);

                std::vector<Bytes> live;
                for (int n = 1; n <= records; ++n) live.push_back(record("key", n, kLen));
                const Bytes moved = record("new", 1, kLen);
                Bytes work(kLen);
                int16_t del = -1;
                EXPECT_EQ(u.call(live[0], moved, work, &del, h_), c.status);
                EXPECT_EQ(del, 0);
                int32_t numrec = 0, delrec = 0;
                EXPECT_EQ(ZRSTATD(0, &numrec, &delrec, nullptr, nullptr, nullptr, h_), ZR_OK);
                Bytes got(kLen);
                if (c.status == ZR_MOVED) {
                    EXPECT_EQ(numrec, records + 1);
                    EXPECT_EQ(delrec, 1);
                    EXPECT_EQ(ZRGETI(0, 0, 0, live[0].data(), got.data(), &del, h_), ZR_OK);
                    EXPECT_EQ(del, 1) << "the old record is deleted";
                    live.erase(live.begin());
                    live.push_back(moved);
                    for (const Bytes& r : live) {
                        EXPECT_EQ(ZRGETI(0, 0, 0, r.data(), got.data(), &del, h_), ZR_OK);
                        EXPECT_EQ(got, r);
                        EXPECT_EQ(del, 0);
                    }
                    close_files();
                    EXPECT_EQ(file_length(c.index_full ? "u.ndx" : "u"), kLimit);
                    continue;
                }
                // Nothing happened: the old record is live and found, nothing moved.
                EXPECT_EQ(numrec, records);
                EXPECT_EQ(delrec, 0);
                expect_found(live);
                close_files();
                EXPECT_EQ(snapshot("u"), data) << "the data file changed";
                EXPECT_EQ(snapshot("u.ndx"), index) << "the index file changed";
            }
        }
    }
}

// ---- rebuilding an index from the records ----

// Four million records of 250 bytes, all but the first three a hole, with
// record 2 deleted, and an index over the whole record with four slots a node:
// a tree of that many keys may need more than 2 GB of nodes. A purge builds
// every index again from its first node on, a new index is filled from every
// record; both are refused before they start.
TEST_F(LimitsTest, ARebuildThatCouldEndBeyondTheLimitIsRefusedBeforeItStarts) {
    constexpr int32_t kSize = 250;
    constexpr int32_t kRecords = 4000000;
    for (Mode mode : {Mode::single, Mode::multi}) {
        SCOPED_TRACE(mode_name(mode));
        std::remove("p");
        std::remove("p.ndx");
        make_files("p", "p.ndx", kSize, 3, kSize, 1, kSize);
        open_files("p", "p.ndx", mode);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(ZRDELD(0, 2, h_), ZR_OK);
        close_files();
        const int32_t end = kFirst + (kSize + kPrefix) * kRecords;
        set_counters("p", kRecords, 1, kSize, end);
        set_length("p", end);
        const Snapshot data = snapshot("p"), index = snapshot("p.ndx");
        open_files("p", "p.ndx", mode);

        int32_t gone = -1;
        Bytes work(kSize);
        EXPECT_EQ(ZRPURGE(0, work.data(), &gone, h_), ZR_SEEK_NODE_WRITE);
        EXPECT_EQ(gone, -1);
        _zrcrind c = text_index(kSize);
        EXPECT_EQ(ZRCRINDD(0, "p2.ndx", 1, &c, work.data(), h_), ZR_SEEK_NODE_WRITE);
        EXPECT_FALSE(exists("p2.ndx"));

        int32_t numrec = 0, delrec = 0;
        EXPECT_EQ(ZRSTATD(0, &numrec, &delrec, nullptr, nullptr, nullptr, h_), ZR_OK);
        EXPECT_EQ(numrec, kRecords);
        EXPECT_EQ(delrec, 1);
        int16_t del = -1;
        EXPECT_EQ(ZRGETD(0, 2, work.data(), &del, h_), ZR_OK);
        EXPECT_EQ(del, 1);
        EXPECT_EQ(work, record("key", 2, kSize));
        // The index still finds every record, the deleted one with its mark.
        for (int n = 1; n <= 3; ++n) {
            const Bytes r = record("key", n, kSize);
            EXPECT_EQ(ZRGETI(0, 0, 0, r.data(), work.data(), &del, h_), ZR_OK);
            EXPECT_EQ(work, r);
            EXPECT_EQ(del, n == 2 ? 1 : 0);
        }
        close_files();
        EXPECT_EQ(snapshot("p"), data) << "the data file changed";
        EXPECT_EQ(snapshot("p.ndx"), index) << "the index file changed";
    }
}

// The room test of a rebuild rests on the most nodes a tree of so many keys can
// take. Trees grown in every order (ascending fills leaves least, descending,
// shuffled, all keys equal) never take more, at any size, for any node order.
TEST_F(LimitsTest, NoTreeTakesMoreNodesThanTheRebuildAllowsFor) {
    constexpr int32_t kSize = 16;
    constexpr int kKeys = 1500;
    std::mt19937 rng(20240611);
    for (uint16_t given : {2, 3, 4, 5, 15, 60}) {
        for (const char* shape : {"ascending", "descending", "shuffled", "equal"}) {
            SCOPED_TRACE(std::string(shape) + ", order " + std::to_string(given));
            std::remove("t");
            std::remove("t.ndx");
            ASSERT_EQ(ZRCRDATA("t", kSize, 0, nullptr, h_), 0);
            _zrcrind c = text_index();
            c.order = given;
            ASSERT_EQ(ZRCRIND(0, "t.ndx", 1, &c, h_), 0);
            std::vector<int> keys(kKeys);
            for (int i = 0; i < kKeys; ++i) keys[i] = i;
            if (std::string(shape) == "descending") std::reverse(keys.begin(), keys.end());
            if (std::string(shape) == "shuffled") std::shuffle(keys.begin(), keys.end(), rng);
            if (std::string(shape) == "equal") std::fill(keys.begin(), keys.end(), 7);
            const _zrinval* iv = __zr[h_][0]._inval[0];
            const _zrindex& d = iv->_id[0]->_ind;
            for (int i = 0; i < kKeys; ++i) {
                const int16_t st = ZRADD(0, record("key", keys[i], kSize).data(), kSize, 'y', h_);
                // A tree as deep as the path stack takes no more keys: nothing to bound then.
                if (st == ZR_NOMEM_WORK) break;
                ASSERT_EQ(st, ZR_OK);
                const int64_t nodes = (int64_t{iv->nextnode} - zrtest::layout::kFirstNode) / d.nodesize;
                ASSERT_LE(nodes, zr::tree_nodes_bound(i + 1, d.order)) << "after " << i + 1 << " keys";
            }
            ASSERT_EQ(ZRCLOSED(0, h_), ZR_OK);
        }
    }
}

// A tree as deep as the path stack allows takes no key that needs a level
// more: the add is refused before anything is written, the refusal stands
// when made again, and every record added before stays counted and found.
TEST_F(LimitsTest, AnAddThatNeedsALevelMoreIsRefusedBeforeItWrites) {
    constexpr int32_t kSize = 16;
    for (Mode mode : {Mode::single, Mode::multi}) {
        SCOPED_TRACE(mode_name(mode));
        std::remove("d");
        std::remove("d.ndx");
        ASSERT_EQ(ZRCRDATA("d", kSize, 0, nullptr, h_), 0);
        _zrcrind c = text_index();
        ASSERT_EQ(ZRCRIND(0, "d.ndx", 1, &c, h_), 0);
        ASSERT_EQ(ZRCLOSED(0, h_), ZR_OK);
        open_files("d", "d.ndx", mode);
        if (HasFatalFailure() || IsSkipped()) return;
        // Descending keys: each goes into the leftmost leaf, whose splits
        // reach the root every few keys, and the tree gains a level.
        std::vector<Bytes> live;
        int16_t st = ZR_OK;
        int n = 99999;
        for (; n > 99999 - 3000 && st == ZR_OK; --n) {
            const Bytes r = record("key", n, kSize);
            if ((st = ZRADD(0, r.data(), kSize, 'n', h_)) == ZR_OK) live.push_back(r);
        }
        ASSERT_EQ(st, ZR_NOMEM_WORK);
        close_files();
        const Snapshot data = snapshot("d"), index = snapshot("d.ndx");
        open_files("d", "d.ndx", mode);
        EXPECT_EQ(ZRADD(0, record("key", n + 1, kSize).data(), kSize, 'n', h_), ZR_NOMEM_WORK);
        int32_t count = 0;
        EXPECT_EQ(ZRSTATD(0, &count, nullptr, nullptr, nullptr, nullptr, h_), ZR_OK);
        EXPECT_EQ(count, static_cast<int32_t>(live.size()));
        expect_found(live);
        close_files();
        EXPECT_EQ(snapshot("d"), data);
        EXPECT_EQ(snapshot("d.ndx"), index);
    }
}

// A purge rebuilds from the first node on: an index file that already ends
// near the limit is no obstacle when the rebuilt trees are small.
TEST_F(LimitsTest, APurgeRebuildsAnIndexFileThatEndsNearTheLimit) {
    constexpr int32_t kSize = 16;
    for (Mode mode : {Mode::single, Mode::multi}) {
        SCOPED_TRACE(mode_name(mode));
        std::remove("q");
        std::remove("q.ndx");
        make_files("q", "q.ndx", kSize, 6, kSize);
        open_files("q", "q.ndx", mode);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(ZRDELD(0, 2, h_), ZR_OK);
        close_files();
        set_length("q.ndx", kLimit - 10);
        open_files("q", "q.ndx", mode);

        int32_t gone = -1;
        Bytes work(kSize);
        EXPECT_EQ(ZRPURGE(0, work.data(), &gone, h_), ZR_OK);
        EXPECT_EQ(gone, 1);
        std::vector<Bytes> live;
        for (int n : {1, 3, 4, 5, 6}) live.push_back(record("key", n, kSize));
        expect_found(live);
        // In single-user mode new nodes go behind the rebuilt trees, inside the
        // file. Another program may have added to the file since, so in
        // multi-user mode they go where the file ends: near the limit, where
        // the third add needs a node that does not fit and is refused.
        const int adds = mode == Mode::single ? 6 : 3;
        for (int n = 7; n < 7 + adds; ++n) {
            const Bytes r = record("key", n, kSize);
            const bool splits = mode == Mode::multi && n == 9;
            EXPECT_EQ(ZRADD(0, r.data(), kSize, 'n', h_), splits ? ZR_SEEK_NODE_WRITE : ZR_OK) << n;
            if (!splits) live.push_back(r);
        }
        expect_found(live);
        close_files();
        EXPECT_EQ(file_length("q.ndx"), kLimit - 10);
        EXPECT_EQ(file_length("q"), kFirst + (kSize + kPrefix) * static_cast<int64_t>(live.size()));
    }
}

// ---- dBase import ----

struct ImportCase {
    const char* name;
    int stars;    // records marked "*" at the front, which the import skips
    int32_t held; // records the file holds, whatever its header counts
    int16_t status;
};

// A dBase file of records of 65001 bytes (65000 behind the delete flag, the
// longest record a data file takes), all but its header a hole. 33036 records
// end at 24 + 33036 * 65003 = 2147439132 and one more would not fit, so a file
// of 33037 records may only be imported when one of them is marked deleted.
TEST_F(LimitsTest, AnImportIsRefusedBeforeItStartsWhenItsRecordsCannotFit) {
    constexpr uint16_t kRecLen = 65001;
    constexpr int32_t kFit = (INT32_MAX - kFirst) / (kRecLen - 1 + kPrefix);
    static_assert(kFit == 33036);
    constexpr uint16_t kHeadLen = 65;
    const ImportCase cases[] = {
        {"every record live: one too many", 0, kFit + 1, ZR_SEEK_RECORD_WRITE},
        {"one record deleted: they fit", 1, kFit + 1, ZR_WRITE_STAMP},
        // The header counts too many, the file holds two: the import reads
        // them and fails at the third, as any short file does.
        {"a short file", 0, 2, ZR_DB3_READ_RECORD},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("big.dbf");
        Bytes head(kHeadLen, 0);
        head[0] = 0x03;
        zr::put_le32(&head[4], static_cast<int32_t>(kFit + 1));
        zr::put_le16(&head[8], kHeadLen);
        zr::put_le16(&head[10], kRecLen);
        write_file("big.dbf", head);
        set_length("big.dbf", kHeadLen + int64_t{kRecLen} * c.held);
        for (int i = 0; i < c.stars; ++i) write_range("big.dbf", kHeadLen + int64_t{kRecLen} * i, {'*'});
        const Snapshot dbf = snapshot("big.dbf");
        // Where the import may go ahead it is stopped at its first write: the
        // room test let it through, and nothing of 2 GB is written.
        if (c.status == ZR_WRITE_STAMP) zr::os::fault_set(zr::os::Op::write, 1);
        int32_t numrec = -1, fixsize = -1;
        EXPECT_EQ(ZRIMPDB3("imp", "big.dbf", &numrec, &fixsize, h_), c.status);
        zr::os::fault_clear();
        EXPECT_FALSE(exists("imp"));
        EXPECT_EQ(numrec, -1);
        EXPECT_EQ(snapshot("big.dbf"), dbf);
        // The slot taken for the new file is free again.
        EXPECT_EQ(_ZRGETST(h_), 0);
    }
}

} // namespace
