// What a call answers is what it did, in multi-user mode with another program
// holding a lock: either 0 (1 for a move) and the change made, or a refusal and
// not a byte of any file changed. The other program is a forked child that
// holds one record or one index file of the same files while the call runs.
//
// The data file: records 1 to 8 of 16 bytes, ids 1 to 8, records 3 and 8
// deleted, delete-reuse on, so that record 3 is offered for reuse. Index file 0
// holds the unique id, index file 1 a group number shared by several records.
#include "support/fixture.h"
#include "support/layout.h"
#include "support/proc.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::read_file;
using zrtest::ChildProcess;
using zrtest::TempDirTest;

constexpr int32_t kSize = 16;
constexpr int32_t kFirst = zrtest::layout::kFieldTable;
int32_t loc_of(int32_t rec) { return kFirst + (rec - 1) * (kSize + 3); }

Bytes rec_for(int32_t id, int32_t group, char fill = 'a') {
    Bytes r(kSize, static_cast<uint8_t>(fill));
    std::memcpy(&r[0], &id, 4);
    std::memcpy(&r[4], &group, 4);
    return r;
}
Bytes key_of(int32_t id) {
    Bytes k(8, 0); // the id, then the entry's location (ignored by the lookup)
    std::memcpy(&k[0], &id, 4);
    return k;
}

_zrcrind on_field(uint16_t offset) { return zrtest::index_on('l', 4, offset, 2); }

// What the other program holds while the call runs.
enum class Hold { record, index_file };
struct Held {
    Hold what;
    int32_t n; // record number or index-file number
};

class Answers : public TempDirTest {
protected:
    // The files as the comment at the top tells, made anew.
    void build() {
        zrtest::reset_library();
        for (const char* f : {"d", "u", "g"}) std::remove(f);
        hh = ZRINIT();
        ASSERT_GE(hh, 0);
        ASSERT_EQ(ZRMUSER('y', hh), 0);
        ZRDELOW('y', hh);
        k = ZRCRDATA("d", kSize, 0, nullptr, hh);
        ASSERT_EQ(k, 0);
        _zrcrind u = on_field(0), g = on_field(4);
        ASSERT_EQ(ZRCRIND(k, "u", 1, &u, hh), 0);
        ASSERT_EQ(ZRCRIND(k, "g", 1, &g, hh), 1);
        for (int32_t id = 1; id <= 8; ++id) ASSERT_EQ(ZRADD(k, rec_for(id, id % 3).data(), 0, 'y', hh), 0);
        ASSERT_EQ(ZRDELD(k, 8, hh), 0);
        ASSERT_EQ(ZRDELD(k, 3, hh), 0);
        ASSERT_EQ(__zr[hh][k].owrec, loc_of(3));
    }

    // Runs `call` while a child holds `held`; the child lets go afterwards.
    int16_t while_held(const Held& held, const std::function<int16_t()>& call) {
        ChildProcess child([held](ChildProcess& me) {
            const int16_t h = ZRINIT();
            char flags[2] = {'y', 'y'};
            int16_t s = h < 0 ? h : ZRMUSER('y', h);
            const int16_t kc = s ? s : ZROPEND("d", h);
            if (kc < 0) s = kc;
            if (!s && (s = ZROPENI(kc, "u", flags, h)) >= 0) s = ZROPENI(kc, "g", flags + 1, h);
            if (s >= 0) // ZRLOCKI answers 1 for a lock it took
                s = held.what == Hold::record ? ZRLOCKDR(kc, held.n, h)
                                              : static_cast<int16_t>(ZRLOCKI(kc, static_cast<int16_t>(held.n), h) - 1);
            me.send_value(s);
            me.receive_value<char>(0); // until the call is done
            return s == 0 ? 0 : 1;
        });
        EXPECT_TRUE(child.started());
        EXPECT_EQ(child.receive_value<int16_t>(-9999), 0) << "the other program holds its lock";
        const int16_t s = call();
        child.send_value('x');
        EXPECT_EQ(child.wait(), 0);
        return s;
    }

    std::map<std::string, Bytes> files() const {
        return {{"d", read_file("d")}, {"u", read_file("u")}, {"g", read_file("g")}};
    }
    std::array<int32_t, 2> counters() {
        int32_t n = 0, d = 0, size = 0, cur = 0, fields = 0;
        EXPECT_EQ(ZRSTATD(k, &n, &d, &size, &cur, &fields, hh), 0);
        return {n, d};
    }
    int16_t mark_of(int32_t rec) {
        Bytes b(kSize);
        int16_t del = -1;
        EXPECT_EQ(ZRGETD(k, rec, b.data(), &del, hh), 0) << "record " << rec;
        return del;
    }
    // The record an id names in the unique index, or 0.
    int32_t by_id(int32_t id) {
        Bytes b(kSize);
        int16_t del = -1;
        if (ZRGETI(k, 0, 0, key_of(id).data(), b.data(), &del, hh) != 0) return 0;
        int32_t rec = 0;
        EXPECT_EQ(ZRSETD2I(k, 0, 0, &rec, hh), 0);
        return rec;
    }
    // Where the next add goes, once nobody holds anything.
    int32_t next_add_lands() {
        EXPECT_EQ(ZRADD(k, rec_for(500, 11, 'n').data(), 0, 'n', hh), 0);
        int32_t rec = 0;
        int16_t del = -1;
        uint16_t len = 0;
        EXPECT_EQ(ZRRECD(k, &rec, &del, &len, hh), 0);
        return rec;
    }

    int16_t hh = -1, k = -1;
    Bytes buf = Bytes(kSize);
    int16_t del = -1;
    const Bytes fresh = rec_for(100, 9, 'f');    // a new record: every key new
    const Bytes moved_to = rec_for(101, 7, 'm'); // record 1 with every key changed
};

// Calls whose change is complete before a step that reads the records behind
// it (the search for the next deleted record to offer): the record the other
// program holds refuses only that search. The call answers its change as made;
// the offer stays on the place just taken, and once the other program lets go
// the next add passes over it and takes the next deleted record.
TEST_F(Answers, ALateStepRefusedLeavesTheChangeAnsweredAsMade) {
    struct Row {
        const char* name;
        std::function<void()> before;
        std::function<int16_t()> call;
        int16_t want;
        int32_t rec;     // the record changed
        int32_t live_id; // the id it holds afterwards, live
    };
    const Row rows[] = {
        {"ZRADD", [] {}, [&] { return ZRADD(k, fresh.data(), 0, 'n', hh); }, 0, 3, 100},
        {"ZRUNDELD", [] {}, [&] { return ZRUNDELD(k, 3, hh); }, 0, 3, 3},
        {"ZRUDELCD", [&] { ZRGETD(k, 3, buf.data(), &del, hh); }, [&] { return ZRUDELCD(k, hh); }, 0, 3, 3},
        {"ZRUNDELI", [] {}, [&] { return ZRUNDELI(k, 0, 0, key_of(3).data(), hh); }, 0, 3, 3},
        {"ZRUDELCI", [&] { ZRGETI(k, 0, 0, key_of(3).data(), buf.data(), &del, hh); },
         [&] { return ZRUDELCI(k, 0, 0, hh); }, 0, 3, 3},
        // A move deletes record 1, whose place (now the lowest deleted) its add
        // then takes; the search on from there is refused at record 2.
        {"ZRUPD moving", [] {}, [&] { return ZRUPD(k, 1, moved_to.data(), 0, &del, buf.data(), 1, hh); },
         ZR_MOVED, 1, 101},
        {"ZRUPCD moving", [&] { ZRGETD(k, 1, buf.data(), &del, hh); },
         [&] { return ZRUPCD(k, moved_to.data(), 0, &del, buf.data(), 1, hh); }, ZR_MOVED, 1, 101},
        {"ZRUPI moving", [] {},
         [&] { return ZRUPI(k, 0, 0, key_of(1).data(), moved_to.data(), 0, &del, buf.data(), 1, hh); }, ZR_MOVED,
         1, 101},
        {"ZRUPCI moving", [&] { ZRGETI(k, 0, 0, key_of(1).data(), buf.data(), &del, hh); },
         [&] { return ZRUPCI(k, 0, 0, moved_to.data(), 0, &del, buf.data(), 1, hh); }, ZR_MOVED, 1, 101},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        build();
        ASSERT_FALSE(HasFatalFailure());
        row.before();
        const bool move = row.want == ZR_MOVED;
        EXPECT_EQ(while_held({Hold::record, move ? 2 : 5}, row.call), row.want);
        EXPECT_EQ(mark_of(row.rec), 0) << "the record is live";
        EXPECT_EQ(by_id(row.live_id), row.rec);
        // Record 8 is still deleted, and after a move record 3 too.
        EXPECT_EQ(counters(), (std::array<int32_t, 2>{8, move ? 2 : 1}));
        EXPECT_EQ(__zr[hh][k].owrec, loc_of(row.rec)) << "the offer stays on the place just taken";
        EXPECT_EQ(next_add_lands(), move ? 3 : 8);
        if (HasFatalFailure()) return;
    }
}

// A candidate for reuse that the other program holds is not taken: the add
// appends instead, keeps the offer, and takes record 3 once it is free.
TEST_F(Answers, AHeldReuseCandidateMakesTheAddAppend) {
    build();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(while_held({Hold::record, 3}, [&] { return ZRADD(k, fresh.data(), 0, 'n', hh); }), 0);
    EXPECT_EQ(by_id(100), 9);
    EXPECT_EQ(mark_of(3), 1);
    EXPECT_EQ(counters(), (std::array<int32_t, 2>{9, 2}));
    EXPECT_EQ(next_add_lands(), 3);
}

// Calls refused because the other program holds what they must change first:
// each answers the lock status and not a byte of any file changed, not the
// counters, and the reuse offer is where it was.
TEST_F(Answers, ARefusedCallChangesNothing) {
    struct Row {
        const char* name;
        Held held;
        std::function<int16_t()> call;
    };
    const Row rows[] = {
        {"ZRDELD of the held record", {Hold::record, 2}, [&] { return ZRDELD(k, 2, hh); }},
        {"ZRUNDELD of the held record", {Hold::record, 3}, [&] { return ZRUNDELD(k, 3, hh); }},
        {"ZRADD with an index file held", {Hold::index_file, 1}, [&] { return ZRADD(k, fresh.data(), 0, 'n', hh); }},
        {"ZRUPD moving the held record", {Hold::record, 2},
         [&] { return ZRUPD(k, 2, moved_to.data(), 0, &del, buf.data(), 1, hh); }},
        {"ZRUPD moving, an index file held", {Hold::index_file, 1},
         [&] { return ZRUPD(k, 1, moved_to.data(), 0, &del, buf.data(), 1, hh); }},
        {"ZRUPI moving, an index file held", {Hold::index_file, 1},
         [&] { return ZRUPI(k, 0, 0, key_of(1).data(), moved_to.data(), 0, &del, buf.data(), 2, hh); }},
        {"ZRUPD in place of the held record", {Hold::record, 2},
         [&] { return ZRUPD(k, 2, rec_for(2, 2, 'z').data(), 0, &del, buf.data(), 1, hh); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        build();
        ASSERT_FALSE(HasFatalFailure());
        const auto before = files();
        const auto counted = counters();
        EXPECT_EQ(while_held(row.held, row.call), ZR_LOCKED);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(counters(), counted);
        EXPECT_EQ(__zr[hh][k].owrec, loc_of(3));
        if (HasFatalFailure()) return;
    }
}

} // namespace
