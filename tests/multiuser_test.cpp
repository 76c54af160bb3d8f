// Several programs on the same files in multi-user mode: concurrent adds into a
// data file with two index files, a walk that another program's adds interrupt,
// the explicit locks seen from another program and from another handle of this
// process, a program killed in the middle of its adds, and the edge cases of the
// lock calls.
//
// Every other program is a forked child with a client handle of its own. A child
// never runs test machinery: it reports through its pipe and its exit code, and
// every loop in it is bounded. A child inherits the test's ends of the pipes to
// the children forked before it, so the test sends every child what it waits
// for before anything can fail, or forks no child after one that may still be
// waiting: no child waits on a pipe that a sibling keeps open.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/locks.h"
#include "support/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using zr::kWholeFile;
using zrtest::ChildProcess;
using zrtest::Range;
using zrtest::TempDirTest;
using zrtest::held;
using zrtest::index_on;
using zrtest::read_file;
using zrtest::table_empty;
namespace layout = zrtest::layout;

constexpr int16_t kData = zr::kDataFileLockNo;
constexpr int16_t kNoAnswer = -9999; // a child that has gone
constexpr const char* kDataName = "d";
constexpr const char* kIdIndex = "ids";     // one "l" key on the record's id
constexpr const char* kNameIndex = "names"; // one 8-byte "s" key on its name

// ---- records ----

#pragma pack(push, 1)
struct Rec {
    int32_t id;    // "l" key, offset 0
    char name[8];  // "s" key, offset 4, eight hex digits
    int32_t writer;
    int32_t seq;
    char fill[12];
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 32);
constexpr int32_t kRecSize = sizeof(Rec);
constexpr int32_t kSlot = layout::kPrefix + kRecSize;

// A bijection of 32-bit numbers: distinct ids give distinct names.
uint32_t mix(uint32_t x) {
    x *= 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return x;
}

Rec rec_for(int32_t id, int32_t writer = 0, int32_t seq = 0) {
    Rec r{};
    r.id = id;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", mix(static_cast<uint32_t>(id)));
    std::memcpy(r.name, hex, 8);
    r.writer = writer;
    r.seq = seq;
    std::memset(r.fill, 'a' + (id & 15), sizeof r.fill);
    return r;
}

std::string name_of(const Rec& r) { return std::string(r.name, 8); }

bool same(const Rec& a, const Rec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Location of record `n` (from 1) of a fixed-length file without field table.
int32_t loc_of(int32_t n) { return layout::kFieldTable + (n - 1) * kSlot; }

// ---- files ----

// The data file with the id index in slot 0 and, when asked, the name index in
// slot 1; the id index has a small order, so that its tree grows tall.
int16_t create_files(int16_t h, bool names) {
    const int16_t k = ZRCRDATA(kDataName, kRecSize, 0, nullptr, h);
    if (k < 0) return k;
    _zrcrind ids = index_on('l', 0, 0, 4);
    int16_t l = ZRCRIND(k, kIdIndex, 1, &ids, h);
    if (l != 0) return l < 0 ? l : -1;
    if (names) {
        _zrcrind nm = index_on('s', 8, 4, 0);
        l = ZRCRIND(k, kNameIndex, 1, &nm, h);
        if (l != 1) return l < 0 ? l : -1;
    }
    return k;
}

// A client in single-user mode with copies of the data file and its id index
// open in slot 0 (index slot 0); a negative status when it cannot be had.
int16_t open_copies_single_user() {
    ::unlink("single.d");
    ::unlink("single.ids");
    {
        std::ifstream d(kDataName, std::ios::binary), i(kIdIndex, std::ios::binary);
        std::ofstream("single.d", std::ios::binary) << d.rdbuf();
        std::ofstream("single.ids", std::ios::binary) << i.rdbuf();
    }
    const int16_t h = ZRINIT();
    if (h < 0) return h;
    const int16_t k = ZROPEND("single.d", h);
    if (k != 0) return k < 0 ? k : -1;
    char ret[1] = {'y'};
    const int16_t l = ZROPENI(0, "single.ids", ret, h);
    return l == 0 ? h : (l < 0 ? l : -1);
}

// ---- pauses and retries of the other programs ----

constexpr int kMaxAttempts = 20000; // of one call, refused each time by another holder

void pause_briefly(std::mt19937& rng) {
    std::uniform_int_distribution<int> us(100, 500);
    ::usleep(static_cast<useconds_t>(us(rng)));
}

struct AddStats {
    int32_t attempts = 0;
    int32_t refusals = 0;
    int32_t done = 0;
    int16_t status = 0;
};

// Adds, trying again after a short pause while another program holds a lock.
// The keys are distinct: whether duplicates are allowed changes only whether the
// add looks for the key first.
int16_t add_retrying(int16_t k, const Rec& r, int16_t h, std::mt19937& rng, AddStats& st, char duprec = 'n',
                     bool pause = true) {
    for (int i = 0; i < kMaxAttempts; ++i) {
        ++st.attempts;
        const int16_t s = ZRADD(k, &r, kRecSize, duprec, h);
        if (s != ZR_LOCKED) return s;
        ++st.refusals;
        if (pause) pause_briefly(rng);
    }
    return ZR_LOCKED;
}

// Opens the data file and the named index files, trying again while another
// program holds one of them whole. The data slot, or a negative status.
int16_t open_retrying(int16_t h, const std::vector<std::string>& indexes, std::mt19937& rng) {
    int16_t k = ZR_OPEN_LOCKED;
    for (int i = 0; i < kMaxAttempts && (k == ZR_OPEN_LOCKED || k == ZR_LOCKED); ++i) {
        if (i) pause_briefly(rng);
        k = ZROPEND(kDataName, h);
    }
    if (k < 0) return k;
    for (const std::string& name : indexes) {
        int16_t l = ZR_LOCKED;
        for (int i = 0; i < kMaxAttempts && l == ZR_LOCKED; ++i) {
            if (i) pause_briefly(rng);
            char ret[1] = {'y'};
            l = ZROPENI(k, name.c_str(), ret, h);
        }
        if (l < 0) return l;
    }
    return k;
}

// A client handle of this process in multi-user mode.
int16_t multi_client() {
    const int16_t h = ZRINIT();
    if (h >= 0 && ZRMUSER('y', h) != ZR_OK) return -1;
    return h;
}

// ---- the lock table ----

// What client h gets for a range of its data file k: 1 when it was free (the
// lock is given back at once), else the refusal.
int16_t probe(int16_t h, int16_t k, int32_t pos, int32_t off) {
    const int16_t fd = __zr[h][k].fdata;
    const int16_t r = _ZRLOCK(fd, 1, k, kData, pos, off, h);
    if (r == 1) {
        const int16_t u = _ZRLOCK(fd, 0, k, kData, pos, off, h);
        if (u != 0) return u;
    }
    return r;
}

// Probes every byte of [from, to) and expects exactly those inside `locked` refused.
void expect_locked_bytes(int16_t h, int16_t k, Range locked, int32_t from, int32_t to) {
    for (int32_t b = from; b < to; ++b) {
        const bool in = locked.first <= b && b < locked.first + locked.second;
        EXPECT_EQ(probe(h, k, b, 1), in ? ZR_LOCKED : 1) << "byte " << b;
    }
}

int32_t numrec_of(int16_t h, int16_t k) {
    int32_t n = -1;
    EXPECT_EQ(ZRSTATD(k, &n, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    return n;
}

// ---- one client's calls, run here or in another program ----

enum class Call : int32_t {
    add, getfd, statd, getfi, lockd, unlockd, locki, unlocki, lockdr, ulckdr, table_empty, reuse_on, deld,
    read_index, unread_index, read_header, unread_header, update, purge, stop
};

// The read locks a program holds while it reads: the whole index file (a
// lookup's descent), the data file's header counters (a cursor call's test).
int16_t read_lock(int16_t h, int16_t k, bool index, int16_t lk) {
    return index ? zr::lock_range(zr::index_file(h, k, 0)->findex, lk, k, 0, 0, zr::kWholeFile, zr::LockKind::read, h)
                 : zr::lock_range(__zr[h][k].fdata, lk, k, zr::kDataFileLockNo, zr::kHeaderPos, zr::kHeaderLen,
                                  zr::LockKind::read, h);
}

int16_t run_call(int16_t h, int16_t k, Call c, int32_t arg) {
    Rec r{};
    int16_t del;
    switch (c) {
    case Call::add: {
        const Rec n = rec_for(arg);
        return ZRADD(k, &n, kRecSize, 'n', h);
    }
    case Call::getfd: return ZRGETFD(k, &r, &del, h);
    case Call::statd: return ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, h);
    case Call::getfi: return ZRGETFI(k, 0, 0, &r, &del, h);
    case Call::lockd: return ZRLOCKD(k, h);
    case Call::unlockd: return ZRULOCKD(k, h);
    case Call::locki: return ZRLOCKI(k, static_cast<int16_t>(arg), h);
    case Call::unlocki: return ZRULOCKI(k, static_cast<int16_t>(arg), h);
    case Call::lockdr: return ZRLOCKDR(k, arg, h);
    case Call::ulckdr: return ZRULCKDR(k, arg, h);
    case Call::table_empty: return table_empty(h) ? 1 : 0;
    case Call::reuse_on: ZRDELOW('y', h); return 0;
    case Call::deld: return ZRDELD(k, arg, h);
    case Call::update: { // record arg in place: its writer becomes 7
        Rec n{};
        int16_t s = ZRGETD(k, arg, &n, &del, h);
        if (s != 0) return s;
        n.writer = 7;
        Rec old{};
        return ZRUPD(k, arg, &n, kRecSize, &del, &old, 0, h);
    }
    case Call::purge: {
        Rec work{};
        int32_t removed = 0;
        const int16_t s = ZRPURGE(k, &work, &removed, h);
        return s != 0 ? s : static_cast<int16_t>(removed);
    }
    case Call::read_index: return read_lock(h, k, true, 1);
    case Call::unread_index: return read_lock(h, k, true, 0);
    case Call::read_header: return read_lock(h, k, false, 1);
    case Call::unread_header: return read_lock(h, k, false, 0);
    case Call::stop: return 0;
    }
    return kNoAnswer;
}

using Caller = std::function<int16_t(Call, int32_t)>;

Caller local(int16_t h, int16_t k) {
    return [h, k](Call c, int32_t arg) { return run_call(h, k, c, arg); };
}

// Another program on the files: it opens the data file and the named index
// files with a multi-user client of its own, then makes the calls the test
// sends, one at a time, answering each with its status.
class Remote {
public:
    explicit Remote(std::vector<std::string> indexes)
        : child_([indexes](ChildProcess& io) -> int {
              std::mt19937 rng(static_cast<unsigned>(::getpid()));
              const int16_t h = multi_client();
              const int16_t k = h < 0 ? int16_t{-1} : open_retrying(h, indexes, rng);
              if (!io.send_value(k) || k < 0) return 2;
              struct {
                  Call c;
                  int32_t arg;
              } m;
              while (io.receive(&m, sizeof m)) {
                  if (!io.send_value(run_call(h, k, m.c, m.arg))) return 3;
                  if (m.c == Call::stop) return ZRCLOSED(k, h) == ZR_OK ? 0 : 4;
              }
              return 5; // the test went away without stopping us
          }) {
        opened_ = child_.receive_value<int16_t>(kNoAnswer);
    }

    // The data slot the other program got, or its failure.
    int16_t opened() const { return opened_; }

    int16_t call(Call c, int32_t arg = 0) {
        const struct {
            Call c;
            int32_t arg;
        } m{c, arg};
        return child_.ask(m, kNoAnswer);
    }
    Caller caller() {
        return [this](Call c, int32_t arg) { return call(c, arg); };
    }

    // Stops the other program; how it ended.
    zrtest::Ending finish() {
        call(Call::stop);
        return child_.reap();
    }

private:
    ChildProcess child_;
    int16_t opened_ = kNoAnswer;
};

// ---- fixtures ----

class MultiUserTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h = multi_client();
        ASSERT_GE(h, 0);
    }

    void add(int32_t id, int16_t client = -1) {
        const Rec r = rec_for(id);
        ASSERT_EQ(ZRADD(k, &r, kRecSize, 'n', client < 0 ? h : client), ZR_OK) << id;
    }

    // A second handle of this process, in multi-user mode, with the data file
    // and its id index open.
    static void open_second(int16_t* h2, int16_t* k2) {
        ASSERT_GE(*h2 = multi_client(), 0);
        ASSERT_EQ(*k2 = ZROPEND(kDataName, *h2), 0);
        char ret[1] = {'y'};
        ASSERT_EQ(ZROPENI(*k2, kIdIndex, ret, *h2), 0);
    }

    int16_t h = -1;
    int16_t k = -1;
};

// =====================================================================
// Eight programs adding at once
// =====================================================================

TEST_F(MultiUserTest, EightProgramsAddingAtOnceLoseNothing) {
    constexpr int kWriters = 8;
    constexpr int kPerWriter = 2000;
    constexpr int kTotal = kWriters * kPerWriter;
    ASSERT_EQ(k = create_files(h, true), 0);
    ASSERT_EQ(ZRCLOSED(k, h), ZR_OK);

    // Writer w adds ids w, w + 8, w + 16, ... scattered over the key space; the
    // even writers allow duplicates.
    auto id_of = [](int w, int seq) { return static_cast<int32_t>(mix(static_cast<uint32_t>(seq * kWriters + w))); };

    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<ChildProcess>([w, id_of](ChildProcess& io) -> int {
            std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(w));
            const int16_t hh = multi_client();
            const int16_t kk = hh < 0 ? int16_t{-1} : open_retrying(hh, {kIdIndex, kNameIndex}, rng);
            if (!io.send_value(kk) || kk < 0) return 2;
            if (!io.await_go()) return 3;
            AddStats st;
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(120 * zrtest::slowness());
            for (int seq = 0; seq < kPerWriter && st.status == 0; ++seq) {
                st.status = add_retrying(kk, rec_for(id_of(w, seq), w, seq), hh, rng, st, w % 2 ? 'n' : 'y');
                if (st.status == 0) ++st.done;
                if (std::chrono::steady_clock::now() > deadline) st.status = kNoAnswer;
            }
            io.send_value(st);
            if (ZRCLOSED(kk, hh) != ZR_OK) return 4;
            return st.status == 0 ? 0 : 5;
        }));
    }
    // Every writer is told to go, whatever the others answered: none is left waiting.
    const std::vector<int16_t> slots = zrtest::gather_then_go(writers, kNoAnswer);
    int64_t attempts = 0, refusals = 0;
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE(testing::Message() << "writer " << w);
        EXPECT_EQ(slots[w], 0);
        const AddStats st = writers[w]->receive_value<AddStats>(AddStats{0, 0, 0, kNoAnswer});
        EXPECT_EQ(st.status, 0);
        EXPECT_EQ(st.done, kPerWriter);
        attempts += st.attempts;
        refusals += st.refusals;
        EXPECT_EQ(writers[w]->reap(), 0);
    }
    RecordProperty("add_attempts", std::to_string(attempts));
    RecordProperty("lock_refusals", std::to_string(refusals));

    // What every index should hold, in order.
    std::vector<Rec> expected;
    for (int w = 0; w < kWriters; ++w)
        for (int seq = 0; seq < kPerWriter; ++seq) expected.push_back(rec_for(id_of(w, seq), w, seq));
    std::vector<int32_t> ids;
    std::vector<std::string> names;
    for (const Rec& r : expected) {
        ids.push_back(r.id);
        names.push_back(name_of(r));
    }
    std::sort(ids.begin(), ids.end());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "the ids are distinct";

    // A fresh handle sees every record once, through both indexes, in order.
    const int16_t f = ZRINIT();
    ASSERT_GE(f, 0);
    const int16_t fk = ZROPEND(kDataName, f);
    ASSERT_GE(fk, 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(fk, kIdIndex, ret, f), 0);
    ret[0] = 'y';
    ASSERT_EQ(ZROPENI(fk, kNameIndex, ret, f), 1);
    EXPECT_EQ(numrec_of(f, fk), kTotal);
    EXPECT_EQ(static_cast<int64_t>(read_file(kDataName).size()), layout::kFieldTable + int64_t{kTotal} * kSlot);

    Rec r{};
    int16_t del = -1;
    std::vector<int32_t> walked_ids;
    int16_t s = ZRGETFI(fk, 0, 0, &r, &del, f);
    for (int n = 0; s == 0 && n <= kTotal; ++n, s = ZRGETNI(fk, 0, 0, &r, &del, f)) walked_ids.push_back(r.id);
    EXPECT_EQ(s, ZR_END_OF_INDEX);
    EXPECT_EQ(walked_ids, ids);
    std::vector<std::string> walked_names;
    s = ZRGETFI(fk, 1, 0, &r, &del, f);
    for (int n = 0; s == 0 && n <= kTotal; ++n, s = ZRGETNI(fk, 1, 0, &r, &del, f)) walked_names.push_back(name_of(r));
    EXPECT_EQ(s, ZR_END_OF_INDEX);
    EXPECT_EQ(walked_names, names);

    int missing = 0;
    for (const Rec& want : expected) {
        Rec got{};
        int16_t d = -1;
        const bool by_id = ZRGETI(fk, 0, 0, &want.id, &got, &d, f) == ZR_OK && same(got, want) && d == 0;
        const bool by_name = ZRGETI(fk, 1, 0, want.name, &got, &d, f) == ZR_OK && same(got, want) && d == 0;
        if ((!by_id || !by_name) && ++missing <= 5) {
            ADD_FAILURE() << "writer " << want.writer << " seq " << want.seq << " by id " << by_id << " by name "
                          << by_name;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(ZRCLOSED(fk, f), ZR_OK);

    // Both trees are sound, their nodes fill their files exactly, and every
    // entry points at the record that carries its key.
    const std::vector<uint8_t> data = read_file(kDataName);
    const struct {
        const char* file;
        size_t key_at, key_len;
    } trees[] = {{kIdIndex, 0, 4}, {kNameIndex, 4, 8}};
    for (const auto& [file, key_at, key_len] : trees) {
        SCOPED_TRACE(file);
        std::string error;
        const std::vector<zrtest::TreeReport> reports = zrtest::check_index_file(file, {}, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].ok) << reports[0].error;
        ASSERT_EQ(reports[0].entries.size(), static_cast<size_t>(kTotal));
        int wrong = 0;
        for (size_t i = 0; i < reports[0].entries.size(); ++i) {
            const zrtest::IndexEntry& e = reports[0].entries[i];
            const bool in_file = e.loc >= layout::kFieldTable && (e.loc - layout::kFieldTable) % kSlot == 0 && size_t(e.loc) + kSlot <= data.size();
            bool ok = in_file && e.key.size() == key_len &&
                      std::memcmp(&data[size_t(e.loc) + layout::kPrefix + key_at], e.key.data(), key_len) == 0;
            if (key_len == 4) ok = ok && zrtest::get_le32(e.key.data()) == ids[i];
            else ok = ok && std::string(e.key.begin(), e.key.end()) == names[i];
            if (!ok && ++wrong <= 5) ADD_FAILURE() << "entry " << i << " at " << e.loc;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(MultiUserTest, ProgramsRacingForTheSameKeysAddEachOnce) {
    constexpr int kRacers = 4;
    constexpr int32_t kKeys = 300;
    ASSERT_EQ(k = create_files(h, true), 0);
    ASSERT_EQ(ZRCLOSED(k, h), ZR_OK);
    struct Result {
        int32_t added = 0, duplicates = 0, other = 0;
        int16_t last_other = 0;
    };
    // Each racer tries every key, all in the same order and trying again at
    // once when refused, so that they meet on the same key as often as can be.
    std::vector<std::unique_ptr<ChildProcess>> racers;
    for (int w = 0; w < kRacers; ++w) {
        racers.push_back(std::make_unique<ChildProcess>([w](ChildProcess& io) -> int {
            std::mt19937 rng(static_cast<unsigned>(w) * 31u + 7u); // for the opening only
            const int16_t hh = multi_client();
            const int16_t kk = hh < 0 ? int16_t{-1} : open_retrying(hh, {kIdIndex, kNameIndex}, rng);
            if (!io.send_value(kk) || kk < 0) return 2;
            if (!io.await_go()) return 3;
            Result res;
            AddStats st;
            for (int32_t i = 0; i < kKeys; ++i) {
                const int32_t id = static_cast<int32_t>(mix(static_cast<uint32_t>(i)) % 1000000);
                const int16_t s = add_retrying(kk, rec_for(id, w, i), hh, rng, st, 'n', false);
                if (s == ZR_OK) ++res.added;
                else if (s == ZR_DUPLICATE_KEY) ++res.duplicates;
                else {
                    ++res.other;
                    res.last_other = s;
                }
            }
            io.send_value(res);
            return ZRCLOSED(kk, hh) == ZR_OK ? 0 : 4;
        }));
    }
    const std::vector<int16_t> slots = zrtest::gather_then_go(racers, kNoAnswer);
    int32_t added = 0;
    for (int w = 0; w < kRacers; ++w) {
        SCOPED_TRACE(testing::Message() << "racer " << w);
        EXPECT_EQ(slots[w], 0);
        const Result res = racers[w]->receive_value<Result>(Result{0, 0, -1, kNoAnswer});
        EXPECT_EQ(res.other, 0) << "last status " << res.last_other;
        EXPECT_EQ(res.added + res.duplicates, kKeys);
        added += res.added;
        EXPECT_EQ(racers[w]->reap(), 0);
    }
    EXPECT_EQ(added, kKeys) << "every key added exactly once";

    const int16_t f = ZRINIT();
    ASSERT_GE(f, 0);
    const int16_t fk = ZROPEND(kDataName, f);
    ASSERT_GE(fk, 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(fk, kIdIndex, ret, f), 0);
    EXPECT_EQ(numrec_of(f, fk), kKeys);
    std::vector<int32_t> want, got;
    for (int32_t i = 0; i < kKeys; ++i) want.push_back(static_cast<int32_t>(mix(static_cast<uint32_t>(i)) % 1000000));
    std::sort(want.begin(), want.end());
    ASSERT_EQ(std::adjacent_find(want.begin(), want.end()), want.end()) << "the keys are distinct";
    Rec r{};
    int16_t del;
    int16_t s = ZRGETFI(fk, 0, 0, &r, &del, f);
    for (; s == 0 && got.size() <= want.size(); s = ZRGETNI(fk, 0, 0, &r, &del, f)) got.push_back(r.id);
    EXPECT_EQ(s, ZR_END_OF_INDEX);
    EXPECT_EQ(got, want);
    for (const char* file : {kIdIndex, kNameIndex}) {
        std::string error;
        const auto reports = zrtest::check_index_file(file, {}, &error);
        EXPECT_EQ(error, "") << file;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].ok) << file << ": " << reports[0].error;
        EXPECT_EQ(reports[0].entries.size(), static_cast<size_t>(kKeys)) << file;
    }
}

// =====================================================================
// A walk while another program adds
// =====================================================================

TEST_F(MultiUserTest, WalkIsToldOnceOfForeignAddsAndWalksOn) {
    constexpr int32_t kKeys = 200;
    constexpr int32_t kSteps = 40;
    constexpr int32_t kFirstNew = 100000; // behind every key there is
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id = 0; id < kKeys; ++id) add(id);
    Remote adder({kIdIndex});
    ASSERT_EQ(adder.opened(), 0);

    Rec r{};
    int16_t del = -1;
    ASSERT_EQ(ZRGETFI(k, 0, 0, &r, &del, h), ZR_OK);
    ASSERT_EQ(r.id, 0);
    int32_t next_new = kFirstNew;
    for (int32_t step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // None, one, two or three adds of the other program before the step.
        const int adds = step % 4;
        for (int i = 0; i < adds; ++i) ASSERT_EQ(adder.call(Call::add, next_new++), ZR_OK);
        int16_t s = ZRGETNI(k, 0, 0, &r, &del, h);
        if (adds > 0) {
            EXPECT_EQ(s, ZR_RECORD_COUNT_CHANGED);
            EXPECT_TRUE(table_empty(h));
            EXPECT_EQ(r.id, step - 1) << "nothing was read";
            // Nothing of the walker stays locked at the system either.
            EXPECT_EQ(adder.call(Call::lockd), 1);
            EXPECT_EQ(adder.call(Call::locki, 0), 1);
            EXPECT_EQ(adder.call(Call::unlocki, 0), 0);
            EXPECT_EQ(adder.call(Call::unlockd), 0);
            s = ZRGETNI(k, 0, 0, &r, &del, h);
        }
        ASSERT_EQ(s, ZR_OK);
        EXPECT_EQ(r.id, step);
        EXPECT_EQ(del, 0);
        EXPECT_TRUE(table_empty(h));
    }
    EXPECT_EQ(adder.finish(), 0);

    // The rest of the walk: the old keys, then the other program's.
    std::vector<int32_t> want, got;
    for (int32_t id = kSteps + 1; id < kKeys; ++id) want.push_back(id);
    for (int32_t id = kFirstNew; id < next_new; ++id) want.push_back(id);
    int16_t s;
    while ((s = ZRGETNI(k, 0, 0, &r, &del, h)) == ZR_OK && got.size() <= want.size()) got.push_back(r.id);
    EXPECT_EQ(s, ZR_END_OF_INDEX);
    EXPECT_EQ(r.id, next_new - 1) << "the last record again";
    EXPECT_EQ(got, want);
    EXPECT_TRUE(table_empty(h));
}

// =====================================================================
// Key-order calls paused beside another program's adds
// =====================================================================

// The other program's adds, made while this program stands at a pause point
// inside one of its calls: the status of each as it was made there.
struct AddsInThePause {
    Remote* other = nullptr;
    std::vector<int32_t> ids;
    std::vector<int16_t> during;
};

void add_in_the_pause(void* context) {
    auto* p = static_cast<AddsInThePause*>(context);
    for (int32_t id : p->ids) p->during.push_back(p->other->call(Call::add, id));
}

// The adds refused in the pause, made again: false when one still fails.
bool add_the_refused(AddsInThePause& p) {
    bool all = true;
    for (size_t i = 0; i < p.during.size(); ++i) {
        if (p.during[i] != ZR_LOCKED) continue;
        p.during[i] = p.other->call(Call::add, p.ids[i]);
        all = all && p.during[i] == ZR_OK;
    }
    return all;
}

// What one call answered: its status, the record's id and its delete mark.
struct Answer {
    int16_t status;
    int32_t id;
    int16_t deleted;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Answer& a) {
    return o << "{" << a.status << ", id " << a.id << (a.deleted ? " deleted}" : "}");
}

constexpr int32_t kKey4 = 4, kKey3 = 3;

// Every call that answers a record in key order, and a record read by number,
// each paused where it has found its entry (or read the root, or a record's
// prefix) while the other program adds. The other program's adds of a
// deleted record's place write the new record there, then take the deleted
// record's entry out and put the new one in; an add behind a full leaf
// splits it, the left half staying where the leaf was. What the call answers
// must be what the files held before those adds or after them, never a mix:
// while the call holds what the adds need, they are refused (or, for a held
// record, append instead) and are made again once it returns.
TEST_F(MultiUserTest, KeyOrderCallsAnswerOneStateOfTheFiles) {
    using Answers = std::vector<Answer>;
    struct Row {
        const char* name;
        std::vector<int32_t> ids;        // added here, in this order: record n is ids[n - 1]
        int32_t deleted_by_other;        // a record the other program deletes first (0: none)
        std::vector<int32_t> added;      // the other program's adds in the pause
        zr::os::Pause at;
        std::function<Answers(int16_t, int16_t, AddsInThePause&)> call;
        std::vector<Answers> allowed;    // before the adds, after them
    };
    auto ids_from = [](int32_t first, int32_t last, int32_t step = 1) {
        std::vector<int32_t> v;
        for (int32_t id = first; id <= last; id += step) v.push_back(id);
        return v;
    };
    // A call that answers one record: its answer.
    using OneCall = int16_t (*)(int16_t k, int16_t h, Rec* r, int16_t* del);
    auto one = [](OneCall c) {
        return [c](int16_t k, int16_t h, AddsInThePause&) {
            Rec r{};
            int16_t del = 0;
            const int16_t s = c(k, h, &r, &del);
            return Answers{{s, s >= 0 ? r.id : 0, del}};
        };
    };
    // A walk from the first key to the end: every record it answers. Adds
    // refused in the pause are made once the walk has its first key.
    auto walk = [](int16_t k, int16_t h, AddsInThePause& pause) {
        Answers got;
        Rec r{};
        int16_t del = 0;
        int16_t s = ZRGETFI(k, 0, 0, &r, &del, h);
        if (!add_the_refused(pause)) return got;
        for (int i = 0; s == ZR_OK && i < 64; ++i) {
            got.push_back({s, r.id, del});
            s = ZRGETNI(k, 0, 0, &r, &del, h);
        }
        got.push_back({s, 0, 0});
        return got;
    };
    auto live = [](std::vector<int32_t> ids, Answers tail) {
        Answers a;
        for (int32_t id : ids) a.push_back({ZR_OK, id, 0});
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    const Answer end{ZR_END_OF_INDEX, 0, 0};
    const Row rows[] = {
        {"ZRGETFI then ZRGETNI", ids_from(4, 12), 1, {100}, zr::os::Pause::entry_found, walk,
         {[&] {
              // The deleted record 4 first, then its place's new record in
              // its own key's place.
              Answers a{{ZR_OK, 4, 1}};
              Answers rest = live(ids_from(5, 12), {{ZR_OK, 100, 0}, end});
              a.insert(a.end(), rest.begin(), rest.end());
              return a;
          }()}},
        {"ZRGETLI", ids_from(10, 200, 10), 0, ids_from(191, 199), zr::os::Pause::root_read,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETLI(k, 0, 0, r, del, h); }),
         {{{ZR_OK, 200, 0}}}},
        {"ZRGETI", ids_from(4, 12), 1, {100}, zr::os::Pause::entry_found,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETI(k, 0, 0, &kKey4, r, del, h); }),
         {{{ZR_OK, 4, 1}}, {{ZR_KEY_NOT_FOUND, 0, 0}}}},
        {"ZRGETIP", ids_from(4, 12), 1, {100}, zr::os::Pause::entry_found,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETIP(k, 0, 0, &kKey4, 1, 4, r, del, h); }),
         {{{ZR_OK, 4, 1}}, {{ZR_PARTIAL_NOT_FOUND, 0, 0}}}},
        {"ZRGETIPP", ids_from(4, 12), 1, {100}, zr::os::Pause::entry_found,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETIPP(k, 0, 0, &kKey4, 1, 4, r, del, h); }),
         {{{ZR_OK, 4, 1}}, {{ZR_PARTIAL_FIRST, 5, 0}}}},
        {"ZRGETIPP below every key", ids_from(4, 12), 1, {100}, zr::os::Pause::entry_found,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETIPP(k, 0, 0, &kKey3, 1, 4, r, del, h); }),
         {{{ZR_PARTIAL_FIRST, 4, 1}}, {{ZR_PARTIAL_FIRST, 5, 0}}}},
        {"ZRGETD, prefix and data", ids_from(4, 12), 1, {100}, zr::os::Pause::prefix_read,
         one([](int16_t k, int16_t h, Rec* r, int16_t* del) { return ZRGETD(k, 1, r, del, h); }),
         {{{ZR_OK, 4, 1}}, {{ZR_OK, 100, 0}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(kDataName);
        std::remove(kIdIndex);
        ASSERT_EQ(k = create_files(h, false), 0);
        for (int32_t id : row.ids) add(id);
        Remote other({kIdIndex});
        ASSERT_EQ(other.opened(), 0);
        ASSERT_EQ(other.call(Call::reuse_on), 0);
        if (row.deleted_by_other) {
            ASSERT_EQ(other.call(Call::deld, row.deleted_by_other), ZR_OK);
        }

        AddsInThePause pause{&other, row.added, {}};
        zr::os::pause_set(row.at, 1, add_in_the_pause, &pause);
        const Answers got = row.call(k, h, pause);
        zr::os::pause_clear();
        EXPECT_EQ(pause.during.size(), row.added.size()) << "the pause was passed";
        EXPECT_TRUE(std::find(row.allowed.begin(), row.allowed.end(), got) != row.allowed.end())
            << "answered " << testing::PrintToString(got);
        EXPECT_TRUE(table_empty(h));
        // The adds refused in the pause go through now.
        EXPECT_TRUE(add_the_refused(pause));
        EXPECT_EQ(pause.during, std::vector<int16_t>(row.added.size(), ZR_OK));
        EXPECT_EQ(other.finish(), 0);
        EXPECT_EQ(ZRCLOSED(k, h), ZR_OK);
        if (HasFatalFailure()) return;
    }
}

// =====================================================================
// Explicit locks against another program and another handle
// =====================================================================

// What a client gets from each of these calls while another holds a lock. A
// lock it gets is given back at once.
struct Probe {
    const char* name;
    Call call;
    int32_t arg;
    Call undo; // for a call that took a lock
};
const Probe kProbes[] = {
    {"ZRADD", Call::add, 0, Call::stop},          {"ZRGETFD", Call::getfd, 0, Call::stop},
    {"ZRSTATD", Call::statd, 0, Call::stop},      {"ZRGETFI", Call::getfi, 0, Call::stop},
    {"ZRLOCKD", Call::lockd, 0, Call::unlockd},   {"ZRLOCKI", Call::locki, 0, Call::unlocki},
    {"ZRLOCKDR 1", Call::lockdr, 1, Call::ulckdr}, {"ZRLOCKDR 2", Call::lockdr, 2, Call::ulckdr},
    {"ZRLOCKDR 3", Call::lockdr, 3, Call::ulckdr},
};
constexpr size_t kProbeCount = std::size(kProbes);
using Answers = std::array<int16_t, kProbeCount>;
constexpr int16_t L = ZR_LOCKED;
// With nothing held by anyone else.
constexpr Answers kFree = {0, 0, 0, 0, 1, 1, 0, 0, 0};

struct ForeignLock {
    const char* name;
    Call lock, unlock;
    int32_t arg;
    int16_t locked; // what the lock call returns
    Answers refused;
};
const ForeignLock kForeignLocks[] = {
    // The whole data file: everything that touches it, the header above all.
    {"ZRLOCKD", Call::lockd, Call::unlockd, 0, 1, {L, L, L, L, L, 1, L, L, L}},
    // The whole index file: the add and the index reads, nothing of the data file.
    {"ZRLOCKI", Call::locki, Call::unlocki, 0, 1, {L, 0, 0, L, 1, L, 0, 0, 0}},
    // Record 2: its own lock and the whole file, not its neighbours.
    {"ZRLOCKDR 2", Call::lockdr, Call::ulckdr, 2, 0, {0, 0, 0, 0, L, 1, 0, L, 0}},
    // A program reading: what only reads goes on beside it, what writes waits.
    {"reading the index file", Call::read_index, Call::unread_index, 0, 1, {L, 0, 0, 0, 1, L, 0, 0, 0}},
    {"reading the header counters", Call::read_header, Call::unread_header, 0, 1, {L, 0, 0, 0, L, 1, 0, 0, 0}},
};

// Runs every probe through client h (of this process, so that its table can be
// looked at); ids for the adds come from next_id.
Answers run_probes(int16_t h, int16_t k, int32_t& next_id) {
    Answers a{};
    for (size_t i = 0; i < kProbeCount; ++i) {
        const Probe& p = kProbes[i];
        const int32_t cur = __zr[h][k].currec;
        a[i] = run_call(h, k, p.call, p.call == Call::add ? next_id++ : p.arg);
        if (a[i] == ZR_LOCKED && p.call == Call::lockdr) {
            EXPECT_EQ(__zr[h][k].currec, cur) << p.name << ": a refused lock moves no cursor";
        }
        if (a[i] >= 0 && p.undo != Call::stop) {
            EXPECT_EQ(run_call(h, k, p.undo, p.arg), 0) << p.name;
        }
        EXPECT_TRUE(table_empty(h)) << p.name;
    }
    return a;
}

std::string describe(const Answers& a) {
    std::string s;
    for (size_t i = 0; i < kProbeCount; ++i) s += std::string(kProbes[i].name) + "=" + std::to_string(a[i]) + " ";
    return s;
}

// The holder takes each kind of lock; client h probes while it is held and
// after it is given back. Records 1 to 3 are there.
void check_foreign_locks(int16_t h, int16_t k, const Caller& holder) {
    int32_t next_id = 1000;
    for (const ForeignLock& fl : kForeignLocks) {
        SCOPED_TRACE(fl.name);
        ASSERT_EQ(holder(fl.lock, fl.arg), fl.locked);
        const std::vector<uint8_t> data = read_file(kDataName);
        const std::vector<uint8_t> index = read_file(kIdIndex);
        const Answers got = run_probes(h, k, next_id);
        EXPECT_EQ(got, fl.refused) << describe(got);
        if (got[0] == ZR_LOCKED) {
            EXPECT_EQ(read_file(kDataName), data) << "a refused add writes nothing";
            EXPECT_EQ(read_file(kIdIndex), index) << "a refused add writes nothing";
        }
        // The holder works under its own lock.
        EXPECT_EQ(holder(Call::add, next_id++), ZR_OK);
        EXPECT_EQ(holder(Call::getfd, 0), ZR_OK);
        EXPECT_EQ(holder(fl.unlock, fl.arg), 0);
        EXPECT_EQ(holder(Call::table_empty, 0), 1);
        const Answers after = run_probes(h, k, next_id);
        EXPECT_EQ(after, kFree) << describe(after);
    }
    // A second unlock finds nothing to release.
    EXPECT_EQ(holder(Call::unlockd, 0), ZR_UNLOCK_NOT_HELD);
}

TEST_F(MultiUserTest, ExplicitLocksOfAnotherProgram) {
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id : {10, 20, 30}) add(id);
    Remote other({kIdIndex});
    ASSERT_EQ(other.opened(), 0);
    check_foreign_locks(h, k, other.caller());
    EXPECT_EQ(other.finish(), 0);
}

TEST_F(MultiUserTest, ExplicitLocksOfAnotherHandleOfThisProcess) {
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id : {10, 20, 30}) add(id);
    int16_t h2 = -1, k2 = -1;
    ASSERT_NO_FATAL_FAILURE(open_second(&h2, &k2));
    check_foreign_locks(h, k, local(h2, k2));
    EXPECT_TRUE(table_empty(h2));
}

// The calls by key test that the entry they find names its record; the one
// another handle added after this one last read the header counters is such
// a record, for each of them.
TEST_F(MultiUserTest, CallsByKeyFindWhatAnotherHandleAddedSince) {
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id : {10, 20}) add(id);
    int16_t h2 = -1, k2 = -1;
    ASSERT_NO_FATAL_FAILURE(open_second(&h2, &k2));
    const struct {
        const char* name;
        std::function<int16_t(const int32_t* key)> call;
        int16_t answer;
    } calls[] = {
        {"ZRGETI", [&](const int32_t* key) { Rec r{}; int16_t del = 0; return ZRGETI(k2, 0, 0, key, &r, &del, h2); }, 0},
        {"ZRUPI", [&](const int32_t* key) {
             Rec r = rec_for(*key);
             r.seq = 7; // no key field
             return ZRUPI(k2, 0, 0, key, &r, kRecSize, nullptr, nullptr, 0, h2);
         }, 0},
        {"ZRDELI", [&](const int32_t* key) { return ZRDELI(k2, 0, 0, key, h2); }, 0},
        {"ZRUNDELI", [&](const int32_t* key) { return ZRUNDELI(k2, 0, 0, key, h2); }, 0},
    };
    int32_t id = 30;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        add(id);
        // ZRUNDELI undeletes what ZRDELI deleted just before.
        const int32_t key = std::string_view(c.name) == "ZRUNDELI" ? id - 1 : id;
        int16_t s = c.call(&key);
        if (s == ZR_RECORD_COUNT_CHANGED) s = c.call(&key); // told once, as a cursor call is
        EXPECT_EQ(s, c.answer);
        ++id;
    }
}

// =====================================================================
// A program killed in the middle of its adds
// =====================================================================

TEST_F(MultiUserTest, ProgramKilledInTheMiddleOfAnAddLeavesNoLock) {
    ASSERT_EQ(k = create_files(h, true), 0);
    constexpr int32_t kVictim = 7, kSurvivor = 1, kPerPhase = 200;

    // The victim adds until it is killed (or has added a great many).
    ChildProcess victim([](ChildProcess& io) -> int {
        std::mt19937 rng(static_cast<unsigned>(::getpid()));
        const int16_t hh = multi_client();
        const int16_t kk = hh < 0 ? int16_t{-1} : open_retrying(hh, {kIdIndex, kNameIndex}, rng);
        if (!io.send_value<int32_t>(kk < 0 ? kk : static_cast<int32_t>(::getpid())) || kk < 0) return 2;
        AddStats st;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(60 * zrtest::slowness());
        for (int32_t seq = 0; seq < 200000 && std::chrono::steady_clock::now() < deadline; ++seq) {
            const int16_t s = add_retrying(kk, rec_for(kVictim * 1000000 + seq, kVictim, seq), hh, rng, st);
            if (s != ZR_OK) {
                std::fprintf(stderr, "victim: add %d answered %d (%s)\n", static_cast<int>(seq), s, zr_status_text(s));
                return 3;
            }
            if (seq == 50) io.send_value(seq);
        }
        std::fprintf(stderr, "victim: added until its time ran out\n");
        return 4;
    });
    ASSERT_TRUE(victim.started()); // a failure from here on kills it
    ASSERT_GT(victim.receive_value<int32_t>(-1), 0);
    ASSERT_EQ(victim.receive_value<int32_t>(-1), 50);

    // Another program adds at the same time, then waits.
    ChildProcess survivor([](ChildProcess& io) -> int {
        std::mt19937 rng(static_cast<unsigned>(::getpid()));
        const int16_t hh = multi_client();
        const int16_t kk = hh < 0 ? int16_t{-1} : open_retrying(hh, {kIdIndex, kNameIndex}, rng);
        if (!io.send_value(kk) || kk < 0) return 2;
        for (int phase = 0; phase < 2; ++phase) {
            if (!io.await_go()) return 3;
            AddStats st;
            for (int32_t i = 0; i < kPerPhase && st.status == 0; ++i) {
                const int32_t seq = phase * kPerPhase + i;
                st.status = add_retrying(kk, rec_for(kSurvivor * 1000000 + seq, kSurvivor, seq), hh, rng, st);
                if (st.status == 0) ++st.done;
            }
            if (!io.send_value(st)) return 4;
        }
        return ZRCLOSED(kk, hh) == ZR_OK ? 0 : 5;
    });
    ASSERT_EQ(survivor.receive_value<int16_t>(kNoAnswer), 0);
    ASSERT_TRUE(survivor.go());
    const AddStats first = survivor.receive_value<AddStats>(AddStats{0, 0, 0, kNoAnswer});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.done, kPerPhase);

    // Stop the victim until it is caught holding the index files of an add, then kill it.
    std::mt19937 rng(12345);
    bool caught = false, alive = true;
    int stops = 0;
    for (; stops < 500 && !caught && alive; ++stops) {
        bool ended = false;
        ASSERT_TRUE(victim.pause(&ended));
        if (ended) {
            alive = false; // it ended on its own: it was reaped here
            break;
        }
        const int16_t r = ZRLOCKI(k, 0, h);
        if (r == ZR_LOCKED) {
            caught = true;
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(ZRULOCKI(k, 0, h), 0);
            ASSERT_TRUE(victim.resume());
            pause_briefly(rng);
        }
    }
    RecordProperty("stops", std::to_string(stops));
    ASSERT_TRUE(alive) << "the victim ended before it was killed";
    ASSERT_TRUE(caught) << "the victim was never caught inside an add";
    ASSERT_TRUE(victim.kill());
    EXPECT_EQ(victim.reap(), 128 + SIGKILL);
    EXPECT_TRUE(table_empty(h));

    // Nothing of it is left locked.
    EXPECT_EQ(ZRLOCKD(k, h), 1);
    EXPECT_EQ(ZRLOCKI(k, 0, h), 1);
    EXPECT_EQ(ZRLOCKI(k, 1, h), 1);
    EXPECT_EQ(ZRULALLD(k, h), 1);
    EXPECT_EQ(ZRULALLI(k, 0, h), 1);
    EXPECT_EQ(ZRULALLI(k, 1, h), 1);
    EXPECT_TRUE(table_empty(h));

    // A kill inside a node split leaves the split half made (nothing written is
    // undone): a branch whose last child field is still -1, so that the keys
    // above its last entry lead nowhere, or a new node that nothing points to
    // yet, whose entries are lost to the index. The first kind makes every later
    // add and lookup of such a key fail; the index files are then rebuilt, as a
    // program that finds them damaged would do: with one of the victim's records
    // deleted, a purge rebuilds both in place while the other program keeps them open.
    zrtest::CheckOptions routable;
    routable.no_removals = false;
    routable.empty_slots = false;
    std::string cut_short;
    for (const char* file : {kIdIndex, kNameIndex}) {
        const zrtest::TreeReport rep = zrtest::check_index(read_file(file), 0, routable);
        if (!rep.ok) cut_short += std::string(file) + ": " + rep.error + "; ";
    }
    RecordProperty("split_cut_short", cut_short.empty() ? "no" : cut_short);
    const bool repaired = !cut_short.empty();
    if (repaired) {
        ASSERT_EQ(ZRDELD(k, 1, h), ZR_OK); // the victim's first record
        Rec buf{};
        int32_t removed = 0;
        ASSERT_EQ(ZRPURGE(k, &buf, &removed, h), ZR_OK);
        EXPECT_EQ(removed, 1);
        EXPECT_TRUE(table_empty(h));
        for (const char* file : {kIdIndex, kNameIndex}) {
            const zrtest::TreeReport rep = zrtest::check_index(read_file(file), 0);
            EXPECT_TRUE(rep.ok) << file << ": " << rep.error;
        }
    }

    // The others go on, and no add of theirs is refused any more.
    ASSERT_TRUE(survivor.go());
    const AddStats second = survivor.receive_value<AddStats>(AddStats{0, 0, 0, kNoAnswer});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.done, kPerPhase);
    EXPECT_EQ(second.refusals, 0);
    EXPECT_EQ(survivor.reap(), 0);
    for (int32_t id = 0; id < 20; ++id) add(9000000 + id);

    // Every survivor record is in the data file once; the adds made after the
    // kill are found through both indexes.
    const int16_t f = ZRINIT();
    ASSERT_GE(f, 0);
    // Beside h's files, open in multi-user mode.
    ASSERT_EQ(ZRMUSER('y', f), ZR_OK);
    const int16_t fk = ZROPEND(kDataName, f);
    ASSERT_GE(fk, 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(fk, kIdIndex, ret, f), 0);
    ret[0] = 'y';
    ASSERT_EQ(ZROPENI(fk, kNameIndex, ret, f), 1);
    const int32_t n = numrec_of(f, fk);
    EXPECT_GE(n, 51 + 2 * kPerPhase + 20 - (repaired ? 1 : 0));
    std::set<int32_t> survivor_seqs;
    int victims = 0;
    Rec r{};
    int16_t del;
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(i == 0 ? ZRGETFD(fk, &r, &del, f) : ZRGETND(fk, &r, &del, f), ZR_OK) << i;
        if (r.writer == kSurvivor) {
            EXPECT_TRUE(survivor_seqs.insert(r.seq).second) << "seq " << r.seq << " twice";
        }
        if (r.writer == kVictim) ++victims;
    }
    EXPECT_EQ(survivor_seqs.size(), 2u * kPerPhase);
    EXPECT_GE(victims, repaired ? 50 : 51);
    std::vector<Rec> after;
    for (int32_t seq = kPerPhase; seq < 2 * kPerPhase; ++seq)
        after.push_back(rec_for(kSurvivor * 1000000 + seq, kSurvivor, seq));
    for (int32_t id = 0; id < 20; ++id) after.push_back(rec_for(9000000 + id));
    for (const Rec& want : after) {
        Rec got{};
        EXPECT_EQ(ZRGETI(fk, 0, 0, &want.id, &got, &del, f), ZR_OK) << want.id;
        EXPECT_TRUE(same(got, want)) << want.id;
        EXPECT_EQ(ZRGETI(fk, 1, 0, want.name, &got, &del, f), ZR_OK) << want.id;
        EXPECT_TRUE(same(got, want)) << want.id;
    }
}

// =====================================================================
// Edge cases of the switch and the lock calls
// =====================================================================

// A client back in single-user mode reaches its files through the map again,
// and no further than they reach now: another program may have cut them while
// the client was in multi-user mode.
TEST_F(MultiUserTest, BackInSingleUserModeAFileEndsWhereAnotherProgramCutIt) {
    ASSERT_EQ(k = ZRCRDATA(kDataName, kRecSize, 0, nullptr, h), 0);
    for (int32_t id = 1; id <= 1000; ++id) ASSERT_NO_FATAL_FAILURE(add(id));
    ChildProcess other([](ChildProcess&) -> int {
        const int16_t c = multi_client();
        const int16_t kc = c < 0 ? c : ZROPEND(kDataName, c);
        if (kc < 0) return 2;
        for (int32_t rec = 2; rec <= 1000; ++rec)
            if (ZRDELD(kc, rec, c) != 0) return 3;
        Rec buf;
        int32_t removed = 0;
        if (ZRPURGE(kc, &buf, &removed, c) != 0 || removed != 999) return 4;
        return ZRCLOSED(kc, c) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(other.started());
    ASSERT_EQ(other.reap(), 0);
    int32_t numrec = 0;
    ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
    ASSERT_EQ(numrec, 1);
    ASSERT_EQ(ZRMUSER('n', h), 0);
    // More than a page of records behind the one left: written into the map
    // past the file's end they would be lost, or end the program.
    for (int32_t id = 2000; id < 2200; ++id) ASSERT_NO_FATAL_FAILURE(add(id));
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    ASSERT_EQ(k = ZROPEND(kDataName, h), 0);
    ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
    ASSERT_EQ(numrec, 201);
    for (int32_t rec = 2; rec <= 201; ++rec) {
        Rec got{};
        int16_t del = 1;
        ASSERT_EQ(ZRGETD(k, rec, &got, &del, h), 0) << rec;
        EXPECT_EQ(got.id, 1998 + rec);
        EXPECT_EQ(del, 0);
    }
}

TEST_F(MultiUserTest, SwitchKeepsTableAndLocksOnRefusals) {
    // The system has the sharing support, so no switch is refused with -223.
    ASSERT_EQ(CHECK_SHARE_LOADED(), 255);
    ASSERT_EQ(k = create_files(h, false), 0);
    ASSERT_EQ(ZRLOCKD(k, h), 1);
    _multiev* const table = __zrms[h];
    for (char c : {'y', 'Y', 'x', 'j', '\0'}) {
        SCOPED_TRACE(int{c});
        EXPECT_EQ(ZRMUSER(c, h), c == 'y' || c == 'Y' ? ZR_MULTI_ALREADY_ON : ZR_BAD_MULTI_FLAG);
        EXPECT_EQ(__zrms[h], table);
        EXPECT_EQ(__zrmuser[h], 'y');
        EXPECT_EQ(held(h, k), (std::vector<Range>{{0, kWholeFile}}));
    }
    const int16_t h2 = multi_client();
    ASSERT_EQ(ZROPEND(kDataName, h2), ZR_OPEN_LOCKED) << "the lock is still there";
    EXPECT_EQ(ZRULOCKD(k, h), 0);
    EXPECT_EQ(ZROPEND(kDataName, h2), 0);
}

TEST_F(MultiUserTest, LockCallsOutsideMultiUserMode) {
    ASSERT_EQ(k = create_files(h, false), 0);
    add(1);
    const std::pair<const char*, std::function<int16_t(int16_t)>> calls[] = {
        {"ZRLOCKD", [](int16_t c) { return ZRLOCKD(0, c); }},
        {"ZRULOCKD", [](int16_t c) { return ZRULOCKD(0, c); }},
        {"ZRLOCKI", [](int16_t c) { return ZRLOCKI(0, 0, c); }},
        {"ZRULOCKI", [](int16_t c) { return ZRULOCKI(0, 0, c); }},
        {"ZRLOCKDR", [](int16_t c) { return ZRLOCKDR(0, 1, c); }},
        {"ZRULCKDR", [](int16_t c) { return ZRULCKDR(0, 1, c); }},
        {"ZRULALLD", [](int16_t c) { return ZRULALLD(0, c); }},
        {"ZRULALLI", [](int16_t c) { return ZRULALLI(0, 0, c); }},
        // The mode is tested before the slots.
        {"ZRLOCKD bad slot", [](int16_t c) { return ZRLOCKD(7, c); }},
        {"ZRLOCKI bad index slot", [](int16_t c) { return ZRLOCKI(0, 7, c); }},
        {"ZRLOCKDR closed slot", [](int16_t c) { return ZRLOCKDR(3, 1, c); }},
    };
    const int16_t expected[] = {ZR_LOCKD_NOT_MULTI,   ZR_LOCKD_NOT_MULTI,  ZR_LOCKI_NOT_MULTI, ZR_LOCKI_NOT_MULTI,
                                ZR_LOCKDR_NOT_MULTI,  ZR_LOCKDR_NOT_MULTI, ZR_ULALL_NOT_MULTI, ZR_ULALL_NOT_MULTI,
                                ZR_LOCKD_NOT_MULTI,   ZR_LOCKI_NOT_MULTI,  ZR_LOCKDR_NOT_MULTI};
    // A handle never switched on, and this one switched off: each on files of
    // its own, since a file open in single-user mode is shared with nobody.
    const int16_t single = open_copies_single_user();
    ASSERT_GE(single, 0);
    ASSERT_EQ(ZRMUSER('n', h), ZR_OK);
    for (int16_t c : {single, h}) {
        for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(testing::Message() << "client " << c << " " << calls[i].first);
            const int32_t cur = __zr[c][0].currec;
            EXPECT_EQ(calls[i].second(c), expected[i]);
            EXPECT_EQ(__zr[c][0].currec, cur);
        }
    }
}

TEST_F(MultiUserTest, UnlockAllChecksTheSlotsBeforeTheMode) {
    ASSERT_EQ(k = create_files(h, false), 0);
    const int16_t single = open_copies_single_user();
    ASSERT_GE(single, 0);
    struct Case {
        const char* what;
        int16_t k, l;
        int16_t alld, alli; // ZRULALLD(k), ZRULALLI(k, l)
    } cases[] = {
        {"data slot out of range", 5, 0, ZR_BAD_DATA_NUMBER, ZR_BAD_DATA_NUMBER},
        {"negative data slot", -1, 0, ZR_BAD_DATA_NUMBER, ZR_BAD_DATA_NUMBER},
        {"data slot not open", 2, 0, ZR_DATA_NOT_OPEN, ZR_DATA_NOT_OPEN},
        {"index slot out of range", 0, 5, ZR_ULALL_NOT_MULTI, ZR_BAD_INDEX_FILE_NUMBER},
        {"index slot not open", 0, 3, ZR_ULALL_NOT_MULTI, ZR_INDEX_FILE_NOT_OPEN},
        {"both open", 0, 0, ZR_ULALL_NOT_MULTI, ZR_ULALL_NOT_MULTI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZRULALLD(c.k, single), c.alld);
        EXPECT_EQ(ZRULALLI(c.k, c.l, single), c.alli);
        // In multi-user mode the slot statuses are the same, and nothing held gives 0.
        EXPECT_EQ(ZRULALLD(c.k, h), c.alld == ZR_ULALL_NOT_MULTI ? 0 : c.alld);
        EXPECT_EQ(ZRULALLI(c.k, c.l, h), c.alli == ZR_ULALL_NOT_MULTI ? 0 : c.alli);
    }
}

TEST_F(MultiUserTest, WholeFileLocksTwiceAndUnlocksTwice) {
    ASSERT_EQ(k = create_files(h, false), 0);
    // The data file, then the index file.
    struct Case {
        const char* what;
        std::function<int16_t()> lock, unlock;
        int16_t row;
    } cases[] = {
        {"ZRLOCKD", [&] { return ZRLOCKD(k, h); }, [&] { return ZRULOCKD(k, h); }, kData},
        {"ZRLOCKI", [&] { return ZRLOCKI(k, 0, h); }, [&] { return ZRULOCKI(k, 0, h); }, 0},
    };
    const int16_t h2 = multi_client();
    ASSERT_EQ(ZROPEND(kDataName, h2), 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(0, kIdIndex, ret, h2), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.lock(), 1);
        EXPECT_EQ(c.lock(), 0) << "covered by the first";
        EXPECT_EQ(held(h, k, c.row), (std::vector<Range>{{0, kWholeFile}}));
        EXPECT_EQ(c.row == kData ? ZRLOCKD(0, h2) : ZRLOCKI(0, 0, h2), ZR_LOCKED);
        EXPECT_EQ(c.unlock(), 0);
        EXPECT_TRUE(table_empty(h));
        EXPECT_EQ(c.unlock(), ZR_UNLOCK_NOT_HELD);
        // One unlock gave the file back.
        EXPECT_EQ(c.row == kData ? ZRLOCKD(0, h2) : ZRLOCKI(0, 0, h2), 1);
        EXPECT_EQ(c.row == kData ? ZRULOCKD(0, h2) : ZRULOCKI(0, 0, h2), 0);
    }
}

TEST_F(MultiUserTest, UnlockAllReleasesEveryLockOfOneFile) {
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id = 1; id <= 4; ++id) add(id);
    const int16_t h2 = multi_client();
    ASSERT_EQ(ZROPEND(kDataName, h2), 0);
    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(0, kIdIndex, ret, h2), 0);

    for (int32_t rec : {1, 3, 4}) ASSERT_EQ(ZRLOCKDR(k, rec, h), 0);
    ASSERT_EQ(ZRLOCKI(k, 0, h), 1);
    EXPECT_EQ(held(h, k), (std::vector<Range>{{loc_of(1), kRecSize}, {loc_of(3), kRecSize}, {loc_of(4), kRecSize}}));
    EXPECT_EQ(ZRULALLD(k, h), 3);
    EXPECT_TRUE(held(h, k).empty());
    EXPECT_EQ(held(h, k, 0), (std::vector<Range>{{0, kWholeFile}})) << "the index file keeps its lock";
    EXPECT_EQ(ZRLOCKD(0, h2), 1) << "the records are free at the system";
    EXPECT_EQ(ZRULOCKD(0, h2), 0);
    EXPECT_EQ(ZRULALLD(k, h), 0);
    EXPECT_EQ(ZRULALLI(k, 0, h), 1);
    EXPECT_EQ(ZRULALLI(k, 0, h), 0);
    EXPECT_TRUE(table_empty(h));
    EXPECT_EQ(ZRLOCKI(0, 0, h2), 1);
}

TEST_F(MultiUserTest, RecordLockNeedsARecordAndMovesTheDataCursor) {
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id = 1; id <= 4; ++id) add(id);
    Rec r{};
    int16_t del;
    ASSERT_EQ(ZRGETD(k, 2, &r, &del, h), ZR_OK);
    for (int32_t bad : {0, -1, 5, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ZRLOCKDR(k, bad, h), ZR_LOCKDR_BAD_RECORD);
        EXPECT_EQ(ZRULCKDR(k, bad, h), ZR_LOCKDR_BAD_RECORD);
        EXPECT_EQ(__zr[h][k].currec, 2) << "the cursor stays";
        EXPECT_TRUE(table_empty(h));
    }
    // The lock and the unlock both move the cursor to the record.
    EXPECT_EQ(ZRLOCKDR(k, 3, h), 0);
    EXPECT_EQ(__zr[h][k].currec, 3);
    EXPECT_EQ(__zr[h][k].datapos, loc_of(3));
    ASSERT_EQ(ZRGETCD(k, &r, &del, h), ZR_OK);
    EXPECT_EQ(r.id, 3);
    ASSERT_EQ(ZRGETND(k, &r, &del, h), ZR_OK);
    EXPECT_EQ(r.id, 4);
    EXPECT_EQ(ZRULCKDR(k, 3, h), 0);
    EXPECT_EQ(__zr[h][k].currec, 3);
    ASSERT_EQ(ZRGETCD(k, &r, &del, h), ZR_OK);
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(ZRLOCKDR(k, 1, h), 0);
    EXPECT_EQ(ZRLOCKDR(k, 1, h), 0) << "covered: still 0";
    EXPECT_EQ(held(h, k), (std::vector<Range>{{loc_of(1), kRecSize}}));
    EXPECT_EQ(ZRULCKDR(k, 1, h), 0);
    EXPECT_EQ(__zr[h][k].currec, 1);
    ASSERT_EQ(ZRGETD(k, 4, &r, &del, h), ZR_OK);
    EXPECT_EQ(ZRULCKDR(k, 1, h), ZR_UNLOCK_NOT_HELD);
    EXPECT_EQ(__zr[h][k].currec, 4) << "a failed unlock moves no cursor";

    // The count is read again: a record another handle added can be locked.
    const int16_t h2 = multi_client();
    ASSERT_EQ(ZROPEND(kDataName, h2), 0);
    add(5, h2);
    EXPECT_EQ(__zr[h][k]._dat.numrec, 4);
    EXPECT_EQ(ZRLOCKDR(k, 5, h), 0);
    EXPECT_EQ(__zr[h][k].currec, 5);
    EXPECT_EQ(ZRLOCKDR(k, 6, h), ZR_LOCKDR_BAD_RECORD);
    EXPECT_EQ(ZRULCKDR(k, 5, h), 0);
}

TEST_F(MultiUserTest, RecordLockCoversItsBytesOnly) {
    const int16_t h2 = multi_client();
    ASSERT_GE(h2, 0);
    {
        SCOPED_TRACE("fixed length");
        ASSERT_EQ(k = create_files(h, false), 0);
        for (int32_t id = 1; id <= 3; ++id) add(id);
        ASSERT_EQ(ZROPEND(kDataName, h2), 0);
        ASSERT_EQ(ZRLOCKDR(k, 2, h), 0);
        // The record size from the record's place: the prefix and all but the
        // last three data bytes.
        const Range lock{loc_of(2), kRecSize};
        EXPECT_EQ(held(h, k), (std::vector<Range>{lock}));
        expect_locked_bytes(h2, 0, lock, loc_of(2) - 2, loc_of(3) + 2);
        EXPECT_EQ(ZRULCKDR(k, 2, h), 0);
        expect_locked_bytes(h2, 0, {0, 0}, loc_of(2) - 2, loc_of(3) + 2);
        ASSERT_EQ(ZRCLOSED(0, h2), ZR_OK);
    }
    {
        SCOPED_TRACE("variable length");
        const int16_t v = ZRCRDATA("v", -1, 0, nullptr, h);
        ASSERT_GE(v, 0);
        const char text[] = "abcdefghijklmnop";
        for (int32_t len : {5, 7, 9}) ASSERT_EQ(ZRADD(v, text, len, 'y', h), ZR_OK);
        const int16_t v2 = ZROPEND("v", h2);
        ASSERT_GE(v2, 0);
        // Records of 5, 7 and 9 bytes one behind the other (24, 32, 42, to 54):
        // record 2 whole, prefix included.
        constexpr int32_t first = layout::kFieldTable, second = first + layout::kPrefix + 5,
                          third = second + layout::kPrefix + 7, end = third + layout::kPrefix + 9;
        const Range second_whole{second, third - second};
        ASSERT_EQ(ZRLOCKDR(v, 2, h), 0);
        EXPECT_EQ(held(h, v), (std::vector<Range>{second_whole}));
        EXPECT_EQ(__zr[h][v].datapos, second);
        EXPECT_EQ(__zr[h][v].currec, 2);
        expect_locked_bytes(h2, v2, second_whole, first, end);
        char buf[16] = {};
        int16_t del;
        EXPECT_EQ(ZRGETD(v2, 1, buf, &del, h2), ZR_OK);
        EXPECT_EQ(ZRGETD(v2, 2, buf, &del, h2), ZR_LOCKED);
        EXPECT_EQ(ZRLOCKDR(v, 4, h), ZR_LOCKDR_BAD_RECORD);
        EXPECT_EQ(ZRULCKDR(v, 2, h), 0);
        expect_locked_bytes(h2, v2, {0, 0}, first, end);
        EXPECT_TRUE(table_empty(h));
    }
}

// =====================================================================
// How shared files are read
// =====================================================================

// Sets an environment variable for the length of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Reads in multi-user mode copy from the map where every program on the
// machine shares the file's cached pages, and go to the system where the file
// system may have clients elsewhere; ZR_SHARED_MAP says otherwise.
TEST_F(MultiUserTest, TheFileSystemDecidesHowSharedFilesAreRead) {
    ASSERT_EQ(k = create_files(h, false), 0);
    const int data = __zr[h][k].fdata, index = zr::index_file(h, k, 0)->findex;
    const bool shared = zr::os::os_page_cache_shared(data);
    // Programs on another machine share this directory: never the map.
    if (std::getenv("ZR_TEST_PEER_MNTNS")) {
        EXPECT_FALSE(shared);
    }
    using zr::os::Access;
    const Access multi = shared && zr::os::os_maps_files() ? Access::shared_map : Access::positioned;
    EXPECT_EQ(zr::os::os_get_access(data), multi);
    EXPECT_EQ(zr::os::os_get_access(index), multi);
    {
        ScopedEnv e("ZR_SHARED_MAP", "no");
        EXPECT_FALSE(zr::os::os_page_cache_shared(data));
    }
    {
        ScopedEnv e("ZR_SHARED_MAP", "yes");
        EXPECT_TRUE(zr::os::os_page_cache_shared(data));
    }
    ASSERT_EQ(ZRMUSER('n', h), ZR_OK);
    const Access single = zr::os::os_maps_files() ? Access::gathered : Access::positioned;
    EXPECT_EQ(zr::os::os_get_access(data), single);
    EXPECT_EQ(zr::os::os_get_access(index), single);
}

// A file another program cut while this handle held no lock is never read
// through the map past its new end (which would end the program with SIGBUS):
// the first read under the next lock asks the system for the length.
TEST_F(MultiUserTest, AFileCutElsewhereIsNeverReadPastItsEnd) {
    constexpr int64_t kFar = 1 << 20;
    {
        const int fd = zr::os::os_create("cut");
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> bytes(kFar + 4096, 'x');
        ASSERT_EQ(zr::os::os_write(fd, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(zr::os::os_close(fd), 0);
    }
    const int fd = zr::os::os_open("cut");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zr::os::os_set_access(fd, zr::os::Access::shared_map), 0);
    auto read_at = [fd](int64_t at, char* to, uint32_t n) {
        EXPECT_EQ(zr::os::os_lock_range(fd, 0, 1), zr::os::LockResult::ok);
        EXPECT_EQ(zr::os::os_seek(fd, at), 0);
        const int32_t got = zr::os::os_read(fd, to, n);
        EXPECT_EQ(zr::os::os_unlock_range(fd, 0, 1), zr::os::LockResult::ok);
        return got;
    };
    char buf[8] = {};
    ASSERT_EQ(read_at(kFar, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");

    // Another program cuts the file, then changes a byte that is left.
    const int other = ::open("cut", O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ftruncate(other, 4096), 0);
    ASSERT_EQ(::pwrite(other, "changed!", 8, 100), 8);
    ::close(other);
    EXPECT_EQ(read_at(kFar, buf, 8), 0);
    ASSERT_EQ(read_at(100, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "changed!");
    EXPECT_EQ(zr::os::os_close(fd), 0);
}

// What another program adds, changes in place, deletes and purges is seen at
// the next call, through the map and through the system alike; a record the
// purge took away is answered with a status.
class SharedReads : public MultiUserTest, public testing::WithParamInterface<const char*> {};

TEST_P(SharedReads, AnotherProgramsChangesAreSeenAtOnce) {
    ScopedEnv e("ZR_SHARED_MAP", GetParam());
    ASSERT_EQ(k = create_files(h, false), 0);
    for (int32_t id = 1; id <= 300; ++id) add(id);
    Rec r{};
    int16_t del = 0;
    ASSERT_EQ(ZRGETD(k, 300, &r, &del, h), ZR_OK);
    Remote other({kIdIndex});
    ASSERT_EQ(other.opened(), 0);

    // Adds that split nodes this program has read.
    for (int32_t id = 301; id <= 900; ++id) ASSERT_EQ(other.call(Call::add, id), ZR_OK) << id;
    for (int32_t id : {1, 450, 900}) {
        const int32_t key = id;
        ASSERT_EQ(ZRGETI(k, 0, 0, &key, &r, &del, h), ZR_OK) << id;
        EXPECT_TRUE(same(r, rec_for(id))) << id;
    }
    // A change in place.
    ASSERT_EQ(other.call(Call::update, 450), 0);
    ASSERT_EQ(ZRGETD(k, 450, &r, &del, h), ZR_OK);
    EXPECT_EQ(r.writer, 7);
    // Deletes and a purge that cuts the file short.
    for (int32_t n = 101; n <= 900; ++n) ASSERT_EQ(other.call(Call::deld, n), ZR_OK) << n;
    ASSERT_EQ(other.call(Call::purge), 800);
    EXPECT_LT(std::filesystem::file_size(kDataName), static_cast<uintmax_t>(loc_of(300)));
    EXPECT_EQ(ZRGETD(k, 450, &r, &del, h), ZR_BAD_RECORD_NUMBER);
    int32_t n = 0;
    ASSERT_EQ(ZRSTATD(k, &n, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    EXPECT_EQ(n, 100);
    const int32_t key = 450;
    EXPECT_EQ(ZRGETI(k, 0, 0, &key, &r, &del, h), ZR_KEY_NOT_FOUND);
    const int32_t last = 100;
    ASSERT_EQ(ZRGETI(k, 0, 0, &last, &r, &del, h), ZR_OK);
    EXPECT_TRUE(same(r, rec_for(100)));
    EXPECT_EQ(other.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, SharedReads, testing::Values("yes", "no"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "yes" ? std::string("map") : std::string("system");
                         });

} // namespace
