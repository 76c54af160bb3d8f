// Several programs at once on one data file with two index files in multi-user
// mode: adds, deletes, undeletes, moving and in-place updates, lookups, partial
// searches and walks, with delete-reuse on and auto-update in some of them.
// Each program owns the ids it adds (id % programs is its number), keeps what
// every answer says of them, and checks its lookups against that as it goes;
// afterwards the files are held against all the programs' accounts:
//  - a change answered with a refusal (-201, -212) was not made, one answered
//    0 (1 for a move) is there, nothing else changed;
//  - every live id is found by exact lookup, partial search and the duplicate
//    test of an add;
//  - the counters count the records and their marks, and the inspection's
//    check of the data and index files finds no fault.
// It runs in three forms: four programs of 1500 operations each; short runs of
// eight programs of 300 operations, one after another with seeds of their own
// for a bounded time; and the same with every second program in the idle
// scheduling class, so that it is held off the processor at any step while the
// others go on. ZR_SOAK_OPS and ZR_SOAK_PROGRAMS set the first form's
// operations per program (default 1500) and programs (default 4),
// ZR_SOAK_SECONDS the time each of the others runs for (default 40),
// ZR_SOAK_SEED the first seed, for longer runs by hand.
#include "support/fixture.h"
#include "support/proc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::ChildProcess;
using zrtest::index_of;
using zrtest::TempDirTest;

#pragma pack(push, 1)
struct Rec {
    int32_t id;     // "l" key of index file "ids", unique
    int32_t group;  // with `name`, the composite key of index file "groups"
    char name[8];   // eight hex digits of the id, or "shared" (duplicates allowed)
    int32_t writer;
    int32_t version;
    char fill[8];
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 32);
constexpr int32_t kSize = sizeof(Rec);

enum State : int32_t { absent = 0, live = 1, deleted = 2 };
struct Owned {
    int32_t id;
    int32_t state;
    Rec rec;
};

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

Rec make(int32_t id, int32_t writer, std::mt19937& rng, bool shared) {
    Rec r{};
    r.id = id;
    r.group = static_cast<int32_t>(rng() % 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(id));
    std::memcpy(r.name, shared ? "shared\0\0" : hex, 8);
    r.writer = writer;
    r.version = 0;
    for (char& c : r.fill) c = static_cast<char>('a' + rng() % 26);
    return r;
}

Bytes id_key(int32_t id) {
    Bytes k(8, 0);
    std::memcpy(&k[0], &id, 4);
    return k;
}

bool refusal(int16_t s) { return s == ZR_LOCKED || s == ZR_RECORD_COUNT_CHANGED; }

// One program's run: its account of its ids goes to "account.<n>", every
// answer it did not expect to "faults.<n>" (the exit code counts them).
int program(int me, int programs, int ops, uint32_t seed, bool idle) {
    if (idle) {
        // Run only when nothing else wants the processor; where the idle
        // class is not granted, at the lowest priority.
        sched_param param{};
        if (sched_setscheduler(0, SCHED_IDLE, &param) != 0 && nice(19) == -1) return 92;
    }
    std::mt19937 rng(seed + static_cast<uint32_t>(me) * 7919u);
    std::vector<std::string> faults;
    auto fault = [&](const std::string& what, int16_t s) {
        if (faults.size() < 40) faults.push_back(what + ": " + std::to_string(s));
    };
    const int16_t h = ZRINIT();
    if (h < 0 || ZRMUSER('y', h) != 0) return 90;
    ZRDELOW('y', h);
    if (me % 2 == 1) ZRAUTOUP('y', h);
    // Opening locks each file whole for a moment: another program's open or
    // add may refuse it, and it is asked again.
    auto opened = [](auto call) {
        auto held = [](int16_t s) { return s == ZR_LOCKED || s == ZR_OPEN_LOCKED; };
        int16_t s = ZR_LOCKED;
        for (int tries = 0; tries < 5000 && held(s); ++tries) {
            if (held(s = call())) ::usleep(200);
        }
        return s;
    };
    const int16_t k = opened([&] { return ZROPEND("d", h); });
    char ret[2] = {'y', 'y'};
    const int16_t l0 = k < 0 ? k : opened([&] { return ZROPENI(k, "ids", ret, h); });
    const int16_t l1 = l0 != 0 ? l0 : opened([&] { return ZROPENI(k, "groups", ret + 1, h); });
    if (l1 != 1) {
        std::ofstream("faults." + std::to_string(me)) << "cannot open the files: " << l1 << "\n";
        return 91;
    }

    // A caller told "refused" tries again, after a short pause; every refused
    // attempt leaves the account as it was.
    int64_t refused = 0, made = 0;
    auto tries = [&](auto call) {
        int16_t s = 0;
        for (int i = 0; i < 8; ++i) {
            if (!refusal(s = call())) break;
            ++refused;
            ::usleep(50 + rng() % 200);
        }
        if (s >= 0) ++made;
        return s;
    };
    std::map<int32_t, Owned> mine;
    int32_t next = 1;
    auto fresh_id = [&] { return me + programs * next++; };
    auto pick = [&](int32_t state) -> Owned* {
        std::vector<Owned*> c;
        for (auto& [id, o] : mine)
            if (o.state == state) c.push_back(&o);
        return c.empty() ? nullptr : c[rng() % c.size()];
    };
    // The record number of a live record of mine (its place is stable while it lives).
    auto number_of = [&](int32_t id, int32_t* rec) -> int16_t {
        Rec r{};
        int16_t del = -1;
        const int16_t s = ZRGETI(k, 0, 0, id_key(id).data(), &r, &del, h);
        return s ? s : ZRSETD2I(k, 0, 0, rec, h);
    };

    for (int n = 0; n < ops; ++n) {
        const uint32_t dice = rng() % 100;
        Rec buf{}, dum{};
        int16_t del = -1;
        if (dice < 28 || mine.empty()) { // add
            const bool shared = rng() % 10 == 0;
            const Rec r = make(fresh_id(), me, rng, shared);
            const int16_t s = tries([&] { return ZRADD(k, &r, 0, shared ? 'y' : 'n', h); });
            if (s == 0) mine[r.id] = {r.id, live, r};
            else if (refusal(s)) mine[r.id] = {r.id, absent, r};
            else fault("add", s);
        } else if (dice < 40) { // delete
            Owned* o = pick(live);
            if (!o) continue;
            const bool by_key = rng() % 2;
            const int16_t s = tries([&] {
                if (by_key) return ZRDELI(k, 0, 0, id_key(o->id).data(), h);
                int32_t rec = 0;
                const int16_t f = number_of(o->id, &rec);
                return f ? f : ZRDELD(k, rec, h);
            });
            if (s == 0) o->state = deleted;
            else if (!refusal(s)) fault("delete of a live record", s);
        } else if (dice < 48) { // undelete
            Owned* o = pick(deleted);
            if (!o) continue;
            const int16_t s = tries([&] { return ZRUNDELI(k, 0, 0, id_key(o->id).data(), h); });
            if (s == 0) o->state = live;
            else if (s == ZR_KEY_NOT_FOUND) o->state = absent; // another program's add took its place
            else if (!refusal(s)) fault("undelete", s);
        } else if (dice < 58) { // move: every key new
            Owned* o = pick(live);
            if (!o) continue;
            const Rec r = make(fresh_id(), me, rng, false);
            const bool by_key = rng() % 2;
            const int16_t s = tries([&] {
                if (by_key) return ZRUPI(k, 0, 0, id_key(o->id).data(), &r, 0, &del, &dum, 1, h);
                int32_t rec = 0;
                const int16_t f = number_of(o->id, &rec);
                return f ? f : ZRUPD(k, rec, &r, 0, &del, &dum, 1, h);
            });
            if (s == ZR_MOVED) {
                o->state = deleted;
                mine[r.id] = {r.id, live, r};
            } else if (refusal(s)) {
                mine[r.id] = {r.id, absent, r};
            } else {
                fault("move", s);
            }
        } else if (dice < 66) { // in place
            Owned* o = pick(live);
            if (!o) continue;
            Rec r = o->rec;
            ++r.version;
            for (char& c : r.fill) c = static_cast<char>('a' + rng() % 26);
            const int16_t s = tries([&] { return ZRUPI(k, 0, 0, id_key(o->id).data(), &r, 0, &del, &dum, 0, h); });
            if (s == 0) o->rec = r;
            else if (!refusal(s)) fault("update in place", s);
        } else if (dice < 84) { // lookups, exact and partial
            Owned* o = pick(static_cast<int32_t>(rng() % 3));
            if (!o) continue;
            const int16_t s = rng() % 2 ? ZRGETI(k, 0, 0, id_key(o->id).data(), &buf, &del, h)
                                        : ZRGETIP(k, 0, 0, id_key(o->id).data(), 1, 4, &buf, &del, h);
            if (refusal(s)) continue;
            if (o->state == live) {
                if (s != 0 || del != 0 || std::memcmp(&buf, &o->rec, kSize) != 0) fault("a live id looked up", s);
            } else if (o->state == absent) {
                if (s != ZR_KEY_NOT_FOUND && s != ZR_PARTIAL_NOT_FOUND) fault("an id never added looked up", s);
            } else if (s == 0) {
                if (del != 1 || std::memcmp(&buf, &o->rec, kSize) != 0) fault("a deleted id looked up", s);
            } else if (s == ZR_KEY_NOT_FOUND || s == ZR_PARTIAL_NOT_FOUND) {
                o->state = absent; // its place was taken
            } else {
                fault("a deleted id looked up", s);
            }
        } else if (dice < 90) { // the duplicate test finds a live id
            Owned* o = pick(live);
            if (!o) continue;
            Rec r = make(o->id, me, rng, false);
            r.group = 99; // the composite key is new: only the id can refuse it
            const int16_t s = ZRADD(k, &r, 0, 'n', h);
            if (s != ZR_DUPLICATE_KEY && !refusal(s)) fault("an add of a live id", s);
            if (s == 0) ++next; // it went in: the account no longer holds
        } else { // a short walk in id order
            int16_t s = ZRGETFI(k, 0, 0, &buf, &del, h);
            int32_t last = INT32_MIN;
            for (int step = 0; step < 30 && s == 0; ++step) {
                if (buf.id < last) fault("a walk out of order", buf.id);
                last = buf.id;
                s = ZRGETNI(k, 0, 0, &buf, &del, h);
            }
            // At the end the cursor is placed on the last key anew, which another
            // program's lock can refuse (-308): the walk has reached the end either way.
            if (s != 0 && s != ZR_END_OF_INDEX && s != ZR_END_REPOSITION && s != ZR_NO_RECORDS && !refusal(s))
                fault("a walk", s);
        }
    }
    if (ZRCLOSED(k, h) != 0) fault("close", -1);
    ZRFREE(h);
    ZRREMWIN(h);

    std::ofstream acc("account." + std::to_string(me), std::ios::binary);
    for (const auto& [id, o] : mine) acc.write(reinterpret_cast<const char*>(&o), sizeof o);
    std::ofstream("stats." + std::to_string(me)) << made << " " << refused << "\n";
    std::ofstream fl("faults." + std::to_string(me));
    for (const std::string& f : faults) fl << f << "\n";
    return static_cast<int>(faults.size());
}

// How the programs of one run are set up.
struct Form {
    int programs;
    int ops;
    bool idle_odd; // every second program in the idle scheduling class
};

// One run in the current directory: the files made anew, the programs run,
// and the files held against every program's account.
void soak(const Form& form, uint32_t seed) {
    const int programs = form.programs;
    const int ops = form.ops;
    {
        const int16_t h = ZRINIT();
        ASSERT_GE(h, 0);
        const int16_t k = ZRCRDATA("d", kSize, 0, nullptr, h);
        ASSERT_EQ(k, 0);
        _zrcrind ids = index_of({{'l', 4, 0}}, 3);
        _zrcrind groups = index_of({{'l', 4, 4}, {'s', 8, 8}}, 3);
        ASSERT_EQ(ZRCRIND(k, "ids", 1, &ids, h), 0);
        ASSERT_EQ(ZRCRIND(k, "groups", 1, &groups, h), 1);
        ASSERT_EQ(ZRCLOSED(k, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
    }
    {
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int p = 0; p < programs; ++p)
            children.push_back(std::make_unique<ChildProcess>(
                [=](ChildProcess&) { return program(p, programs, ops, seed, form.idle_odd && p % 2 == 1); }));
        for (int p = 0; p < programs; ++p) {
            // 90 to 92: it could not start; otherwise the answers it did not expect.
            EXPECT_EQ(children[p]->wait(), 0) << "program " << p;
            std::ifstream fl("faults." + std::to_string(p));
            for (std::string line; std::getline(fl, line);) ADD_FAILURE() << "program " << p << ": " << line;
        }
    }

    // Every program's account.
    std::map<int32_t, Owned> owned;
    int64_t made = 0, refused = 0;
    for (int p = 0; p < programs; ++p) {
        int64_t m = 0, r = 0;
        std::ifstream("stats." + std::to_string(p)) >> m >> r;
        made += m;
        refused += r;
        std::ifstream acc("account." + std::to_string(p), std::ios::binary);
        Owned o;
        while (acc.read(reinterpret_cast<char*>(&o), sizeof o)) owned[o.id] = o;
    }
    int live_owned = 0;
    for (const auto& [id, o] : owned) live_owned += o.state == live;

    // The records as the data file holds them.
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    const int16_t k = ZROPEND("d", h);
    ASSERT_EQ(k, 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(k, "ids", ret, h), 0);
    ASSERT_EQ(ZROPENI(k, "groups", ret + 1, h), 1);
    std::map<int32_t, int> live_ids;
    int32_t marks = 0, records = 0;
    Rec r{};
    int16_t del = -1;
    for (int16_t s = ZRGETFD(k, &r, &del, h); s == 0; s = ZRGETND(k, &r, &del, h)) {
        ++records;
        if (del) {
            ++marks;
            continue;
        }
        ++live_ids[r.id];
        auto it = owned.find(r.id);
        if (it == owned.end() || it->second.state != live) {
            ADD_FAILURE() << "id " << r.id << " is live, though its program's answers say "
                          << (it == owned.end() ? "it was never added" : it->second.state == deleted ? "deleted" : "not added");
        } else if (std::memcmp(&r, &it->second.rec, kSize) != 0) {
            ADD_FAILURE() << "id " << r.id << " holds other data than its program's last answered change";
        }
    }
    for (const auto& [id, n] : live_ids) EXPECT_EQ(n, 1) << "id " << id << " is live " << n << " times";
    EXPECT_EQ(static_cast<int>(live_ids.size()), live_owned) << "live records that the answers say are there";
    int32_t numrec = 0, delrec = 0, size = 0, cur = 0, fields = 0;
    ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, &size, &cur, &fields, h), 0);
    EXPECT_EQ(numrec, records);
    EXPECT_EQ(delrec, marks) << "the header counts the deleted marks";

    // Every live id is found three ways.
    int probes = 0;
    for (const auto& [id, o] : owned) {
        if (o.state != live) continue;
        Rec got{};
        EXPECT_EQ(ZRGETI(k, 0, 0, id_key(id).data(), &got, &del, h), 0) << "id " << id;
        EXPECT_EQ(ZRGETIP(k, 0, 0, id_key(id).data(), 1, 4, &got, &del, h), 0) << "id " << id;
        if (++probes % 8 == 0) {
            Rec dup = o.rec;
            dup.group = 99;
            EXPECT_EQ(ZRADD(k, &dup, 0, 'n', h), ZR_DUPLICATE_KEY) << "id " << id;
        }
    }
    EXPECT_GT(probes, 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    ZRFREE(h);
    ZRREMWIN(h);

    const zr::inspect::CheckReport rep = zr::inspect::check_files("d", {"ids", "groups"});
    for (const zr::inspect::Fault& f : rep.faults)
        ADD_FAILURE() << "check: " << f.file << " record " << f.record << " node " << f.node << ": " << f.what;
    std::printf("[ soak     ] %d programs x %d operations%s, seed %u: %lld changes made, %lld attempts refused; "
                "%d records, %d deleted, %d live ids\n",
                programs, ops, form.idle_odd ? " (every second idle)" : "", static_cast<unsigned>(seed),
                static_cast<long long>(made), static_cast<long long>(refused), records, marks,
                live_owned);
}

class Soak : public TempDirTest {};

uint32_t first_seed() { return static_cast<uint32_t>(env_int("ZR_SOAK_SEED", 20261225)); }

// Runs of one form, each in a directory of its own with the next seed, one
// after another until `seconds` have passed (at least one run).
void soak_for(const Form& form, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint32_t seed = first_seed();
    for (int run = 0; run == 0 || std::chrono::steady_clock::now() < until; ++run, ++seed) {
        SCOPED_TRACE(testing::Message() << "run " << run << ", seed " << seed);
        const std::string dir = "run." + std::to_string(run);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        soak(form, seed);
        ASSERT_EQ(chdir(".."), 0);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(Soak, EveryAnswerMatchesTheFiles) {
    const uint32_t seed = first_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    soak({env_int("ZR_SOAK_PROGRAMS", 4), env_int("ZR_SOAK_OPS", 1500), false}, seed);
}

TEST_F(Soak, ShortRunsOfEightPrograms) { soak_for({8, 300, false}, env_int("ZR_SOAK_SECONDS", 40)); }

TEST_F(Soak, ShortRunsWithEverySecondProgramIdle) { soak_for({8, 300, true}, env_int("ZR_SOAK_SECONDS", 40)); }

} // namespace
