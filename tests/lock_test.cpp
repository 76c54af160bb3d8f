// The lock manager and multi-user mode: the switch and its table, the table of
// held ranges with its covering test, unlocks that keep the bytes of other held
// entries locked, conflicts between two handles of one process and between two
// programs, and the locks that the data routines take and give back.
#include "support/btree_check.h"
#include "support/clock.h"
#include "support/fixture.h"
#include "support/locks.h"
#include "support/proc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "lock/lock.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using zr::kWholeFile;
using zr::os::fault_clear;
using zr::os::fault_count;
using zr::os::fault_set;
using zr::os::Op;
using zrtest::read_file;
using zrtest::ChildProcess;
using zrtest::TempDirTest;
using zrtest::held;
using zrtest::index_on;
using zrtest::Range;
using zrtest::table_empty;

constexpr int16_t kData = zr::kDataFileLockNo;
constexpr int32_t kRecSize = 10;
constexpr int16_t kNoAnswer = -9999; // a child that has gone

using Prober = std::function<int16_t(int32_t, int32_t)>;

int16_t lock_at(int16_t h, int16_t k, int32_t pos, int32_t off) {
    return _ZRLOCK(__zr[h][k].fdata, 1, k, kData, pos, off, h);
}
int16_t unlock_at(int16_t h, int16_t k, int32_t pos, int32_t off) {
    return _ZRLOCK(__zr[h][k].fdata, 0, k, kData, pos, off, h);
}

// What another holder gets for a range: 1 when it was free (the lock is given
// back at once), else the refusal.
int16_t probe_with(int16_t h, int16_t k, int32_t pos, int32_t off) {
    int16_t r = lock_at(h, k, pos, off);
    if (r == 1) {
        int16_t u = unlock_at(h, k, pos, off);
        if (u != 0) return u;
    }
    return r;
}

// Probes every byte of [from, to) and expects exactly those that some range of
// `locked` covers to be refused.
void expect_locked_bytes(const Prober& probe, const std::vector<Range>& locked, int32_t from, int32_t to) {
    for (int32_t b = from; b < to; ++b) {
        const bool covered = std::any_of(locked.begin(), locked.end(), [b](const Range& r) {
            return r.first <= b && b < r.first + r.second;
        });
        EXPECT_EQ(probe(b, 1), covered ? ZR_LOCKED : 1) << "byte " << b;
    }
}

std::array<char, kRecSize> rec(const std::string& text) {
    std::array<char, kRecSize> r{};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), kRecSize), r.begin());
    return r;
}

int32_t numrec_of(int16_t h, int16_t k) {
    int32_t n = -1;
    EXPECT_EQ(ZRSTATD(k, &n, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    return n;
}

// A client handle, in multi-user mode when asked.
int16_t new_client(bool multi) {
    int16_t h = ZRINIT();
    EXPECT_GE(h, 0);
    if (multi) {
        EXPECT_EQ(ZRMUSER('y', h), ZR_OK);
    }
    return h;
}

class LockTest : public TempDirTest {};

// One data file "d" (fixed records of 10 bytes, two field descriptors), created
// by client h1 in multi-user mode and opened by client h2 as well: two open
// files of one process, whose locks exclude each other.
class SharedFileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h1 = new_client(true);
        h2 = new_client(true);
        _zr_field fields[2] = {{'s', "name", 6}, {'l', "count", 0}};
        ASSERT_EQ(ZRCRDATA("d", kRecSize, 2, fields, h1), 0);
        ASSERT_TRUE(table_empty(h1));
        ASSERT_EQ(ZROPEND("d", h2), 0);
        ASSERT_TRUE(table_empty(h2));
    }

    // Tests here count a refused lock's attempts.
    zrtest::HeldClock clock_;

    int16_t fd1() const { return __zr[h1][0].fdata; }
    int16_t lock(int32_t pos, int32_t off) { return lock_at(h1, 0, pos, off); }
    int16_t unlock(int32_t pos, int32_t off) { return unlock_at(h1, 0, pos, off); }
    // Through the second handle.
    int16_t probe(int32_t pos, int32_t off) { return probe_with(h2, 0, pos, off); }
    Prober second_handle() {
        return [this](int32_t pos, int32_t off) { return probe(pos, off); };
    }

    void add(int16_t h, const std::string& text) {
        auto r = rec(text);
        ASSERT_EQ(ZRADD(0, r.data(), kRecSize, 'y', h), ZR_OK) << text;
    }

    int16_t h1 = -1, h2 = -1;
};

// ---- the switch ----

TEST_F(LockTest, SwitchOnCreatesAFreeTableAndSwitchOffDiscardsIt) {
    EXPECT_EQ(CHECK_SHARE_LOADED(), 255);
    const int16_t h = new_client(false);
    EXPECT_EQ(__zrmuser[h], 'n');
    EXPECT_EQ(__zrms[h], nullptr);
    for (char on : {'y', 'Y'}) {
        SCOPED_TRACE(on);
        ASSERT_EQ(ZRMUSER(on, h), ZR_OK);
        EXPECT_EQ(__zrmuser[h], 'y');
        ASSERT_NE(__zrms[h], nullptr);
        EXPECT_TRUE(table_empty(h));
        EXPECT_EQ(ZRMUSER(on == 'y' ? 'n' : 'N', h), ZR_OK);
        EXPECT_EQ(__zrmuser[h], 'n');
        EXPECT_EQ(__zrms[h], nullptr);
    }
    // Off when already off.
    EXPECT_EQ(ZRMUSER('n', h), ZR_OK);
    EXPECT_EQ(__zrmuser[h], 'n');
    EXPECT_EQ(__zrms[h], nullptr);
}

TEST_F(LockTest, SwitchRefusesOtherLetters) {
    const int16_t h = new_client(false);
    for (bool on : {false, true}) {
        if (on) {
            ASSERT_EQ(ZRMUSER('y', h), ZR_OK);
        }
        _multiev* const table = __zrms[h];
        for (char c : {'x', 'j', 'o', '1', ' ', '\0'}) {
            SCOPED_TRACE(testing::Message() << "on " << on << " letter " << int{c});
            EXPECT_EQ(ZRMUSER(c, h), ZR_BAD_MULTI_FLAG);
            EXPECT_EQ(__zrmuser[h], on ? 'y' : 'n');
            EXPECT_EQ(__zrms[h], table);
        }
    }
}

TEST_F(LockTest, TableThatCannotBeAllocatedLeavesTheModeOff) {
    const int16_t h = new_client(false);
    fault_set(Op::alloc, 1);
    EXPECT_EQ(ZRMUSER('y', h), ZR_NOMEM_LOCK_TABLE);
    EXPECT_EQ(__zrmuser[h], 'n');
    EXPECT_EQ(__zrms[h], nullptr);
    fault_clear();
    EXPECT_EQ(ZRMUSER('y', h), ZR_OK);
    EXPECT_TRUE(table_empty(h));
}

// In multi-user mode a file is opened or created only when a lock taken
// through it is seen through another open of it; otherwise the call says the
// file has no byte-range locking, holds no slot and leaves no new file behind.
TEST_F(LockTest, AFileWhoseLocksAreNotSeenIsNotOpenedInMultiUserMode) {
    const int16_t h = new_client(true);
    _zr_field fields[1] = {{'l', "n", 0}};
    ASSERT_EQ(ZRCRDATA("d", 4, 1, fields, h), 0);
    _zrcrind ix = index_on('l', 0, 0, 4);
    ASSERT_EQ(ZRCRIND(0, "i", 1, &ix, h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), 0);
    const struct {
        const char* call;
        std::function<int16_t()> run;
        const char* created;  // the new file it must not leave behind
        bool needs_data;      // called on the data file open in slot 0
    } cases[] = {
        {"ZRCRDATA", [&] { return ZRCRDATA("e", 4, 1, fields, h); }, "e", false},
        {"ZROPEND", [&] { return ZROPEND("d", h); }, nullptr, false},
        {"ZRRBDBH", [&] {
             std::vector<uint8_t> buf(64);
             return ZRRBDBH("d", buf.data(), h);
         }, nullptr, false},
        {"ZRCRIND", [&] { return ZRCRIND(0, "j", 1, &ix, h); }, "j", true},
        {"ZROPENI", [&] {
             char ret[1] = {'y'};
             return ZROPENI(0, "i", ret, h);
         }, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (c.needs_data) {
            ASSERT_EQ(ZROPEND("d", h), 0);
        }
        // The probe's lock is the call's first.
        fault_set(Op::lock, 1);
        EXPECT_EQ(c.run(), ZR_NO_LOCKING);
        fault_clear();
        if (c.created) {
            EXPECT_FALSE(exists(c.created));
        }
        EXPECT_TRUE(table_empty(h));
        // Nothing of the refused open stays: the same call now succeeds, in
        // the slot the refused one would have had.
        EXPECT_EQ(c.run(), 0);
        ASSERT_EQ(ZRCLOSED(0, h), 0);
        if (c.created) std::remove(c.created);
    }
    // Outside multi-user mode nothing is asked.
    ASSERT_EQ(ZRMUSER('n', h), ZR_OK);
    fault_set(Op::lock, 1, true);
    EXPECT_EQ(ZROPEND("d", h), 0);
    fault_clear();
    EXPECT_EQ(ZRCLOSED(0, h), 0);
}

// The probe's byte lies past every range the library locks: another
// program's whole-file lock neither hides it nor is disturbed by it.
TEST_F(SharedFileTest, TheOpeningProbeLiesPastEveryRangeOfTheLibrary) {
    ASSERT_GE(ZRLOCKD(0, h1), 0);
    const int16_t h3 = new_client(true);
    EXPECT_EQ(ZROPEND("d", h3), ZR_OPEN_LOCKED);
    EXPECT_TRUE(zr::os::os_locks_seen(fd1(), "d"));
    EXPECT_EQ(probe(0, 1), ZR_LOCKED);
    ASSERT_GE(ZRULOCKD(0, h1), 0);
    EXPECT_EQ(ZROPEND("d", h3), 0);
    EXPECT_EQ(ZRCLOSED(0, h3), 0);
}

// The pace of the attempts at a refused lock: back to back where an attempt
// is quick; where each is a slow round trip, a few attempts with growing
// pauses over the span that back-to-back attempts would take.
TEST(RetryPacerTest, QuickAttemptsGoBackToBackSlowOnesSpreadOverTheSameSpan) {
    const struct {
        const char* what;
        int tries;
        int64_t attempt_ns;  // each attempt takes this long
        int most_attempts;
        int64_t span_ns;  // the last attempt begins within it
    } cases[] = {
        {"a local file", 200, 1'000, 200, 200'000},
        {"a quick attempt just under the limit", 200, zr::RetryPacer::kSlowAttempt - 1, 200, 200 * 20'000},
        {"a round trip of 400 microseconds", 200, 400'000, 16, 200 * 400'000},
        {"a round trip of 20 ms: the window's limit", 200, 20'000'000, 20, zr::RetryPacer::kMostWindow},
        {"a single attempt", 1, 400'000, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zr::RetryPacer pacer(c.tries, c.attempt_ns);
        int made = 1;
        int64_t now = c.attempt_ns, last_start = 0;
        std::vector<int64_t> waits;  // the pauses past the back-to-back attempts
        for (int64_t pause; (pause = pacer.next(now)) >= 0;) {
            ASSERT_LE(made, c.tries);
            if (c.attempt_ns < zr::RetryPacer::kSlowAttempt || made < zr::RetryPacer::kBackToBack) {
                EXPECT_EQ(pause, 0) << "attempt " << made + 1;
            } else {
                EXPECT_GT(pause, 0) << "attempt " << made + 1;
                waits.push_back(pause);
            }
            last_start = now + pause;
            now = last_start + c.attempt_ns;
            ++made;
        }
        EXPECT_LE(made, c.most_attempts);
        EXPECT_LE(last_start, c.span_ns);
        // Each pause longer than the one before, but the last, cut to the window.
        for (size_t i = 1; i + 1 < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]);
        if (c.attempt_ns >= zr::RetryPacer::kSlowAttempt && c.tries > 1) {
            // The slow attempts use their window, not give up early.
            EXPECT_GE(now, c.span_ns / 2);
        } else {
            EXPECT_EQ(made, c.tries);
        }
    }
}

TEST_F(SharedFileTest, SecondSwitchOnKeepsTheTableAndItsLocks) {
    ASSERT_EQ(lock(100, 10), 1);
    _multiev* const table = __zrms[h1];
    EXPECT_EQ(ZRMUSER('y', h1), ZR_MULTI_ALREADY_ON);
    EXPECT_EQ(ZRMUSER('Y', h1), ZR_MULTI_ALREADY_ON);
    EXPECT_EQ(__zrms[h1], table);
    EXPECT_EQ(__zrmuser[h1], 'y');
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 10}}));
    EXPECT_EQ(probe(100, 10), ZR_LOCKED);
}

TEST_F(SharedFileTest, SwitchOffForgetsTheTableButNotTheLocks) {
    ASSERT_EQ(lock(100, 10), 1);
    // In single-user mode the file is h1's alone: the second handle lets go first.
    ASSERT_EQ(ZRCLOSED(0, h2), ZR_OK);
    EXPECT_EQ(ZRMUSER('n', h1), ZR_OK);
    EXPECT_EQ(__zrms[h1], nullptr);
    EXPECT_EQ(__zrmuser[h1], 'n');
    // Nothing was unlocked: the system keeps the lock until the file is closed.
    const auto seen_locked = [] {
        const int fd = zr::os::os_open_read("d");
        zr::os::LockFound found;
        const int r = zr::os::os_lock_query(fd, 100, 10, &found);
        zr::os::os_close(fd);
        return r;
    };
    EXPECT_EQ(seen_locked(), 1);
    EXPECT_EQ(ZRMUSER('y', h1), ZR_OK);
    EXPECT_TRUE(table_empty(h1));
    EXPECT_EQ(seen_locked(), 1);
    EXPECT_EQ(ZRCLOSED(0, h1), ZR_OK);
    EXPECT_EQ(seen_locked(), 0);
}

// ---- the lock table ----

TEST_F(SharedFileTest, LockIsRecordedAndTheHandlePositionKept) {
    ASSERT_EQ(zr::os::os_seek(fd1(), 57), 0);
    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock(100, 10), 1);
    EXPECT_EQ(fault_count(Op::lock), calls + 1);
    EXPECT_EQ(zr::os::os_tell(fd1()), 57);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 10}}));
    expect_locked_bytes(second_handle(), {{100, 10}}, 98, 112);

    EXPECT_EQ(unlock(100, 10), 0);
    EXPECT_EQ(zr::os::os_tell(fd1()), 57);
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(100, 10), 1);
}

TEST_F(SharedFileTest, RequestInsideAHeldRangeIsAnsweredFromTheTable) {
    const Range base{100, 20};
    struct Case {
        int32_t pos, off;
        bool covered;
    } cases[] = {
        {100, 20, true},  {100, 1, true},  {119, 1, true},  {105, 10, true}, // inside, edges included
        {99, 2, false},   {119, 2, false}, {90, 40, false},                  // overlapping, not inside
        {120, 5, false},  {80, 5, false},                                    // beside
    };
    ASSERT_EQ(lock(base.first, base.second), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.pos << "+" << c.off);
        ASSERT_EQ(zr::os::os_seek(fd1(), 33), 0);
        const uint64_t calls = fault_count(Op::lock);
        if (c.covered) {
            EXPECT_EQ(lock(c.pos, c.off), 0);
            EXPECT_EQ(fault_count(Op::lock), calls) << "no system call for a covered request";
            EXPECT_EQ(held(h1, 0), (std::vector<Range>{base}));
        } else {
            EXPECT_EQ(lock(c.pos, c.off), 1);
            EXPECT_EQ(fault_count(Op::lock), calls + 1);
            EXPECT_EQ(held(h1, 0), (std::vector<Range>{base, {c.pos, c.off}}));
            expect_locked_bytes(second_handle(), {base, {c.pos, c.off}}, 78, 132);
            EXPECT_EQ(unlock(c.pos, c.off), 0);
            EXPECT_EQ(held(h1, 0), (std::vector<Range>{base}));
        }
        EXPECT_EQ(zr::os::os_tell(fd1()), 33);
        // Whatever the request did, the held range is locked and nothing else.
        expect_locked_bytes(second_handle(), {base}, 78, 132);
    }
}

// What another open file meets on bytes [from, to): 'w' a write lock, 'r' a
// read lock, '-' nothing.
std::string kinds_seen(int fd, int32_t from, int32_t to) {
    std::string out;
    for (int32_t b = from; b < to; ++b) {
        zr::os::LockFound f;
        const int r = zr::os::os_lock_query(fd, b, 1, &f);
        out += r < 0 ? '?' : r == 0 ? '-' : f.write ? 'w' : 'r';
    }
    return out;
}

// Read locks and write locks of one client over each other: a request covered
// for its kind makes no system call; each byte is left as the strongest range
// still held there wants it, after the lock and after its unlock.
TEST_F(SharedFileTest, ReadAndWriteLocksOverEachOther) {
    using zr::LockKind;
    constexpr LockKind R = LockKind::read, W = LockKind::write;
    struct Lock {
        int32_t pos, off;
        LockKind kind;
    };
    struct Case {
        const char* name;
        std::vector<Lock> held;
        Lock request;
        int16_t answer;
        const char* locked;   // bytes 100 to 111 as another open file meets them
        const char* after;    // once the request is let go
    } cases[] = {
        {"read inside a write lock", {{102, 4, W}}, {103, 2, R}, 0, "--wwww------", "--wwww------"},
        {"read over a write lock", {{102, 4, W}}, {100, 10, R}, 1, "rrwwwwrrrr--", "--wwww------"},
        {"write inside a read lock", {{102, 4, R}}, {103, 2, W}, 1, "--rwwr------", "--rrrr------"},
        {"read inside a read lock", {{102, 4, R}}, {103, 2, R}, 0, "--rrrr------", "--rrrr------"},
        {"write over part of a read lock", {{102, 4, R}}, {100, 4, W}, 1, "wwwwrr------", "--rrrr------"},
        {"read beside and over a write lock", {{100, 4, W}}, {102, 6, R}, 1, "wwwwrrrr----", "wwww--------"},
        {"write over a read and a write lock", {{100, 2, W}, {104, 2, R}}, {100, 8, W}, 1, "wwwwwwww----",
         "ww--rr------"},
    };
    const int other = __zr[h2][0].fdata;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Lock& l : c.held) ASSERT_EQ(zr::lock_range(fd1(), 1, 0, kData, l.pos, l.off, l.kind, h1), 1);
        const uint64_t calls = fault_count(Op::lock);
        const Lock& q = c.request;
        EXPECT_EQ(zr::lock_range(fd1(), 1, 0, kData, q.pos, q.off, q.kind, h1), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(fault_count(Op::lock), calls) << "no system call for a covered request";
        }
        EXPECT_EQ(kinds_seen(other, 100, 112), c.locked);
        if (c.answer == 1) {
            EXPECT_EQ(zr::lock_range(fd1(), 0, 0, kData, q.pos, q.off, q.kind, h1), 0);
            EXPECT_EQ(kinds_seen(other, 100, 112), c.after);
        }
        EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), static_cast<int16_t>(c.held.size()));
        EXPECT_EQ(kinds_seen(other, 100, 112), "------------");
    }
}

// Two open files read the same bytes at once; a write over them is refused
// while the other reads, and a refused request leaves every byte as it was,
// also where a part of it had been granted.
TEST_F(SharedFileTest, ReadersShareAndShutOutWriters) {
    using zr::LockKind;
    const int other = __zr[h2][0].fdata;
    ASSERT_EQ(zr::lock_range(fd1(), 1, 0, kData, 102, 4, LockKind::read, h1), 1);
    ASSERT_EQ(zr::lock_range(other, 1, 0, kData, 100, 8, LockKind::read, h2), 1);
    EXPECT_EQ(zr::lock_range(fd1(), 1, 0, kData, 100, 8, LockKind::write, h1), ZR_LOCKED);
    EXPECT_EQ(kinds_seen(other, 100, 112), "--rrrr------");
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{102, 4}}));
    ASSERT_EQ(_ZREX40(fd1(), 0, kData, h1), 1);
    ASSERT_EQ(_ZREX40(other, 0, kData, h2), 1);

    // A read over a write lock asks for the parts on either side; the second
    // is refused, and the first goes back.
    ASSERT_EQ(zr::lock_range(fd1(), 1, 0, kData, 104, 2, LockKind::write, h1), 1);
    ASSERT_EQ(zr::lock_range(other, 1, 0, kData, 108, 1, LockKind::write, h2), 1);
    EXPECT_EQ(zr::lock_range(fd1(), 1, 0, kData, 100, 10, LockKind::read, h1), ZR_LOCKED);
    EXPECT_EQ(kinds_seen(other, 100, 112), "----ww------");
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{104, 2}}));
}

TEST_F(SharedFileTest, WholeFileLockCoversEveryRange) {
    ASSERT_EQ(lock(0, kWholeFile), 1);
    const uint64_t calls = fault_count(Op::lock);
    for (Range r : {Range{0, 1}, Range{4, 20}, Range{24, 72}, Range{2147483000, 647}}) {
        EXPECT_EQ(lock(r.first, r.second), 0) << r.first;
    }
    EXPECT_EQ(fault_count(Op::lock), calls);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{0, kWholeFile}}));
}

TEST_F(SharedFileTest, SixthLockOnOneFileIsRefusedOthersUnaffected) {
    ASSERT_EQ(ZRCRDATA("e", kRecSize, 0, nullptr, h1), 1);
    std::vector<Range> five;
    for (int32_t i = 0; i < 5; ++i) {
        five.emplace_back(100 + 10 * i, 5);
        ASSERT_EQ(lock(100 + 10 * i, 5), 1);
    }
    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock(200, 5), ZR_LOCK_TABLE_FULL);
    EXPECT_EQ(lock(102, 5), ZR_LOCK_TABLE_FULL) << "overlapping, not inside";
    EXPECT_EQ(fault_count(Op::lock), calls);
    EXPECT_EQ(held(h1, 0), five);
    EXPECT_EQ(probe(200, 5), 1) << "the refused range was not locked";
    // A covered request is still answered with a full row.
    EXPECT_EQ(lock(131, 3), 0);
    // Another file of the same client has a row of its own.
    EXPECT_EQ(lock_at(h1, 1, 200, 5), 1);
    EXPECT_EQ(held(h1, 1), (std::vector<Range>{{200, 5}}));
    EXPECT_EQ(held(h1, 0), five);
    for (int16_t l = 0; l < 5; ++l) EXPECT_TRUE(held(h1, 0, l).empty()) << "index row " << l;
}

TEST_F(SharedFileTest, UnlockNeedsTheExactRange) {
    EXPECT_EQ(unlock(100, 10), ZR_UNLOCK_NOT_HELD) << "empty row";
    ASSERT_EQ(lock(100, 10), 1);
    ASSERT_EQ(lock(200, 10), 1);
    const std::vector<Range> two{{100, 10}, {200, 10}};
    const Range wrong[] = {{100, 9}, {100, 11}, {101, 10}, {105, 2}, {300, 10}};
    const uint64_t calls = fault_count(Op::lock);
    for (Range r : wrong) EXPECT_EQ(unlock(r.first, r.second), ZR_UNLOCK_NOT_HELD) << r.first << "+" << r.second;
    EXPECT_EQ(held(h1, 0), two);
    for (int32_t pos : {400, 500, 600}) ASSERT_EQ(lock(pos, 10), 1);
    const std::vector<Range> five = held(h1, 0);
    ASSERT_EQ(five.size(), 5u);
    const uint64_t calls5 = fault_count(Op::lock);
    for (Range r : wrong) EXPECT_EQ(unlock(r.first, r.second), ZR_UNLOCK_NOT_HELD_FULL) << r.first << "+" << r.second;
    EXPECT_EQ(fault_count(Op::lock), calls5);
    EXPECT_EQ(calls5, calls + 3) << "a refused unlock makes no system call";
    EXPECT_EQ(held(h1, 0), five);
    expect_locked_bytes(second_handle(), five, 98, 112);
}

TEST_F(SharedFileTest, UnlockRemovesTheEntryAndMovesTheRestUp) {
    for (int n : {3, 5}) {
        std::vector<Range> all;
        for (int32_t i = 0; i < n; ++i) all.emplace_back(100 + 20 * i, 10);
        for (int gone = 0; gone < n; ++gone) {
            SCOPED_TRACE(testing::Message() << n << " held, unlocking entry " << gone);
            for (Range r : all) ASSERT_EQ(lock(r.first, r.second), 1);
            ASSERT_EQ(zr::os::os_seek(fd1(), 7), 0);
            EXPECT_EQ(unlock(all[gone].first, all[gone].second), 0);
            EXPECT_EQ(zr::os::os_tell(fd1()), 7);
            std::vector<Range> rest = all;
            rest.erase(rest.begin() + gone);
            EXPECT_EQ(held(h1, 0), rest);
            expect_locked_bytes(second_handle(), rest, 98, 100 + 20 * n);
            EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), n - 1);
        }
    }
}

TEST_F(SharedFileTest, LockAtTheCurrentPosition) {
    ASSERT_EQ(zr::os::os_seek(fd1(), 57), 0);
    EXPECT_EQ(lock(-1, 4), 1);
    EXPECT_EQ(__zrlkpos[h1], 57);
    EXPECT_EQ(zr::os::os_tell(fd1()), 57);
    ASSERT_EQ(zr::os::os_seek(fd1(), 80), 0);
    EXPECT_EQ(lock(-1, 6), 1);
    EXPECT_EQ(__zrlkpos[h1], 80);
    EXPECT_EQ(zr::os::os_tell(fd1()), 80);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{57, 4}, {80, 6}}));
    expect_locked_bytes(second_handle(), {{57, 4}, {80, 6}}, 55, 88);

    // Covered at the current position: nothing taken, the position still noted.
    ASSERT_EQ(zr::os::os_seek(fd1(), 58), 0);
    EXPECT_EQ(lock(-1, 2), 0);
    EXPECT_EQ(__zrlkpos[h1], 58);
    EXPECT_EQ(zr::os::os_tell(fd1()), 58);

    ASSERT_EQ(zr::os::os_seek(fd1(), 57), 0);
    EXPECT_EQ(unlock(-1, 4), 0);
    EXPECT_EQ(zr::os::os_tell(fd1()), 57);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{80, 6}}));
    EXPECT_EQ(unlock(-1, 6), ZR_UNLOCK_NOT_HELD) << "at 57, not at 80";
    ASSERT_EQ(zr::os::os_seek(fd1(), 80), 0);
    EXPECT_EQ(unlock(-1, 6), 0);
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(55, 33), 1);
}

TEST_F(SharedFileTest, PositionThatCannotBeReadOrRestored) {
    // The position is read first: its failure ends the call before any lock.
    fault_set(Op::seek, 1);
    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock(100, 10), ZR_LOCK_NO_POSITION);
    EXPECT_EQ(fault_count(Op::lock), calls);
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(100, 10), 1);

    // The position cannot be set back: the lock took effect and is recorded.
    fault_set(Op::seek, 2);
    EXPECT_EQ(lock(100, 10), ZR_LOCK_RESTORE_POSITION);
    fault_clear();
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 10}}));
    EXPECT_EQ(probe(100, 10), ZR_LOCKED);

    fault_set(Op::seek, 2);
    EXPECT_EQ(unlock(100, 10), ZR_LOCK_RESTORE_POSITION);
    fault_clear();
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(100, 10), 1);
}

TEST_F(SharedFileTest, LockThatTheSystemRefusesRecordsNothing) {
    // Every attempt fails: the last failure is reported, nothing recorded or held.
    fault_set(Op::lock, 1, true);
    uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock(100, 10), ZR_LOCK_FAILED);
    EXPECT_EQ(fault_count(Op::lock), calls + _ZR_LOCK_RETRYS[h1]);
    fault_clear();
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(100, 10), 1);

    // One failed attempt is retried.
    fault_set(Op::lock, 1);
    EXPECT_EQ(lock(100, 10), 1);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 10}}));

    // A failed unlock keeps the entry, which is still locked.
    fault_set(Op::lock, 1, true);
    EXPECT_EQ(unlock(100, 10), ZR_LOCK_FAILED);
    fault_clear();
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 10}}));
    EXPECT_EQ(probe(100, 10), ZR_LOCKED);
    EXPECT_EQ(unlock(100, 10), 0);
    EXPECT_EQ(probe(100, 10), 1);
}

TEST_F(SharedFileTest, DataCallWhoseLockFailsReturnsTheStatusAndHoldsNothing) {
    add(h1, "one");
    const auto before = read_file("d");
    fault_set(Op::lock, 1, true);
    EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h1), ZR_LOCK_FAILED);
    EXPECT_TRUE(table_empty(h1));
    auto r = rec("two");
    EXPECT_EQ(ZRADD(0, r.data(), kRecSize, 'y', h1), ZR_LOCK_FAILED);
    EXPECT_TRUE(table_empty(h1));
    std::array<char, kRecSize> buf{};
    int16_t mark = -1;
    EXPECT_EQ(ZRGETFD(0, buf.data(), &mark, h1), ZR_LOCK_FAILED);
    EXPECT_TRUE(table_empty(h1));
    fault_clear();
    EXPECT_EQ(read_file("d"), before);
    EXPECT_EQ(numrec_of(h1, 0), 1);
    EXPECT_EQ(probe(0, kWholeFile), 1);
}

// ---- conflicts ----

TEST_F(SharedFileTest, TwoHandlesOfOneProcessExcludeEachOther) {
    ASSERT_EQ(lock(132, 13), 1);
    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock_at(h2, 0, 140, 10), ZR_LOCKED);
    EXPECT_EQ(fault_count(Op::lock), calls + _ZR_LOCK_RETRYS[h2]) << "every attempt made";
    EXPECT_TRUE(held(h2, 0).empty());
    EXPECT_EQ(lock_at(h2, 0, 0, kWholeFile), ZR_LOCKED);
    EXPECT_TRUE(held(h2, 0).empty());
    // Bytes beside the held range are free, and then held against h1.
    EXPECT_EQ(lock_at(h2, 0, 145, 5), 1);
    EXPECT_EQ(lock(145, 1), ZR_LOCKED);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{132, 13}}));
    // Opening needs the whole file.
    EXPECT_EQ(ZROPEND("d", h1), ZR_OPEN_LOCKED);
    EXPECT_EQ(__zr[h1][1].update, 'u');
    EXPECT_TRUE(held(h1, 1).empty());

    EXPECT_EQ(unlock(132, 13), 0);
    EXPECT_EQ(lock_at(h2, 0, 140, 10), 1);
    EXPECT_EQ(held(h2, 0), (std::vector<Range>{{145, 5}, {140, 10}}));
    EXPECT_EQ(_ZREX40(__zr[h2][0].fdata, 0, kData, h2), 2);
    EXPECT_EQ(lock(132, 18), 1);
}

TEST_F(SharedFileTest, TwoProgramsExcludeEachOther) {
    ChildProcess child([](ChildProcess& io) {
        const int16_t h = ZRINIT();
        if (h < 0 || ZRMUSER('y', h) != ZR_OK) return 2;
        const int16_t k = ZROPEND("d", h);
        const int16_t r = k < 0 ? k : lock_at(h, k, 132, 13);
        io.send_value(r);
        char done;
        io.receive(&done, 1); // holds the lock until the parent has seen it, or has gone
        return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive_value<int16_t>(kNoAnswer), 1);

    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(lock(140, 10), ZR_LOCKED);
    EXPECT_EQ(fault_count(Op::lock), calls + _ZR_LOCK_RETRYS[h1]);
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(lock(132, 1), ZR_LOCKED);
    EXPECT_EQ(lock(144, 1), ZR_LOCKED);
    EXPECT_EQ(lock(145, 5), 1);
    EXPECT_EQ(lock(131, 1), 1);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{145, 5}, {131, 1}}));
    // The header is not part of the other program's lock.
    EXPECT_EQ(numrec_of(h1, 0), 0);
    EXPECT_EQ(ZROPEND("d", h1), ZR_OPEN_LOCKED);
    EXPECT_EQ(__zr[h1][1].update, 'u');
    EXPECT_TRUE(held(h1, 1).empty());

    child.send("x", 1);
    EXPECT_EQ(child.wait(), 0);
    // The other program's lock went with it.
    EXPECT_EQ(lock(132, 13), 1);
}

// ---- unlocks that other entries overlap ----

// A record lock R with a small range S inside it (taken first, so that it is
// recorded) and a range B that overlaps R's end. Whatever the order of the
// unlocks, the bytes that a remaining entry covers stay locked and the others
// are free again, seen from another holder.
void check_unlock_keeps_covered_bytes(int16_t h, const Prober& probe) {
    const std::vector<Range> taken{{135, 3}, {132, 13}, {140, 10}};
    std::vector<int> order{0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << "unlock order " << order[0] << order[1] << order[2]);
        for (Range r : taken) ASSERT_EQ(lock_at(h, 0, r.first, r.second), 1);
        ASSERT_EQ(held(h, 0), taken);
        expect_locked_bytes(probe, taken, 128, 154);
        std::vector<bool> gone(taken.size(), false);
        for (int i : order) {
            ASSERT_EQ(unlock_at(h, 0, taken[i].first, taken[i].second), 0);
            gone[i] = true;
            std::vector<Range> rest;
            for (size_t j = 0; j < taken.size(); ++j)
                if (!gone[j]) rest.push_back(taken[j]);
            EXPECT_EQ(held(h, 0), rest);
            expect_locked_bytes(probe, rest, 128, 154);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SharedFileTest, UnlockKeepsBytesOtherEntriesCover) {
    check_unlock_keeps_covered_bytes(h1, second_handle());
}

TEST_F(SharedFileTest, UnlockKeepsBytesOtherEntriesCoverSeenByAnotherProgram) {
    // The other program opens the file before any lock is held, then answers
    // probes until the pipe closes.
    ChildProcess child([](ChildProcess& io) {
        const int16_t h = ZRINIT();
        if (h < 0 || ZRMUSER('y', h) != ZR_OK) return 2;
        const int16_t k = ZROPEND("d", h);
        io.send_value(k);
        if (k < 0) return 3;
        for (;;) {
            int32_t range[2];
            if (!io.receive(range, sizeof range)) return 0;
            if (!io.send_value(probe_with(h, k, range[0], range[1]))) return 4;
        }
    });
    ASSERT_TRUE(child.started());
    ASSERT_GE(child.receive_value<int16_t>(kNoAnswer), 0);
    check_unlock_keeps_covered_bytes(h1, [&child](int32_t pos, int32_t off) {
        const int32_t range[2] = {pos, off};
        if (!child.send(range, sizeof range)) return kNoAnswer;
        return child.receive_value<int16_t>(kNoAnswer);
    });
    EXPECT_EQ(child.wait(), 0);
}

// ---- releasing every lock of one file ----

TEST_F(SharedFileTest, ReleaseAllEmptiesOneRow) {
    ASSERT_EQ(ZRCRDATA("e", kRecSize, 0, nullptr, h1), 1);
    ASSERT_EQ(lock_at(h1, 1, 500, 5), 1);
    for (int n : {0, 3, 5}) {
        SCOPED_TRACE(n);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(lock(100 + 10 * i, 5), 1);
        ASSERT_EQ(zr::os::os_seek(fd1(), 9), 0);
        EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), n);
        EXPECT_EQ(zr::os::os_tell(fd1()), 9);
        EXPECT_TRUE(held(h1, 0).empty());
        EXPECT_EQ(probe(0, kWholeFile), 1);
        EXPECT_EQ(held(h1, 1), (std::vector<Range>{{500, 5}}));
    }
    // Overlapping entries go as well, and all their bytes with them.
    for (Range r : {Range{135, 3}, Range{132, 13}, Range{140, 10}}) ASSERT_EQ(lock(r.first, r.second), 1);
    EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), 3);
    EXPECT_TRUE(held(h1, 0).empty());
    EXPECT_EQ(probe(0, kWholeFile), 1);
}

TEST_F(SharedFileTest, ReleaseAllGoesInTheOrderTheLocksWereTaken) {
    const std::vector<Range> three{{300, 5}, {100, 5}, {200, 5}};
    for (Range r : three) ASSERT_EQ(lock(r.first, r.second), 1);
    // The first unlock goes through, the second fails: the first entry taken is
    // gone, the others are kept in order and still locked.
    fault_set(Op::lock, 2, true);
    EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), ZR_LOCK_FAILED);
    fault_clear();
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{100, 5}, {200, 5}}));
    EXPECT_EQ(probe(300, 5), 1);
    EXPECT_EQ(probe(100, 5), ZR_LOCKED);
    EXPECT_EQ(probe(200, 5), ZR_LOCKED);
    EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), 2);
}

TEST_F(SharedFileTest, ReleaseAllOutsideMultiUserMode) {
    // A file of its own: "d" is open in multi-user mode, which a single-user
    // open cannot share.
    const int16_t single = new_client(false);
    _zr_field fields[1] = {{'s', "name", 6}};
    ASSERT_EQ(ZRCRDATA("e", kRecSize, 1, fields, single), 0);
    EXPECT_EQ(_ZREX40(__zr[single][0].fdata, 0, kData, single), ZR_ULALL_NOT_MULTI);
    ASSERT_EQ(ZRCLOSED(0, h2), ZR_OK); // "d" becomes h1's alone
    ASSERT_EQ(ZRMUSER('n', h1), ZR_OK);
    EXPECT_EQ(_ZREX40(fd1(), 0, kData, h1), ZR_ULALL_NOT_MULTI);
}

// ---- the data routines in multi-user mode ----

TEST_F(SharedFileTest, DataCallsGiveBackEveryLockTheyTake) {
    std::array<char, kRecSize> buf{};
    int16_t mark = -1;
    int32_t numrec = -1, delrec = -1, size = 0, currec = -1, fields = -1;
    _zr_field fd[2]{};
    int16_t major = 0, minor = 0;
    const std::pair<const char*, std::function<int16_t()>> calls[] = {
        {"ZRADD 1", [&] { auto r = rec("first"); return ZRADD(0, r.data(), kRecSize, 'y', h1); }},
        {"ZRADD 2", [&] { auto r = rec("second"); return ZRADD(0, r.data(), kRecSize, 'y', h1); }},
        {"ZRADD 3", [&] { auto r = rec("third"); return ZRADD(0, r.data(), kRecSize, 'y', h1); }},
        {"ZRSTATD", [&] { return ZRSTATD(0, &numrec, &delrec, &size, &currec, &fields, h1); }},
        {"ZRGETFD", [&] { return ZRGETFD(0, buf.data(), &mark, h1); }},
        {"ZRGETND", [&] { return ZRGETND(0, buf.data(), &mark, h1); }},
        {"ZRGETND", [&] { return ZRGETND(0, buf.data(), &mark, h1); }},
        {"ZRGETPD", [&] { return ZRGETPD(0, buf.data(), &mark, h1); }},
        {"ZRGETLD", [&] { return ZRGETLD(0, buf.data(), &mark, h1); }},
        {"ZRGETD", [&] { return ZRGETD(0, 2, buf.data(), &mark, h1); }},
        {"ZRGETCD", [&] { return ZRGETCD(0, buf.data(), &mark, h1); }},
        {"ZRVERNUM", [&] { return ZRVERNUM(1, &major, &minor, 0, 0, h1); }},
        {"ZRFIELDS", [&] { return static_cast<int16_t>(ZRFIELDS(0, fd, h1) == 2 ? 0 : -1); }},
        {"ZROPEND", [&] { return static_cast<int16_t>(ZROPEND("d", h1) == 1 ? 0 : -1); }},
        {"ZRGETFD again", [&] { return ZRGETFD(1, buf.data(), &mark, h1); }},
        {"ZRCLOSED", [&] { return ZRCLOSED(1, h1); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), ZR_OK);
        EXPECT_TRUE(table_empty(h1));
        EXPECT_EQ(probe(0, kWholeFile), 1) << "a lock was left at the system";
    }
    EXPECT_EQ(numrec, 3);
    EXPECT_EQ(delrec, 0);
    EXPECT_EQ(size, kRecSize);
    EXPECT_EQ(currec, 3);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(buf, rec("first")); // the last read was record 1 of the second opening
    EXPECT_EQ(mark, 0);
    EXPECT_EQ(ZRGETCD(0, buf.data(), &mark, h1), ZR_OK);
    EXPECT_EQ(buf, rec("second")) << "ZRGETD made record 2 current";
    EXPECT_EQ(major, 2);
    EXPECT_EQ(std::string(fd[1].f_desc), "count");
    EXPECT_EQ(fd[1].f_length, 4);
}

TEST_F(SharedFileTest, DataCallsFailWhileAnotherHandleHoldsTheFile) {
    add(h1, "first");
    add(h1, "second");
    const auto before = read_file("d");
    ASSERT_EQ(lock_at(h2, 0, 0, kWholeFile), 1);

    EXPECT_EQ(ZROPEND("d", h1), ZR_OPEN_LOCKED);
    EXPECT_EQ(__zr[h1][1].update, 'u') << "the slot stays free";
    EXPECT_EQ(__zr[h1][1].fdata, -1);
    EXPECT_TRUE(table_empty(h1));

    const uint64_t calls = fault_count(Op::lock);
    EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h1), ZR_LOCKED);
    EXPECT_EQ(fault_count(Op::lock), calls + _ZR_LOCK_RETRYS[h1]);
    EXPECT_TRUE(table_empty(h1));

    std::array<char, kRecSize> buf{};
    int16_t mark;
    EXPECT_EQ(ZRGETFD(0, buf.data(), &mark, h1), ZR_LOCKED);
    EXPECT_TRUE(table_empty(h1));
    auto r = rec("third");
    EXPECT_EQ(ZRADD(0, r.data(), kRecSize, 'y', h1), ZR_LOCKED);
    EXPECT_TRUE(table_empty(h1));
    EXPECT_EQ(__zr[h1][0]._dat.numrec, 2);
    EXPECT_EQ(read_file("d"), before);

    EXPECT_EQ(unlock_at(h2, 0, 0, kWholeFile), 0);
    EXPECT_EQ(numrec_of(h1, 0), 2);
    EXPECT_EQ(ZROPEND("d", h1), 1);
    EXPECT_TRUE(table_empty(h1));
}

TEST_F(SharedFileTest, DataCallsLockExactlyTheBytesTheyTouch) {
    add(h1, "first");
    add(h1, "second");
    // Records follow the stamp, the counters and the two field descriptors:
    // 3-byte prefix, 10 bytes of data each.
    const int32_t rec2 = 24 + 2 * 36 + (kRecSize + 3);
    const int32_t rec3 = rec2 + kRecSize + 3;
    std::array<char, kRecSize> buf{};
    int16_t mark;
    struct Case {
        const char* what;
        Range held_by_h2;
    } cases[] = {{"delete mark of record 2", {rec2, 1}},
                 {"length of record 2", {rec2 + 2, 1}},
                 {"first data byte of record 2", {rec2 + 3, 1}},
                 {"last data byte of record 2", {rec3 - 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(lock_at(h2, 0, c.held_by_h2.first, c.held_by_h2.second), 1);
        EXPECT_EQ(ZRGETD(0, 1, buf.data(), &mark, h1), ZR_OK);
        EXPECT_EQ(buf, rec("first"));
        EXPECT_EQ(ZRGETD(0, 2, buf.data(), &mark, h1), ZR_LOCKED);
        EXPECT_TRUE(table_empty(h1));
        EXPECT_EQ(__zr[h1][0].currec, 1) << "a failed read does not move the cursor";
        EXPECT_EQ(unlock_at(h2, 0, c.held_by_h2.first, c.held_by_h2.second), 0);
        EXPECT_EQ(ZRGETD(0, 2, buf.data(), &mark, h1), ZR_OK);
        EXPECT_EQ(buf, rec("second"));
    }

    // The place of the next record is held: the add fails after taking the
    // header lock, gives it back and leaves counters and file as they were.
    const auto before = read_file("d");
    ASSERT_EQ(lock_at(h2, 0, rec3, kRecSize + 3), 1);
    auto r = rec("third");
    EXPECT_EQ(ZRADD(0, r.data(), kRecSize, 'y', h1), ZR_LOCKED);
    EXPECT_TRUE(table_empty(h1));
    EXPECT_EQ(probe_with(h2, 0, 4, 20), 1) << "the header lock was given back";
    EXPECT_EQ(numrec_of(h1, 0), 2);
    EXPECT_EQ(read_file("d"), before);
    EXPECT_EQ(unlock_at(h2, 0, rec3, kRecSize + 3), 0);
    add(h1, "third");
    EXPECT_EQ(numrec_of(h2, 0), 3);
}

TEST_F(SharedFileTest, ClosingForgetsTheLocksOfTheFile) {
    ASSERT_EQ(lock(100, 10), 1);
    EXPECT_EQ(ZRCLOSED(0, h1), ZR_OK);
    EXPECT_TRUE(table_empty(h1));
    EXPECT_EQ(probe(100, 10), 1);
    // Reopened in the same slot, the range must be locked afresh, not found
    // covered by an entry of the closed file.
    ASSERT_EQ(ZROPEND("d", h1), 0);
    EXPECT_EQ(lock(100, 10), 1);
    EXPECT_EQ(probe(100, 10), ZR_LOCKED);
}

TEST_F(SharedFileTest, OwnWholeFileLockCoversTheDataCalls) {
    add(h1, "first");
    // As the caller's own lock on the whole file: every range the data routines
    // ask for lies inside it, so they neither lock nor unlock at the system.
    ASSERT_EQ(lock(0, kWholeFile), 1);
    const uint64_t calls = fault_count(Op::lock);
    add(h1, "second");
    EXPECT_EQ(numrec_of(h1, 0), 2);
    std::array<char, kRecSize> buf{};
    int16_t mark;
    EXPECT_EQ(ZRGETFD(0, buf.data(), &mark, h1), ZR_OK);
    EXPECT_EQ(ZRGETND(0, buf.data(), &mark, h1), ZR_OK);
    EXPECT_EQ(buf, rec("second"));
    EXPECT_EQ(fault_count(Op::lock), calls);
    EXPECT_EQ(held(h1, 0), (std::vector<Range>{{0, kWholeFile}}));
    EXPECT_EQ(probe(4, 20), ZR_LOCKED);
    EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h2), ZR_LOCKED)
        << "the other handle cannot read the header";

    EXPECT_EQ(unlock(0, kWholeFile), 0);
    EXPECT_EQ(numrec_of(h2, 0), 2);
}

TEST_F(SharedFileTest, CountersAreReadAgainInMultiUserMode) {
    add(h1, "a1");
    add(h1, "a2");
    EXPECT_EQ(numrec_of(h2, 0), 2);
    add(h2, "b1");
    add(h2, "b2");
    add(h2, "b3");
    // The add takes its place from the counters as the file has them now, not
    // from the copy h1 made before h2's adds.
    EXPECT_EQ(__zr[h1][0]._dat.numrec, 2);
    add(h1, "a3");
    EXPECT_EQ(__zr[h1][0]._dat.numrec, 6);
    EXPECT_EQ(numrec_of(h2, 0), 6);
    EXPECT_EQ(numrec_of(h1, 0), 6);
    std::array<char, kRecSize> buf{};
    int16_t mark;
    const char* expected[] = {"a1", "a2", "b1", "b2", "b3", "a3"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(i == 0 ? ZRGETFD(0, buf.data(), &mark, h2) : ZRGETND(0, buf.data(), &mark, h2), ZR_OK);
        EXPECT_EQ(buf, rec(expected[i]));
    }
    EXPECT_EQ(ZRGETND(0, buf.data(), &mark, h2), ZR_LAST_RECORD);
    EXPECT_TRUE(table_empty(h1));
    EXPECT_TRUE(table_empty(h2));
}

// Two handles add in turn through two index files, one of them holding two
// indexes, of order 3 so that roots split and move often. Each add reads what
// the other handle may have changed since (the counters, each file's table,
// each root) once, and writes back only what it changed: an add into root
// leaves reads the counters, two tables and three roots and writes the record,
// the counters and three leaves, no table. What is skipped must never be
// stale: every key is found through each handle and each index afterwards,
// and both files pass the independent check.
TEST_F(SharedFileTest, AnAddReadsWhatOthersMayHaveChangedOnceAndWritesOnlyWhatItChanged) {
    _zrcrind two[2] = {index_on('s', 6, 0, 3), index_on('l', 0, 6, 3)};
    _zrcrind one = index_on('l', 0, 6, 3);
    ASSERT_EQ(ZRCRIND(0, "ab", 2, two, h1), 0);
    ASSERT_EQ(ZRCRIND(0, "c", 1, &one, h1), 1);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(0, "ab", ret, h2), 0);
    ASSERT_EQ(ZROPENI(0, "c", ret, h2), 1);
    constexpr int kAdds = 60;
    auto record = [](int i) {
        std::array<char, kRecSize> r{};
        std::snprintf(r.data(), 7, "k%05d", (i * 37) % 1000);
        const int32_t n = 1000 - i;
        std::memcpy(r.data() + 6, &n, 4);
        return r;
    };
    for (int i = 0; i < kAdds; ++i) {
        SCOPED_TRACE(i);
        const std::array<char, kRecSize> r = record(i);
        fault_clear();
        ASSERT_EQ(ZRADD(0, r.data(), kRecSize, 'n', i % 2 ? h2 : h1), ZR_OK);
        if (i < 2) { // every root a leaf with room
            EXPECT_EQ(fault_count(Op::read), 6u);
            EXPECT_EQ(fault_count(Op::write), 5u);
        }
    }
    fault_clear();
    for (const int16_t h : {h1, h2}) {
        for (int i = 0; i < kAdds; ++i) {
            SCOPED_TRACE(testing::Message() << "handle " << h << ", record " << i);
            const std::array<char, kRecSize> r = record(i);
            std::array<char, kRecSize> got{};
            int16_t mark;
            for (const auto& [l, nl] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
                const char* key = l == 0 && nl == 0 ? r.data() : r.data() + 6;
                got.fill(0);
                ASSERT_EQ(ZRGETI(0, l, nl, key, got.data(), &mark, h), ZR_OK) << l << "/" << nl;
                EXPECT_EQ(got, r);
            }
        }
    }
    for (const char* file : {"ab", "c"}) {
        std::string error;
        const auto reports = zrtest::check_index_file(file, {}, &error);
        EXPECT_EQ(error, "") << file;
        for (const auto& rep : reports) {
            EXPECT_TRUE(rep.ok) << file << ": " << rep.error;
            EXPECT_EQ(rep.entries.size(), static_cast<size_t>(kAdds)) << file;
        }
    }
}

TEST_F(SharedFileTest, AnotherProgramsAddIsSeen) {
    add(h1, "mine");
    ChildProcess child([](ChildProcess&) {
        const int16_t h = ZRINIT();
        if (h < 0 || ZRMUSER('y', h) != ZR_OK) return 2;
        const int16_t k = ZROPEND("d", h);
        if (k < 0) return 3;
        auto r = rec("theirs");
        if (ZRADD(k, r.data(), kRecSize, 'y', h) != ZR_OK) return 4;
        return ZRCLOSED(k, h) == ZR_OK ? 0 : 5;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(numrec_of(h1, 0), 2);
    std::array<char, kRecSize> buf{};
    int16_t mark;
    EXPECT_EQ(ZRGETD(0, 2, buf.data(), &mark, h1), ZR_OK);
    EXPECT_EQ(buf, rec("theirs"));
    add(h1, "mine too");
    EXPECT_EQ(ZRGETD(0, 3, buf.data(), &mark, h1), ZR_OK);
    EXPECT_EQ(buf, rec("mine too"));
}

// ---- who may open a file: single-user mode keeps it, multi-user mode shares it ----

// Another program that opens "d" and its index "i", closes them, adds, switches
// mode or ends, as the test asks; each request answered with the call's status.
enum class Ask : int16_t { open_single, open_multi, close, add, quit };

class OtherProgram {
public:
    OtherProgram()
        : child_([](ChildProcess& io) {
              const int16_t h = ZRINIT();
              if (h < 0) return 2;
              int16_t k = -1;
              for (;;) {
                  const Ask a = io.receive_value<Ask>(Ask::quit);
                  int16_t r = ZR_OK;
                  switch (a) {
                  case Ask::open_single:
                  case Ask::open_multi: {
                      r = ZRMUSER(a == Ask::open_multi ? 'y' : 'n', h);
                      if (r != ZR_OK && r != ZR_MULTI_ALREADY_ON) {
                          io.send_value(r);
                          io.send_value(r);
                          continue;
                      }
                      // The index file is asked about over a data file of its own.
                      char ret[1] = {'y'};
                      k = ZROPEND("d", h);
                      r = k;
                      if (k < 0) {
                          const int16_t own = ZROPEND("own", h);
                          const int16_t l = own < 0 ? own : ZROPENI(own, "i", ret, h);
                          if (own >= 0) ZRCLOSED(own, h);
                          io.send_value(r);
                          io.send_value(l);
                          continue;
                      }
                      r = ZROPENI(k, "i", ret, h);
                      if (r < 0) {
                          ZRCLOSED(k, h);
                          k = -1;
                      }
                      io.send_value(int16_t{0});
                      io.send_value(r);
                      continue;
                  }
                  case Ask::close:
                      r = ZRCLOSED(k, h);
                      k = -1;
                      break;
                  case Ask::add: {
                      auto rec_ = rec("theirs");
                      r = ZRADD(k, rec_.data(), kRecSize, 'y', h);
                      break;
                  }
                  case Ask::quit: return 0;
                  }
                  io.send_value(r);
              }
          }) {}
    bool started() const { return child_.started(); }
    // The open's statuses for the data file and the index file.
    std::pair<int16_t, int16_t> open(bool multi) {
        if (!child_.send_value(multi ? Ask::open_multi : Ask::open_single)) return {kNoAnswer, kNoAnswer};
        const int16_t d = child_.receive_value<int16_t>(kNoAnswer);
        return {d, child_.receive_value<int16_t>(kNoAnswer)};
    }
    int16_t ask(Ask a) { return child_.ask<int16_t>(a, kNoAnswer); }
    ChildProcess& process() { return child_; }

private:
    ChildProcess child_;
};

class OpenModeTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // "d" with index "i", and "own", a data file the other program opens
        // "i" over when it may not open "d".
        const int16_t c = ZRINIT();
        _zr_field fields[1] = {{'s', "name", 6}};
        ASSERT_EQ(ZRCRDATA("own", kRecSize, 1, fields, c), 0);
        ASSERT_EQ(ZRCRDATA("d", kRecSize, 1, fields, c), 1);
        _zrcrind by_name = index_on('s', 6, 0, 4);
        ASSERT_EQ(ZRCRIND(1, "i", 1, &by_name, c), 0);
        ASSERT_EQ(ZRCLOSED(0, c), ZR_OK);
        ASSERT_EQ(ZRCLOSED(1, c), ZR_OK);
        ZRREMWIN(c);
    }

    // A client of this program with "d" and "i" open in the mode asked: the
    // data file's and the index file's statuses.
    static std::pair<int16_t, int16_t> open_here(int16_t h, int16_t* k) {
        char ret[1] = {'y'};
        *k = ZROPEND("d", h);
        if (*k < 0) return {*k, 0};
        return {0, ZROPENI(*k, "i", ret, h)};
    }
};

TEST_F(OpenModeTest, ProgramsWhoseModesDoNotShareNeverMeetOnAFile) {
    const struct Case {
        const char* what;
        bool first_multi, second_multi;
        int16_t second; // the second program's open of either file
    } cases[] = {
        {"single-user beside single-user", false, false, ZR_OPEN_ELSEWHERE},
        {"multi-user beside single-user", false, true, ZR_OPEN_ELSEWHERE},
        {"single-user beside multi-user", true, false, ZR_OPEN_ELSEWHERE},
        {"multi-user beside multi-user", true, true, ZR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int16_t h = new_client(c.first_multi);
        int16_t k = -1;
        ASSERT_EQ(open_here(h, &k), (std::pair<int16_t, int16_t>{0, 0}));
        const int32_t had = numrec_of(h, k);
        OtherProgram other;
        ASSERT_TRUE(other.started());
        const auto [d, i] = other.open(c.second_multi);
        EXPECT_EQ(d, c.second);
        EXPECT_EQ(i, c.second);
        if (c.second == ZR_OK) {
            // Sharing programs both add, and each sees the other's record.
            EXPECT_EQ(other.ask(Ask::add), ZR_OK);
            auto mine = rec("mine");
            EXPECT_EQ(ZRADD(k, mine.data(), kRecSize, 'y', h), ZR_OK);
            EXPECT_EQ(numrec_of(h, k), had + 2);
            EXPECT_EQ(other.ask(Ask::close), ZR_OK);
        } else {
            // The refused program left nothing open; the holder works on.
            auto mine = rec("mine");
            EXPECT_EQ(ZRADD(k, mine.data(), kRecSize, 'y', h), ZR_OK);
        }
        EXPECT_EQ(other.ask(Ask::quit), kNoAnswer);
        EXPECT_EQ(other.process().reap(), 0);
        EXPECT_EQ(ZRCLOSED(k, h), ZR_OK);
        ZRREMWIN(h);
        // Once the holder is gone, the file opens in either mode.
        OtherProgram after;
        EXPECT_EQ(after.open(!c.second_multi), (std::pair<int16_t, int16_t>{0, 0}));
        EXPECT_EQ(after.ask(Ask::quit), kNoAnswer);
        EXPECT_EQ(after.process().reap(), 0);
    }
}

TEST_F(OpenModeTest, AKilledHoldersFilesOpenAgain) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-user holder" : "single-user holder");
        OtherProgram holder;
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.open(multi), (std::pair<int16_t, int16_t>{0, 0}));
        const int16_t h = new_client(false);
        int16_t k = -1;
        EXPECT_EQ(open_here(h, &k).first, ZR_OPEN_ELSEWHERE);
        ASSERT_TRUE(holder.process().kill());
        holder.process().wait();
        // Its hold went with it.
        EXPECT_EQ(open_here(h, &k), (std::pair<int16_t, int16_t>{0, 0}));
        EXPECT_EQ(ZRCLOSED(k, h), ZR_OK);
        ZRREMWIN(h);
    }
}

TEST_F(OpenModeTest, SwitchingModeChangesWhatTheOpenFilesShow) {
    const int16_t h = new_client(false);
    int16_t k = -1;
    ASSERT_EQ(open_here(h, &k), (std::pair<int16_t, int16_t>{0, 0}));
    OtherProgram other;
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.open(true).first, ZR_OPEN_ELSEWHERE);
    // Switched on, the files are shared with multi-user programs.
    ASSERT_EQ(ZRMUSER('y', h), ZR_OK);
    ASSERT_EQ(other.open(true), (std::pair<int16_t, int16_t>{0, 0}));
    EXPECT_EQ(other.ask(Ask::add), ZR_OK);
    // Switching off while the other program has them open is refused: the
    // mode stays on, and both go on sharing.
    EXPECT_EQ(ZRMUSER('n', h), ZR_OPEN_ELSEWHERE);
    EXPECT_EQ(__zrmuser[h], 'y');
    EXPECT_NE(__zrms[h], nullptr);
    auto mine = rec("mine");
    EXPECT_EQ(ZRADD(k, mine.data(), kRecSize, 'y', h), ZR_OK);
    EXPECT_EQ(other.ask(Ask::add), ZR_OK);
    EXPECT_EQ(numrec_of(h, k), 3); // the other program's two adds and this one
    // Once it has closed them, the switch goes through and the files are this
    // program's alone again.
    EXPECT_EQ(other.ask(Ask::close), ZR_OK);
    EXPECT_EQ(ZRMUSER('n', h), ZR_OK);
    EXPECT_EQ(other.open(true).first, ZR_OPEN_ELSEWHERE);
    EXPECT_EQ(other.open(false).first, ZR_OPEN_ELSEWHERE);
    EXPECT_EQ(other.ask(Ask::quit), kNoAnswer);
    EXPECT_EQ(other.process().reap(), 0);
    EXPECT_EQ(ZRCLOSED(k, h), ZR_OK);
}

// Two handles of one program are two open files, whose holds exclude each
// other as two programs' do: only multi-user handles share a file.
TEST_F(OpenModeTest, TwoHandlesOfOneProgramAsTwoPrograms) {
    const struct Case {
        bool first_multi, second_multi;
        int16_t second;
    } cases[] = {
        {false, false, ZR_OPEN_ELSEWHERE},
        {false, true, ZR_OPEN_ELSEWHERE},
        {true, false, ZR_OPEN_ELSEWHERE},
        {true, true, ZR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << (c.first_multi ? "multi" : "single") << ", second "
                                        << (c.second_multi ? "multi" : "single"));
        const int16_t a = new_client(c.first_multi), b = new_client(c.second_multi);
        int16_t ka = -1, kb = -1;
        ASSERT_EQ(open_here(a, &ka), (std::pair<int16_t, int16_t>{0, 0}));
        EXPECT_EQ(open_here(b, &kb).first, c.second);
        if (c.second != ZR_OK) {
            // The index file alone is refused as well, over another data file.
            char ret[1] = {'y'};
            const int16_t own = ZROPEND("own", b);
            ASSERT_GE(own, 0);
            EXPECT_EQ(ZROPENI(own, "i", ret, b), c.second);
            EXPECT_EQ(ZRCLOSED(own, b), ZR_OK);
        } else {
            EXPECT_EQ(ZRCLOSED(kb, b), ZR_OK);
        }
        // The refusal left no slot taken.
        for (const _fileman& f : __zr[b]) EXPECT_NE(f.update, 'n');
        EXPECT_EQ(ZRCLOSED(ka, a), ZR_OK);
        // With the first handle's files closed, the second may have them.
        EXPECT_EQ(open_here(b, &kb), (std::pair<int16_t, int16_t>{0, 0}));
        EXPECT_EQ(ZRCLOSED(kb, b), ZR_OK);
        ZRREMWIN(a);
        ZRREMWIN(b);
    }
}

} // namespace
