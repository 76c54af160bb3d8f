// Purge, header rebuild, dBase III export and import in multi-user mode, with
// another program on the same files: what each call locks, that it gives up at
// once with the lock status while the other program holds what it needs, what
// the other program sees afterwards and what it does to see the new file, that
// no call leaves a lock of its own behind, succeeding or failing, and that the
// locks of the other program and the caller's own explicit locks stay as they were.
//
// The other program is a forked child with a client handle of its own. It is
// started before this process opens any file, so that it shares no open file
// with the test, and it makes only the calls the test sends, one at a time.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/locks.h"
#include "support/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "index/index.h"
#include "lock/lock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zr::kWholeFile;
using zrtest::ChildProcess;
using zrtest::Range;
using zrtest::TempDirTest;
using zrtest::held;
using zrtest::index_on;
using zrtest::read_file;
using zrtest::table_empty;
namespace layout = zrtest::layout;

constexpr int16_t kDataRow = zr::kDataFileLockNo;
constexpr int16_t kNoAnswer = -9999; // the other program has gone
constexpr int16_t kUnpackedRow = -9998; // a used lock entry behind a free one

// ---- records and files ----

#pragma pack(push, 1)
struct Rec {
    int32_t id;   // "l" key of the id index
    char name[8]; // "s" key of the name index
    int32_t n;
    double amount;
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 24);
constexpr int32_t kSlot = layout::kPrefix + sizeof(Rec);
// The four fields of create_data, and the first record behind them.
constexpr int32_t kFieldTableBytes = 4 * layout::kFieldBytes;
constexpr int32_t kFirstRecord = layout::kFieldTable + kFieldTableBytes;

// Names in an order of their own, unlike the ids.
Rec rec_for(int32_t id) {
    Rec r{};
    r.id = id;
    char name[9];
    std::snprintf(name, sizeof name, "%c%c%06d", 'a' + (id * 7) % 26, 'a' + (id * 11) % 26, id);
    std::memcpy(r.name, name, 8);
    r.n = id * 3;
    r.amount = id / 4.0;
    return r;
}

// A record as the data file stores it: in a file of variable-length records
// a few bytes longer than its fields, by its id, and every eighth one long.
constexpr size_t kLongRecord = 4500;
Bytes record_bytes(int32_t id, bool variable) {
    const Rec r = rec_for(id);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    Bytes b(p, p + sizeof r);
    if (variable) b.resize(id % 8 == 0 ? kLongRecord : sizeof r + static_cast<size_t>(id % 7), static_cast<uint8_t>(id));
    return b;
}
// Room for the longest record of either kind.
struct Wide {
    Rec r;
    uint8_t more[kLongRecord - sizeof(Rec)];
};

// The files every other program and this one share.
const char* const kFileNames[] = {"d", "ids", "names", "m.dat"};
enum FileName : int32_t { kData, kIds, kNames, kImported };

int16_t create_data(int16_t h, const char* name, int32_t size = sizeof(Rec)) {
    _zr_field fd[4] = {};
    const char types[] = {'l', 's', 'l', 'd'};
    const char* const desc[] = {"id", "name", "n", "amount"};
    for (int i = 0; i < 4; ++i) {
        fd[i].f_type = types[i];
        std::strcpy(fd[i].f_desc, desc[i]);
    }
    fd[1].f_length = 8;
    return ZRCRDATA(name, size, 4, fd, h);
}

// The data file with the id index in slot 0 and the name index in slot 1, both
// of small nodes (tall trees), holding records with ids 1..n; then closed.
void make_files(int32_t n, const std::vector<int32_t>& deleted, bool variable = false) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_EQ(create_data(h, kFileNames[kData], variable ? -1 : int32_t{sizeof(Rec)}), 0);
    _zrcrind ids = index_on('l', 0, 0, 4), names = index_on('s', 8, 4, 6);
    ASSERT_EQ(ZRCRIND(0, kFileNames[kIds], 1, &ids, h), 0);
    ASSERT_EQ(ZRCRIND(0, kFileNames[kNames], 1, &names, h), 1);
    for (int32_t id = 1; id <= n; ++id) {
        const Bytes r = record_bytes(id, variable);
        ASSERT_EQ(ZRADD(0, r.data(), static_cast<int32_t>(r.size()), 'n', h), 0);
    }
    for (int32_t rec : deleted) ASSERT_EQ(ZRDELD(0, rec, h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    ZRFREE(h);
    ZRREMWIN(h); // the handle given back, for tests that make files more than once
}

// A client handle of this process in multi-user mode.
int16_t multi_client() {
    const int16_t h = ZRINIT();
    if (h >= 0 && ZRMUSER('y', h) != ZR_OK) return -1;
    return h;
}

// Opens the data file and, when asked, both index files (slots 0 and 1).
int16_t open_files(int16_t h, bool indexes) {
    const int16_t k = ZROPEND(kFileNames[kData], h);
    if (k < 0 || !indexes) return k;
    for (FileName f : {kIds, kNames}) {
        char ret[1] = {'y'};
        const int16_t l = ZROPENI(k, kFileNames[f], ret, h);
        if (l < 0) return l;
    }
    return k;
}

// ---- the other program ----

enum class Call : int32_t {
    open_data, open_index, lockd, unlockd, locki, unlocki, lockdr, ulckdr, held, table_empty, statd, getd, getfd,
    getnd, geti, getfi, getni, getci, deld, add, add_variable, purge, delow, stop
};

struct Request {
    Call c;
    int32_t a, b;
};
struct Answer {
    int16_t status;
    int32_t x, y; // what the call read: an id and a delete mark, counters, a held range
};

// One call of a client on its data slot k (k < 0: none open yet).
Answer run_call(int16_t h, int16_t& k, const Request& m) {
    Wide w{}; // any record of the files, fixed or variable-length
    Rec& r = w.r;
    int16_t del = -1;
    auto read = [&](int16_t s) { return Answer{s, s == 0 ? r.id : 0, del}; };
    const int16_t l = static_cast<int16_t>(m.a);
    switch (m.c) {
    case Call::open_data: {
        const int16_t s = ZROPEND(kFileNames[m.a], h);
        if (s >= 0) k = s;
        return {s, 0, 0};
    }
    case Call::open_index: {
        char ret[1] = {'y'};
        return {ZROPENI(k, kFileNames[m.a], ret, h), 0, 0};
    }
    case Call::lockd: return {ZRLOCKD(k, h), 0, 0};
    case Call::unlockd: return {ZRULOCKD(k, h), 0, 0};
    case Call::locki: return {ZRLOCKI(k, l, h), 0, 0};
    case Call::unlocki: return {ZRULOCKI(k, l, h), 0, 0};
    case Call::lockdr: return {ZRLOCKDR(k, m.a, h), 0, 0};
    case Call::ulckdr: return {ZRULCKDR(k, m.a, h), 0, 0};
    case Call::held: {
        std::vector<Range> row;
        if (!zrtest::held_packed(h, k, l, row)) return {kUnpackedRow, 0, 0};
        if (row.size() != 1) return {static_cast<int16_t>(row.size()), 0, 0};
        return {1, row[0].first, row[0].second};
    }
    case Call::table_empty: return {static_cast<int16_t>(table_empty(h) ? 1 : 0), 0, 0};
    case Call::statd: {
        int32_t numrec = -1, delrec = -1;
        return {ZRSTATD(k, &numrec, &delrec, nullptr, nullptr, nullptr, h), numrec, delrec};
    }
    case Call::getd: return read(ZRGETD(k, m.a, &w, &del, h));
    case Call::getfd: return read(ZRGETFD(k, &w, &del, h));
    case Call::getnd: return read(ZRGETND(k, &w, &del, h));
    case Call::geti: {
        const Rec want = rec_for(m.b);
        return read(ZRGETI(k, l, 0, l == 0 ? static_cast<const void*>(&want.id) : want.name, &w, &del, h));
    }
    case Call::getfi: return read(ZRGETFI(k, l, 0, &w, &del, h));
    case Call::getni: return read(ZRGETNI(k, l, 0, &w, &del, h));
    case Call::getci: return read(ZRGETCI(k, l, 0, &w, &del, h));
    case Call::deld: return {ZRDELD(k, m.a, h), 0, 0};
    case Call::add: {
        const Rec n = rec_for(m.a);
        return {ZRADD(k, &n, 0, 'n', h), 0, 0};
    }
    case Call::add_variable: {
        const Bytes b = record_bytes(m.a, true);
        return {ZRADD(k, b.data(), static_cast<int32_t>(b.size()), 'n', h), 0, 0};
    }
    case Call::purge: {
        int32_t removed = -1;
        return {ZRPURGE(k, &w, &removed, h), removed, 0};
    }
    case Call::delow:
        ZRDELOW(m.a ? 'y' : 'n', h);
        return {0, 0, 0};
    case Call::stop: return {0, 0, 0};
    }
    return {kNoAnswer, 0, 0};
}

class Other {
public:
    Other()
        : child_([](ChildProcess& io) -> int {
              const int16_t h = multi_client();
              if (!io.send_value(h) || h < 0) return 2;
              int16_t k = -1;
              Request m;
              while (io.receive(&m, sizeof m)) {
                  if (!io.send_value(run_call(h, k, m))) return 3;
                  if (m.c == Call::stop) return k < 0 || ZRCLOSED(k, h) == ZR_OK ? 0 : 4;
              }
              return 5; // the test went away without stopping us
          }) {
        started_ = child_.receive_value<int16_t>(kNoAnswer) >= 0;
    }
    bool started() const { return started_; }

    Answer ask(Call c, int32_t a = 0, int32_t b = 0) {
        const Request m{c, a, b};
        return child_.ask(m, Answer{kNoAnswer, 0, 0});
    }
    int16_t call(Call c, int32_t a = 0, int32_t b = 0) { return ask(c, a, b).status; }

    // Opens the shared data file and, when asked, both index files.
    bool open(bool indexes) {
        if (call(Call::open_data, kData) != 0) return false;
        return !indexes || (call(Call::open_index, kIds) == 0 && call(Call::open_index, kNames) == 1);
    }
    // The one lock the other program holds on a file of its slot, or none.
    std::vector<Range> lock_on(int16_t l) {
        const Answer a = ask(Call::held, l);
        EXPECT_NE(a.status, kUnpackedRow) << "the other program's row " << l << " has a used entry behind a free one";
        if (a.status == 1) return {{a.x, a.y}};
        return {};
    }

    // Stops the other program; how it ended.
    zrtest::Ending finish() {
        call(Call::stop);
        return child_.reap();
    }

private:
    ChildProcess child_;
    bool started_ = false;
};

// The ids met walking an index of the other program from its first entry.
std::vector<int32_t> walk(Other& o, int16_t l) {
    std::vector<int32_t> out;
    Answer a = o.ask(Call::getfi, l);
    for (size_t n = 0; a.status == 0 && n < 10000; ++n, a = o.ask(Call::getni, l)) out.push_back(a.x);
    EXPECT_EQ(a.status, ZR_END_OF_INDEX);
    return out;
}

// The ids of a list of records, in index order of the id or of the name index.
std::vector<int32_t> in_order(std::vector<int32_t> ids, int16_t l) {
    std::sort(ids.begin(), ids.end(), [l](int32_t a, int32_t b) {
        if (l == 0) return a < b;
        return std::memcmp(rec_for(a).name, rec_for(b).name, 8) < 0;
    });
    return ids;
}

// Both index files keep the rules of a tree built by insertions only and hold
// exactly the given records at their places in the data file.
void expect_sound_indexes(const std::vector<int32_t>& ids_in_storage_order) {
    const Bytes data = read_file(kFileNames[kData]);
    for (int16_t l : {0, 1}) {
        SCOPED_TRACE(kFileNames[kIds + l]);
        const zrtest::TreeReport rep = zrtest::check_index(read_file(kFileNames[kIds + l]), 0, {});
        ASSERT_TRUE(rep.ok) << rep.error;
        std::vector<int32_t> got;
        for (const zrtest::IndexEntry& e : rep.entries) {
            ASSERT_GE(e.loc, kFirstRecord);
            ASSERT_LE(static_cast<size_t>(e.loc) + kSlot, data.size());
            Rec r;
            std::memcpy(&r, &data[static_cast<size_t>(e.loc) + layout::kPrefix], sizeof r);
            ASSERT_EQ(std::memcmp(e.key.data(), l == 0 ? static_cast<const void*>(&r.id) : r.name, e.key.size()), 0)
                << "an entry points at a record without its key";
            got.push_back(r.id);
        }
        EXPECT_EQ(got, in_order(ids_in_storage_order, l));
    }
}

class MaintMultiUser : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h = multi_client();
        ASSERT_GE(h, 0);
    }
    int16_t h = -1;
    int16_t k = -1;
};

// =====================================================================
// Purge
// =====================================================================

// A purge needs the whole data file and every open index file, a header
// rebuild the whole data file; an export reads the counters under the header
// lock and each record under its short lock. While the other program holds any part of one of them the call gives up at
// once with the lock status: the files are as they were (no dBase file made, no
// slot taken), this program's cursors still stand where they stood, it holds
// no lock afterwards, and the other program's lock is its own still. Once the
// other program lets go, the call goes through; a purge or a rebuild that fails
// once it holds its files lets go of all of them as well.
TEST_F(MaintMultiUser, MaintenanceRefusedWhileAnotherProgramHoldsAnyOfItsFiles) {
    // A lock the other program takes, and what it then holds.
    struct Held {
        const char* what;
        Call lock, unlock;
        int32_t arg;
        int16_t row;           // of the lock table
        Range range;
        int16_t locked_status; // what it answers on locking
    };
    const Held whole_data = {"the whole data file", Call::lockd, Call::unlockd, 0, kDataRow, {0, kWholeFile}, 1};
    const Held id_index = {"the id index file", Call::locki, Call::unlocki, 0, 0, {0, kWholeFile}, 1};
    const Held name_index = {"the name index file", Call::locki, Call::unlocki, 1, 1, {0, kWholeFile}, 1};
    auto one_record = [](int32_t rec) {
        return Held{"one record", Call::lockdr, Call::ulckdr, rec, kDataRow,
                    {kFirstRecord + (rec - 1) * kSlot, sizeof(Rec)}, 0};
    };
    // The other program locks the data file and both index files whole and
    // lets go again: nothing of this program is left on them.
    auto others_lock_everything = [](Other& other) {
        EXPECT_EQ(other.call(Call::lockd), 1);
        EXPECT_EQ(other.call(Call::locki, 0), 1);
        EXPECT_EQ(other.call(Call::locki, 1), 1);
        EXPECT_EQ(other.call(Call::unlockd), 0);
        EXPECT_EQ(other.call(Call::unlocki, 0), 0);
        EXPECT_EQ(other.call(Call::unlocki, 1), 0);
    };

    struct Maintenance {
        const char* name;
        int32_t records;
        std::vector<int32_t> deleted;
        bool other_indexes;   // the other program has the index files open too
        int files_open;       // this program's: 0 none, 1 the data file, 2 with both index files
        std::vector<Held> held;
        // Before each refusal (optional).
        std::function<void(int16_t h, int16_t k)> before = nullptr;
        // The call; it must answer ZR_LOCKED while the other holds its lock.
        std::function<int16_t(int16_t h, int16_t k)> call;
        // What a refusal left, besides the files and the locks, checked once the
        // other program let go (optional).
        std::function<void(int16_t h, int16_t k)> refused = nullptr;
        // Once the other program let go of everything.
        std::function<void(int16_t h, int16_t& k, Other& other)> then;
    };
    const Maintenance table[] = {
        {"purge", 40, {3, 17, 40}, true, 2, {whole_data, one_record(25), id_index, name_index},
         // This program's cursors: on record 10 by id, on record 12 by name.
         [](int16_t h, int16_t k) {
             Rec r{};
             int16_t del;
             const Rec at10 = rec_for(10), at12 = rec_for(12);
             ASSERT_EQ(ZRGETI(k, 0, 0, &at10.id, &r, &del, h), 0);
             ASSERT_EQ(ZRGETI(k, 1, 0, at12.name, &r, &del, h), 0);
         },
         [](int16_t h, int16_t k) {
             Rec r{};
             int32_t removed = -7;
             const int16_t s = ZRPURGE(k, &r, &removed, h);
             EXPECT_EQ(removed, -7);
             return s;
         },
         // Nothing moved for this program either.
         [](int16_t h, int16_t k) {
             Rec r{};
             int16_t del;
             ASSERT_EQ(ZRGETCI(k, 0, 0, &r, &del, h), 0);
             EXPECT_EQ(r.id, 10);
             ASSERT_EQ(ZRGETNI(k, 0, 0, &r, &del, h), 0);
             EXPECT_EQ(r.id, 11);
             ASSERT_EQ(ZRGETCI(k, 1, 0, &r, &del, h), 0);
             EXPECT_EQ(r.id, 12);
             int32_t numrec = -1, delrec = -1;
             ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, nullptr, nullptr, nullptr, h), 0);
             EXPECT_EQ(numrec, 40);
             EXPECT_EQ(delrec, 3);
         },
         [&](int16_t h, int16_t& k, Other& other) {
             Rec buf;
             int32_t removed = -1;
             ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), 0);
             EXPECT_EQ(removed, 3);
             EXPECT_TRUE(table_empty(h));
             others_lock_everything(other);
             // A purge that fails once it holds every file (the last records are
             // cut off the file behind the counters' back) lets go of all of them too.
             ASSERT_EQ(ZRDELD(k, 2, h), 0);
             zrtest::set_length("d", static_cast<int64_t>(read_file("d").size()) - 2 * kSlot);
             EXPECT_LT(ZRPURGE(k, &buf, &removed, h), 0);
             EXPECT_TRUE(table_empty(h));
             others_lock_everything(other);
         }},
        {"header rebuild", 6, {2}, false, 0, {whole_data, one_record(6)}, nullptr,
         [](int16_t h, int16_t) {
             Rec buf;
             return ZRRBDBH("d", &buf, h);
         },
         [](int16_t h, int16_t) {
             EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h), ZR_DATA_NOT_OPEN) << "no slot taken";
         },
         [](int16_t h, int16_t& k, Other& other) {
             Rec buf;
             ASSERT_EQ(k = ZRRBDBH("d", &buf, h), 0);
             EXPECT_TRUE(table_empty(h));
             EXPECT_EQ(other.call(Call::lockd), 1);
             EXPECT_EQ(other.call(Call::unlockd), 0);
             ASSERT_EQ(ZRCLOSED(k, h), 0);
             k = -1;
             // A rebuild that fails once it holds the file (its last slot cut
             // short) lets go of it as well, and takes no slot.
             zrtest::set_length("d", static_cast<int64_t>(read_file("d").size()) - 4);
             EXPECT_LT(ZRRBDBH("d", &buf, h), 0);
             EXPECT_TRUE(table_empty(h));
             EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h), ZR_DATA_NOT_OPEN);
             EXPECT_EQ(other.call(Call::lockd), 1);
             EXPECT_EQ(other.call(Call::unlockd), 0);
         }},
        {"export", 8, {}, false, 1, {whole_data, one_record(6)}, nullptr,
         [](int16_t h, int16_t k) {
             Rec buf;
             return ZREXPDB3(k, "m.dbf", nullptr, 0, &buf, h);
         },
         [](int16_t, int16_t) { EXPECT_FALSE(TempDirTest::exists("m.dbf")); },
         [](int16_t h, int16_t& k, Other&) {
             Rec buf;
             ASSERT_EQ(ZREXPDB3(k, "m.dbf", nullptr, 0, &buf, h), 0);
             EXPECT_TRUE(table_empty(h));
         }},
    };
    for (const Maintenance& m : table) {
        SCOPED_TRACE(m.name);
        for (const char* f : {"d", "ids", "names", "m.dbf"}) ::unlink(f);
        ASSERT_NO_FATAL_FAILURE(make_files(m.records, m.deleted));
        Other other;
        ASSERT_TRUE(other.started());
        ASSERT_TRUE(other.open(m.other_indexes));
        k = -1;
        if (m.files_open > 0) {
            ASSERT_EQ(k = open_files(h, m.files_open == 2), 0);
        }
        for (const Held& c : m.held) {
            SCOPED_TRACE(c.what);
            if (m.before) {
                ASSERT_NO_FATAL_FAILURE(m.before(h, k));
            }
            ASSERT_EQ(other.call(c.lock, c.arg), c.locked_status);
            const Bytes d = read_file("d"), ids = read_file("ids"), names = read_file("names");

            EXPECT_EQ(m.call(h, k), ZR_LOCKED);
            EXPECT_TRUE(table_empty(h)) << "a refused call keeps no lock";
            EXPECT_EQ(read_file("d"), d);
            EXPECT_EQ(read_file("ids"), ids);
            EXPECT_EQ(read_file("names"), names);
            EXPECT_EQ(other.lock_on(c.row), std::vector<Range>{c.range});
            const bool mine_open = c.row == kDataRow ? m.files_open > 0 : m.files_open == 2;
            if (mine_open) {
                EXPECT_EQ(c.row == kDataRow ? ZRLOCKD(k, h) : ZRLOCKI(k, c.row, h), ZR_LOCKED)
                    << "still held by the other";
                EXPECT_TRUE(table_empty(h));
            }
            ASSERT_EQ(other.call(c.unlock, c.arg), 0);
            if (m.refused) m.refused(h, k);
        }
        EXPECT_EQ(other.call(Call::table_empty), 1);
        m.then(h, k, other);
        if (k >= 0) {
            EXPECT_EQ(ZRCLOSED(k, h), 0);
        }
        EXPECT_EQ(other.finish(), 0);
    }
}

// A purge while the other program has the files open. The purge writes the
// counters and both descriptor tables before it lets go, so the other program
// reads the new counters at once; its index cursor learns of the change once
// (-212), and it finds its records again by placing its cursors anew: every
// record where the purge moved it, the walks in order, its adds going on. A
// second purge finds nothing, and a record the other program deletes is purged
// although this program's copy of the counters never saw it deleted.
TEST_F(MaintMultiUser, PurgeWhileAnotherProgramHasTheFilesOpen) {
    const std::vector<int32_t> deleted = {1, 2, 9, 20, 21, 22, 23, 50};
    ASSERT_NO_FATAL_FAILURE(make_files(50, deleted));
    std::vector<int32_t> live;
    for (int32_t id = 1; id <= 50; ++id)
        if (std::find(deleted.begin(), deleted.end(), id) == deleted.end()) live.push_back(id);
    Other other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.open(true));
    ASSERT_EQ(k = open_files(h, true), 0);
    ASSERT_EQ(other.ask(Call::geti, 0, 30).x, 30);
    ASSERT_EQ(other.ask(Call::geti, 1, 31).x, 31);

    Rec buf;
    int32_t removed = -1;
    ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), 0);
    EXPECT_EQ(removed, static_cast<int32_t>(deleted.size()));
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(other.call(Call::table_empty), 1);
    const int32_t survivors = static_cast<int32_t>(live.size());
    EXPECT_EQ(read_file("d").size(), static_cast<size_t>(kFirstRecord + survivors * kSlot));

    // The index cursor stood on an entry of the old tree: its next call is told
    // once that the count changed (the first call since the purge to read the
    // counters), then the cursor is placed anew.
    EXPECT_EQ(other.call(Call::getni, 0), ZR_RECORD_COUNT_CHANGED);
    EXPECT_EQ(other.ask(Call::geti, 0, 31).x, 31);
    EXPECT_EQ(other.ask(Call::getni, 0).x, 32);
    // Counters and record numbers as the purge left them.
    const Answer st = other.ask(Call::statd);
    ASSERT_EQ(st.status, 0);
    EXPECT_EQ(st.x, survivors);
    EXPECT_EQ(st.y, 0);
    for (int32_t n = 1; n <= survivors; ++n) {
        const Answer a = other.ask(Call::getd, n);
        ASSERT_EQ(a.status, 0) << n;
        EXPECT_EQ(a.x, live[static_cast<size_t>(n) - 1]) << n;
        EXPECT_EQ(a.y, 0);
    }
    EXPECT_EQ(other.call(Call::getd, survivors + 1), ZR_BAD_RECORD_NUMBER);

    EXPECT_EQ(walk(other, 0), in_order(live, 0));
    EXPECT_EQ(walk(other, 1), in_order(live, 1));
    for (int32_t id : live) {
        const Answer a = other.ask(Call::geti, 1, id);
        EXPECT_EQ(a.status, 0) << id;
        EXPECT_EQ(a.x, id);
    }
    for (int32_t id : {1, 20, 50}) EXPECT_EQ(other.call(Call::geti, 0, id), ZR_KEY_NOT_FOUND) << id;

    // Both programs go on adding, each finding the other's records.
    ASSERT_EQ(other.call(Call::add, 100), 0);
    const Rec r101 = rec_for(101);
    ASSERT_EQ(ZRADD(k, &r101, 0, 'n', h), 0);
    live.push_back(100);
    live.push_back(101);
    Rec r{};
    int16_t del;
    const Rec r100 = rec_for(100);
    ASSERT_EQ(ZRGETI(k, 1, 0, r100.name, &r, &del, h), 0);
    EXPECT_EQ(r.id, 100);
    EXPECT_EQ(other.ask(Call::geti, 0, 101).x, 101);
    EXPECT_TRUE(table_empty(h));
    EXPECT_NO_FATAL_FAILURE(expect_sound_indexes(live));

    // Nothing deleted now.
    removed = -5;
    EXPECT_EQ(ZRPURGE(k, &buf, &removed, h), ZR_NOTHING_TO_PURGE);
    EXPECT_EQ(removed, -5);
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(other.call(Call::lockd), 1) << "the refused purge let the data file go";
    EXPECT_EQ(other.call(Call::unlockd), 0);

    // The counters are read from the file first: the other program's delete counts.
    ASSERT_EQ(other.call(Call::deld, 1), 0);
    live.erase(live.begin());
    EXPECT_EQ(__zr[h][k]._dat.delrec, 0) << "this program has not looked since";
    ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(other.call(Call::purge), ZR_NOTHING_TO_PURGE) << "the other program's purge finds nothing left";
    EXPECT_EQ(other.call(Call::table_empty), 1);
    EXPECT_EQ(walk(other, 0), in_order(live, 0));
    EXPECT_EQ(other.finish(), 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    EXPECT_NO_FATAL_FAILURE(expect_sound_indexes(live));
}

// The other program offers deleted records for reuse; the records it was about
// to offer are purged away, the file ends before them: its next adds go on (at
// the end of the file) and are found through both indexes.
TEST_F(MaintMultiUser, OtherProgramsReuseOfferPurgedAway) {
    ASSERT_NO_FATAL_FAILURE(make_files(30, {25, 26, 27, 28, 29, 30}));
    Other other;
    ASSERT_TRUE(other.started());
    ASSERT_EQ(other.call(Call::delow, 1), 0);
    ASSERT_TRUE(other.open(true)); // offers record 25, the first deleted one
    ASSERT_EQ(k = open_files(h, true), 0);
    Rec buf;
    int32_t removed = -1;
    ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), 0);
    ASSERT_EQ(removed, 6);
    std::vector<int32_t> live;
    for (int32_t id = 1; id <= 24; ++id) live.push_back(id);
    for (int32_t id = 200; id < 203; ++id) {
        EXPECT_EQ(other.call(Call::add, id), 0) << id;
        live.push_back(id);
    }
    EXPECT_EQ(other.ask(Call::statd).x, 27);
    for (int32_t n = 25; n <= 27; ++n) EXPECT_EQ(other.ask(Call::getd, n).x, 200 + n - 25);
    for (int32_t id = 200; id < 203; ++id) {
        EXPECT_EQ(other.ask(Call::geti, 0, id).x, id);
        EXPECT_EQ(other.ask(Call::geti, 1, id).x, id);
    }
    EXPECT_EQ(other.call(Call::table_empty), 1);
    EXPECT_EQ(other.finish(), 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    EXPECT_NO_FATAL_FAILURE(expect_sound_indexes(live));
}

// Under the caller's own explicit locks the purge's requests are covered: it
// runs, and it leaves exactly those locks held, the files still closed to others.
// Three records stay, too few to split a node: the rebuilt trees are single
// leaves where the old ones had branches, and the other program finds them
// through the descriptors the purge wrote at its end.
TEST_F(MaintMultiUser, PurgeUnderTheCallersOwnLocksKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(make_files(12, {3, 4, 5, 6, 7, 8, 9, 10, 11}));
    Other other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.open(true));
    ASSERT_EQ(k = open_files(h, true), 0);
    ASSERT_EQ(ZRLOCKD(k, h), 1);
    ASSERT_EQ(ZRLOCKI(k, 1, h), 1);
    Rec buf;
    int32_t removed = -1;
    ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), 0);
    EXPECT_EQ(removed, 9);
    EXPECT_EQ(held(h, k, kDataRow), std::vector<Range>{Range(0, kWholeFile)});
    EXPECT_EQ(held(h, k, 1), std::vector<Range>{Range(0, kWholeFile)});
    EXPECT_TRUE(held(h, k, 0).empty()) << "the lock the purge took itself is gone";
    EXPECT_EQ(other.call(Call::lockd), ZR_LOCKED);
    EXPECT_EQ(other.call(Call::locki, 1), ZR_LOCKED);
    EXPECT_EQ(other.call(Call::locki, 0), 1);
    EXPECT_EQ(other.call(Call::unlocki, 0), 0);
    EXPECT_EQ(ZRULALLD(k, h), 1);
    EXPECT_EQ(ZRULALLI(k, 1, h), 1);
    EXPECT_TRUE(table_empty(h));
    const Answer st = other.ask(Call::statd);
    EXPECT_EQ(st.x, 3);
    EXPECT_EQ(walk(other, 0), (std::vector<int32_t>{1, 2, 12}));
    EXPECT_EQ(walk(other, 1), in_order({1, 2, 12}, 1));
    EXPECT_EQ(other.finish(), 0);
}

// =====================================================================
// This program's index cursor while the other program changes the file
// =====================================================================

// The records of the data file in storage order, as this test expects them,
// and the order of the id index over them (deleted records keep their entries).
struct FileModel {
    struct Slot {
        int32_t id;
        bool deleted;
    };
    std::vector<Slot> slots;

    explicit FileModel(int32_t n) {
        for (int32_t id = 1; id <= n; ++id) slots.push_back({id, false});
    }
    // The record number of an id, 0 when no record has it.
    int32_t number_of(int32_t id) const {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].id == id) return static_cast<int32_t>(i) + 1;
        return 0;
    }
    bool deleted(int32_t id) const { return slots[static_cast<size_t>(number_of(id)) - 1].deleted; }
    // The id next to `id` in the id index, in direction `dir`.
    int32_t neighbour(int32_t id, int dir) const {
        int32_t best = 0;
        for (const Slot& s : slots)
            if ((dir > 0 ? s.id > id : s.id < id) && (best == 0 || (dir > 0 ? s.id < best : s.id > best))) best = s.id;
        return best;
    }
    void purge() {
        std::erase_if(slots, [](const Slot& s) { return s.deleted; });
    }
};

// Where the cursor's entry stands in its leaf.
enum class Place { inside, first, last };

// Places this program's cursor of the id index on an id from 20 on whose
// entry stands at `place` in a leaf of three entries or more; that id, or 0.
int32_t place_cursor(int16_t h, int16_t k, Place place) {
    for (int32_t id = 20; id <= 45; ++id) {
        Wide w;
        int16_t del;
        const Rec key = rec_for(id);
        if (ZRGETI(k, 0, 0, &key.id, &w, &del, h) != 0) return 0;
        const _zrindat* x = zr::index_of(h, k, 0, 0);
        const int16_t n = zr::NodeView(x->curnode, x->_ind).count();
        const bool here = place == Place::first  ? x->curpos == 0
                          : place == Place::last ? x->curpos == n - 1
                                                 : x->curpos > 0 && x->curpos < n - 1;
        if (n >= 3 && here) return id;
    }
    return 0;
}

// A cursor call of this program on the id index; the id and mark it read.
enum class CursorCall { getni, getpi, getci, setd2i, delci };
struct Read {
    int16_t status;
    int32_t id;
    int16_t del;
};
Read cursor_call(int16_t h, int16_t k, CursorCall c) {
    Wide w{};
    int16_t del = -1;
    int32_t rec = -1;
    int16_t s = 0;
    switch (c) {
    case CursorCall::getni: s = ZRGETNI(k, 0, 0, &w, &del, h); break;
    case CursorCall::getpi: s = ZRGETPI(k, 0, 0, &w, &del, h); break;
    case CursorCall::getci: s = ZRGETCI(k, 0, 0, &w, &del, h); break;
    case CursorCall::setd2i:
        // The data file's current record is then the one read.
        s = ZRSETD2I(k, 0, 0, &rec, h);
        if (s == 0) s = ZRGETCD(k, &w, &del, h);
        break;
    case CursorCall::delci: s = ZRDELCI(k, 0, 0, h); break;
    }
    return {s, w.r.id, del};
}

// The call made: 0 with what the model says, or -212 once, after which the
// cursor is placed on `at` again and the same call gives the model's answer.
// Never 0 with another record.
void expect_call(int16_t h, int16_t k, CursorCall c, int32_t at, FileModel& model, bool may_be_told) {
    Read r = cursor_call(h, k, c);
    if (r.status == ZR_RECORD_COUNT_CHANGED && may_be_told) {
        EXPECT_TRUE(table_empty(h));
        Wide w;
        int16_t del;
        const Rec key = rec_for(at);
        ASSERT_EQ(ZRGETI(k, 0, 0, &key.id, &w, &del, h), 0);
        r = cursor_call(h, k, c);
    }
    ASSERT_EQ(r.status, 0);
    switch (c) {
    case CursorCall::getni:
    case CursorCall::getpi: {
        const int32_t want = model.neighbour(at, c == CursorCall::getni ? 1 : -1);
        EXPECT_EQ(r.id, want);
        EXPECT_EQ(r.del, model.deleted(want) ? 1 : 0);
        break;
    }
    case CursorCall::getci:
    case CursorCall::setd2i: {
        EXPECT_EQ(r.id, at);
        int32_t rec = -1;
        int16_t del;
        uint16_t len;
        if (c == CursorCall::setd2i) {
            ASSERT_EQ(ZRRECD(k, &rec, &del, &len, h), 0);
            EXPECT_EQ(rec, model.number_of(at));
        }
        break;
    }
    case CursorCall::delci: {
        // The cursor's record is the one deleted, and no other.
        model.slots[static_cast<size_t>(model.number_of(at)) - 1].deleted = true;
        for (size_t n = 1; n <= model.slots.size(); ++n) {
            Wide w;
            int16_t del = -1;
            ASSERT_EQ(ZRGETD(k, static_cast<int32_t>(n), &w, &del, h), 0) << n;
            EXPECT_EQ(w.r.id, model.slots[n - 1].id) << n;
            EXPECT_EQ(del, model.slots[n - 1].deleted ? 1 : 0) << "record " << n << ", id " << w.r.id;
        }
        break;
    }
    }
    EXPECT_TRUE(table_empty(h));
}

// Walks on from `at` in direction `dir`: every step gives the record the model
// puts next, or -212 once, after which the cursor is placed on the last id read
// and the step made again (`may_be_told` false: no -212 at all).
void expect_walk(int16_t h, int16_t k, int32_t at, int dir, int steps, const FileModel& model, bool may_be_told) {
    const CursorCall step = dir > 0 ? CursorCall::getni : CursorCall::getpi;
    int32_t last = at;
    for (int i = 0; i < steps && model.neighbour(last, dir) != 0; ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i + 1 << " from id " << last);
        Read r = cursor_call(h, k, step);
        if (r.status == ZR_RECORD_COUNT_CHANGED && may_be_told) {
            Wide w;
            int16_t del;
            const Rec key = rec_for(last);
            ASSERT_EQ(ZRGETI(k, 0, 0, &key.id, &w, &del, h), 0);
            r = cursor_call(h, k, step);
        }
        ASSERT_EQ(r.status, 0);
        const int32_t want = model.neighbour(last, dir);
        ASSERT_EQ(r.id, want);
        EXPECT_EQ(r.del, model.deleted(want) ? 1 : 0);
        last = r.id;
    }
    EXPECT_TRUE(table_empty(h));
}

// The other program purges, or gives a deleted record's place to a new one,
// while this program's index cursor stands on an entry; then this program
// makes a data call, which reads the new counters, so that the record count
// tells its cursor nothing any more. Each cursor call then gives -212, or the
// record the files now hold at the cursor or next to it, never another record
// with 0: the entries of the old leaf copy point where other records begin now,
// or inside them, or behind the end of the file. Once the cursor is placed
// again, walks in both directions give every record in order.
TEST_F(MaintMultiUser, CursorAfterTheOtherProgramsPurgeNeverReadsAnotherRecord) {
    enum class Change { purge_around, purge_far_behind, reuse };
    const struct CallCase {
        CursorCall call;
        Place place;
        const char* name;
    } calls[] = {
        {CursorCall::getni, Place::inside, "ZRGETNI inside a leaf"},
        {CursorCall::getni, Place::last, "ZRGETNI from the last entry of a leaf"},
        {CursorCall::getpi, Place::inside, "ZRGETPI inside a leaf"},
        {CursorCall::getpi, Place::first, "ZRGETPI from the first entry of a leaf"},
        {CursorCall::getci, Place::inside, "ZRGETCI"},
        {CursorCall::setd2i, Place::inside, "ZRSETD2I"},
        {CursorCall::delci, Place::inside, "ZRDELCI"},
    };
    constexpr int32_t kRecords = 60;
    for (const bool variable : {false, true}) {
        for (const Change change : {Change::purge_around, Change::purge_far_behind, Change::reuse}) {
            // Deleted places are given to new records only in files of fixed-length records.
            if (variable && change == Change::reuse) continue;
            for (const CallCase& c : calls) {
                SCOPED_TRACE(testing::Message()
                             << (variable ? "variable-length records, " : "fixed-length records, ")
                             << (change == Change::purge_around       ? "records around the cursor purged, "
                                 : change == Change::purge_far_behind ? "records far behind the cursor purged, "
                                                                      : "a deleted record's place reused, ")
                             << c.name);
                // A case that fails ends there; the others still run.
                [&] {
                    for (const char* f : kFileNames) std::remove(f);
                    ASSERT_NO_FATAL_FAILURE(make_files(kRecords, {}, variable));
                    Other other;
                    ASSERT_TRUE(other.started());
                    if (change == Change::reuse) {
                        ASSERT_EQ(other.call(Call::delow, 1), 0);
                    }
                    ASSERT_TRUE(other.open(true));
                    ASSERT_EQ(k = open_files(h, true), 0);
                    const int32_t at = place_cursor(h, k, c.place);
                    ASSERT_GT(at, 0) << "no entry at that place";
                    FileModel model(kRecords);
                    const std::vector<int32_t> gone = change == Change::purge_around ? std::vector<int32_t>{3, 4, at - 1, at + 1}
                                                      : change == Change::purge_far_behind ? std::vector<int32_t>{57, 58}
                                                                                           : std::vector<int32_t>{at + 1};
                    for (int32_t id : gone) {
                        ASSERT_EQ(other.call(Call::deld, model.number_of(id)), 0) << id;
                        model.slots[static_cast<size_t>(model.number_of(id)) - 1].deleted = true;
                    }
                    if (change == Change::reuse) {
                        ASSERT_EQ(other.call(Call::add, 1000), 0);
                        model.slots[static_cast<size_t>(model.number_of(at + 1)) - 1] = {1000, false};
                    } else {
                        ASSERT_EQ(other.call(Call::purge), 0);
                        model.purge();
                    }
                    // This program's data call: the counters it knows are the new ones.
                    int32_t numrec = -1;
                    ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
                    ASSERT_EQ(numrec, static_cast<int32_t>(model.slots.size())) << "the other program reused no place";

                    ASSERT_NO_FATAL_FAILURE(expect_call(h, k, c.call, at, model, true));
                    if (c.call == CursorCall::getni || c.call == CursorCall::getpi) {
                        const int dir = c.call == CursorCall::getni ? 1 : -1;
                        ASSERT_NO_FATAL_FAILURE(expect_walk(h, k, model.neighbour(at, dir), dir, 12, model, true));
                    }
                    EXPECT_EQ(other.finish(), 0);
                    EXPECT_EQ(ZRCLOSED(k, h), 0);
                }();
                ZRCLOSED(0, h); // after a failed case
            }
        }
    }
}

// The other program adds records and deletes some next to this program's
// cursor, then this program reads the counters: the cursor walks on as ever,
// with no -212, in both directions and across leaves, deleted records among
// the rest, and reads its own record.
TEST_F(MaintMultiUser, CursorWalksOnAfterTheOtherProgramsAddsAndDeletes) {
    constexpr int32_t kRecords = 60;
    for (const bool variable : {false, true}) {
        for (const Place place : {Place::inside, Place::first, Place::last}) {
            SCOPED_TRACE(testing::Message() << (variable ? "variable-length records, " : "fixed-length records, ")
                                            << (place == Place::inside  ? "inside a leaf"
                                                : place == Place::first ? "first in a leaf"
                                                                        : "last in a leaf"));
            [&] {
                for (const char* f : kFileNames) std::remove(f);
                ASSERT_NO_FATAL_FAILURE(make_files(kRecords, {}, variable));
                Other other;
                ASSERT_TRUE(other.started());
                ASSERT_TRUE(other.open(true));
                ASSERT_EQ(k = open_files(h, true), 0);
                const int32_t at = place_cursor(h, k, place);
                ASSERT_GT(at, 0) << "no entry at that place";
                FileModel model(kRecords);
                for (int32_t id : {at - 2, at + 1, at + 3}) {
                    ASSERT_EQ(other.call(Call::deld, model.number_of(id)), 0) << id;
                    model.slots[static_cast<size_t>(model.number_of(id)) - 1].deleted = true;
                }
                // Ids behind all others: leaves at the end of the tree split.
                for (int32_t id : {1000, 1001, 1002, 1003, 1004, 1005}) {
                    ASSERT_EQ(other.call(variable ? Call::add_variable : Call::add, id), 0) << id;
                    model.slots.push_back({id, false});
                }
                int32_t numrec = -1;
                ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
                ASSERT_EQ(numrec, kRecords + 6);

                ASSERT_NO_FATAL_FAILURE(expect_call(h, k, CursorCall::getci, at, model, false));
                ASSERT_NO_FATAL_FAILURE(expect_walk(h, k, at, 1, 10, model, false));
                const Rec key = rec_for(at);
                Wide w;
                int16_t del;
                ASSERT_EQ(ZRGETI(k, 0, 0, &key.id, &w, &del, h), 0);
                ASSERT_EQ(other.call(Call::deld, model.number_of(at - 4)), 0);
                model.slots[static_cast<size_t>(model.number_of(at - 4)) - 1].deleted = true;
                ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
                ASSERT_NO_FATAL_FAILURE(expect_walk(h, k, at, -1, 10, model, false));
                EXPECT_EQ(other.finish(), 0);
                EXPECT_EQ(ZRCLOSED(k, h), 0);
            }();
            ZRCLOSED(0, h); // after a failed case
        }
    }
}

// =====================================================================
// Header rebuild
// =====================================================================

// A rebuild while the other program has the file open: the recounted counters
// are on disk when the call returns, so the other program reads them at once,
// and no lock of the rebuild is left.
TEST_F(MaintMultiUser, RebuildWhileAnotherProgramHasTheFileOpen) {
    ASSERT_NO_FATAL_FAILURE(make_files(9, {2, 7}));
    Other other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.open(false));
    // Nonsense counters written over the header, behind both programs' backs.
    const Bytes bad = zrtest::header_bytes(-3, 99, 5, 12, kFieldTableBytes);
    zrtest::write_range("d", layout::kNumrec, bad);
    EXPECT_LT(other.call(Call::statd), 0) << "the other program sees the damage";

    Rec buf;
    ASSERT_EQ(k = ZRRBDBH("d", &buf, h), 0);
    EXPECT_TRUE(table_empty(h));
    const Bytes d = read_file("d");
    const int32_t end = kFirstRecord + 9 * kSlot;
    ASSERT_EQ(d.size(), static_cast<size_t>(end));
    EXPECT_EQ(Bytes(d.begin() + layout::kNumrec, d.begin() + layout::kNumrec + layout::kCounters),
              zrtest::header_bytes(9, 2, sizeof(Rec), end, kFieldTableBytes));
    const Answer st = other.ask(Call::statd);
    ASSERT_EQ(st.status, 0);
    EXPECT_EQ(st.x, 9);
    EXPECT_EQ(st.y, 2);
    EXPECT_EQ(other.ask(Call::getd, 9).x, 9);
    EXPECT_EQ(other.call(Call::lockd), 1);
    EXPECT_EQ(other.call(Call::unlockd), 0);
    EXPECT_EQ(other.finish(), 0);
}

// =====================================================================
// dBase III export and import
// =====================================================================

// The dBase III file of a data file, written by a handle in single-user mode
// (then `path` is exported there and the bytes returned).
Bytes export_single(const char* path) {
    const int16_t s = ZRINIT();
    EXPECT_GE(s, 0);
    const int16_t sk = ZROPEND("d", s);
    EXPECT_GE(sk, 0);
    Rec buf;
    EXPECT_EQ(ZREXPDB3(sk, path, nullptr, 0, &buf, s), 0);
    EXPECT_EQ(ZRCLOSED(sk, s), 0);
    ZRFREE(s);
    return read_file(path);
}

// The date in a dBase header is today's: left out of comparisons that could
// straddle midnight.
Bytes without_date(Bytes b) {
    if (b.size() >= 4) b[1] = b[2] = b[3] = 0;
    return b;
}

// The export in multi-user mode writes the same file as in single-user mode
// while the other program has the data file open. It takes only short locks:
// none is left, the other program's lock on another file is untouched, and a
// record lock of the caller's own covers its read of that record and stays.
TEST_F(MaintMultiUser, ExportWritesTheSameFileAsInSingleUserMode) {
    ASSERT_NO_FATAL_FAILURE(make_files(15, {3, 15}));
    const Bytes single = export_single("s.dbf");
    ASSERT_EQ(single.size(), 161u + 13 * (1 + 11 + 8 + 11 + 16));
    Other other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.open(true));
    ASSERT_EQ(other.call(Call::locki, 1), 1);
    ASSERT_EQ(k = open_files(h, false), 0);
    ASSERT_EQ(ZRLOCKDR(k, 5, h), 0);
    Rec buf;
    ASSERT_EQ(ZREXPDB3(k, "m.dbf", nullptr, 0, &buf, h), 0);
    EXPECT_EQ(without_date(read_file("m.dbf")), without_date(single));
    EXPECT_EQ(held(h, k, kDataRow), std::vector<Range>{Range(kFirstRecord + 4 * kSlot, sizeof(Rec))});
    EXPECT_EQ(ZRULCKDR(k, 5, h), 0);
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(other.lock_on(1), std::vector<Range>{Range(0, kWholeFile)});
    EXPECT_EQ(other.call(Call::lockd), 1);
    EXPECT_EQ(other.call(Call::unlockd), 0);
    EXPECT_EQ(other.finish(), 0);
}

// The import in multi-user mode makes the same data file as in single-user mode
// and holds no lock when it returns: another program opens the new file and
// locks it whole. A failing import leaves neither a lock nor the new file.
TEST_F(MaintMultiUser, ImportMakesTheSameFileAndLeavesNoLock) {
    ASSERT_NO_FATAL_FAILURE(make_files(11, {1, 6}));
    ASSERT_FALSE(export_single("x.dbf").empty());
    Other other;
    ASSERT_TRUE(other.started());
    int32_t numrec = -1, fixsize = -1;
    {
        const int16_t s = ZRINIT();
        ASSERT_GE(s, 0);
        ASSERT_EQ(ZRIMPDB3("s.dat", "x.dbf", &numrec, &fixsize, s), 0);
        ASSERT_EQ(ZRCLOSED(0, s), 0);
        ZRFREE(s);
    }
    EXPECT_EQ(numrec, 9);
    EXPECT_EQ(fixsize, 11 + 8 + 11 + 16);
    int32_t mnumrec = -1, mfixsize = -1;
    ASSERT_EQ(k = ZRIMPDB3(kFileNames[kImported], "x.dbf", &mnumrec, &mfixsize, h), 0);
    EXPECT_EQ(mnumrec, numrec);
    EXPECT_EQ(mfixsize, fixsize);
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(read_file(kFileNames[kImported]), read_file("s.dat")) << "the counters are on disk already";
    ASSERT_EQ(other.call(Call::open_data, kImported), 0);
    EXPECT_EQ(other.call(Call::lockd), 1);
    EXPECT_EQ(other.call(Call::unlockd), 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    EXPECT_EQ(read_file(kFileNames[kImported]), read_file("s.dat"));

    // A dBase file that counts one record more than it holds.
    Bytes dbf = read_file("x.dbf");
    zrtest::write_file("short.dbf", [&] {
        Bytes b = dbf;
        b[4] = static_cast<uint8_t>(b[4] + 1);
        return b;
    }());
    EXPECT_EQ(ZRIMPDB3("n.dat", "short.dbf", &numrec, &fixsize, h), ZR_DB3_READ_RECORD);
    EXPECT_FALSE(exists("n.dat"));
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(other.finish(), 0);
}

} // namespace
