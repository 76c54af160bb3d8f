// The inspection module: files the library wrote check clean in every shape
// they come in; each fault of the damage table is named by its record or node
// and nothing crashes on a damaged file; the info figures match an independent
// walk; trees are drawn level by level; and the locks another program holds
// are listed with its pid and named by what they cover.
#include "support/btree_check.h"
#include "support/damage.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "inspect/inspect.h"
#include "lock/lock.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

namespace L = zrtest::layout;

using zr::inspect::CheckReport;
using zr::inspect::Fault;
using zrtest::read_file;
using zrtest::write_file;
using zrtest::Damage;
using zrtest::index_of;
using zrtest::GoodSet;
using zrtest::TempDirTest;

// Gives one line per fault, with its file, record, node and index, so a failed expectation shows
// what the check found. Faults the report counted but did not list appear as a closing "and N
// more" line, so a shortened report is not mistaken for a full one.
std::string describe(const CheckReport& r) {
    std::ostringstream o;
    for (const Fault& f : r.faults)
        o << "  " << f.file << " record " << f.record << " node " << f.node << " index " << f.index << ": " << f.what
          << "\n";
    if (r.unlisted) o << "  and " << r.unlisted << " more\n";
    return o.str();
}

// Every fault is listed once.
void expect_no_repeats(const CheckReport& r) {
    // The key is the whole fault, text included: two faults at the same record and node still
    // count as different when their wording differs. An insert that returns false in second has
    // met an equal tuple before.
    std::set<std::tuple<std::string, int32_t, int32_t, int, std::string>> seen;
    for (const Fault& f : r.faults)
        EXPECT_TRUE(seen.insert({f.file, f.record, f.node, f.index, f.what}).second) << "listed twice: " << f.what;
}

// A client handle with one data file open, closed and given back at the end.
class Writer {
public:
    // The checks in the methods below are ASSERTs, which leave just the method they stand in.
    // Callers therefore wrap each call in ASSERT_NO_FATAL_FAILURE, or a builder would go on with a
    // file that was never made.
    Writer() : h_(ZRINIT()) {}
    ~Writer() {
        // Reached with an open file when a builder left early on a failed ASSERT. After a normal
        // close() k_ is -1 and this step is passed over, so the file is not closed twice; the
        // handle itself is given back in both cases.
        if (k_ >= 0) ZRCLOSED(k_, h_);
        ZRFREE(h_);
        ZRREMWIN(h_);
    }
    int16_t h() const { return h_; }
    int16_t k() const { return k_; }
    // A size of -1 makes a file of variable-length records, as build_variable does. Without fields
    // the count is 0 and the pointer null, and the first record then starts at offset 24.
    void create(const std::string& name, int32_t size, std::vector<_zr_field> fields = {}) {
        k_ = ZRCRDATA(name.c_str(), size, static_cast<uint16_t>(fields.size()), fields.empty() ? nullptr : fields.data(),
                      h_);
        ASSERT_GE(k_, 0) << "ZRCRDATA " << name;
    }
    void index(const std::string& name, std::vector<_zrcrind> crind) {
        // The index handle is checked but not kept. Later adds and the close go through the data
        // file's handle k_, so the index files must be made after create() and before the first
        // add().
        const int16_t l = ZRCRIND(k_, name.c_str(), static_cast<uint16_t>(crind.size()), crind.data(), h_);
        ASSERT_GE(l, 0) << "ZRCRIND " << name;
    }
    void add(const void* rec, int32_t len, char dup = 'y') { ASSERT_EQ(ZRADD(k_, rec, len, dup, h_), 0); }
    void close() {
        ASSERT_EQ(ZRCLOSED(k_, h_), 0);
        // Marks the file as closed for the destructor. A builder has to call this before it fills
        // in Built, because the test then reads the files from disk.
        k_ = -1;
    }

private:
    int16_t h_;
    int16_t k_ = -1;
};

// ---- known-good files ----

#pragma pack(push, 1)
struct AllTypes {
    // Packed, so the fields follow each other without gaps: s at 0, c at 10, i at 11, h at 13, U
    // at 15, H at 17, l at 19, L at 23, f at 27, d at 31, 39 bytes in all. The key offsets come
    // from offsetof, so they follow a change of layout, but the numeric keys are read from
    // unaligned places.
    char s[10];
    char c;
    int16_t i, h;
    uint16_t U, H;
    int32_t l;
    uint32_t L;
    float f;
    double d;
};
#pragma pack(pop)

// Makes record n from n alone, so build_every_type can make the same record again and change one
// field for an update. The multipliers scatter the values, so keys reach the trees out of order
// and not as a rising run.
AllTypes all_types(int n) {
    AllTypes r{};
    // Six characters and a zero byte in ten bytes: n = 1 gives "s07907", n = 3 gives "s23721". The
    // multiplier shares no factor with 100000, so the numbers do not repeat within the 400
    // records.
    std::snprintf(r.s, sizeof r.s, "s%05d", (n * 7907) % 100000);
    if (n % 5 == 0) r.s[1] = static_cast<char>(0xe9); // a byte that sorts before the zero byte
    if (n % 3 == 0) {
        r.s[6] = 0;                                     // a shorter string, bytes after its end
        // Falls behind the zero byte at s[6], so it is no part of the string. For n = 3 it is 'd'.
        // An index that compared all ten bytes would see a difference here that the key does not
        // have.
        r.s[8] = static_cast<char>('a' + n % 26);
    }
    r.c = static_cast<char>('A' + n % 7);
    // Runs from -1000 to 999, so both signs occur: n = 1 gives -963. The field h takes the negated
    // value and sorts the same records the other way round.
    r.i = static_cast<int16_t>((n * 37) % 2000 - 1000);
    r.h = static_cast<int16_t>(-r.i);
    // U reaches 40400 at n = 400, beyond what a signed 16-bit number holds, so reading it as
    // signed would put it in the wrong order. H is its mirror image and falls as U rises.
    r.U = static_cast<uint16_t>((n * 101) % 65536);
    r.H = static_cast<uint16_t>(65535 - r.U);
    // Changes sign within the set: n = 126 gives -2206 and n = 127 gives 5713.
    r.l = n * 7919 - 1000000;
    // These values lie above the largest signed 32-bit number, so they are right only when handled
    // as unsigned.
    r.L = 0xF0000000u + static_cast<uint32_t>(n) * 13;
    r.f = static_cast<float>((n * 31) % 400) * 0.5f - 100.0f; // half a unit apart: never within the tolerance
    // Steps of 0.01 between -2.00 and 1.99. As 53 and 400 share no factor, 400 records in a row
    // get 400 different values.
    r.d = ((n * 53) % 400) * 0.01 - 2.0;
    return r;
}

// What a builder made and what a check must count in it. The builders work these figures out from
// their own steps or ask the library for the record count, so they do not depend on the inspection
// module under test.
struct Built {
    std::string data;
    std::vector<std::string> indexes;
    uint64_t records = 0;
    uint64_t entries = 0;  // index entries in all
};

using Builder = std::function<void(Built*)>;

// Every key type, in two index files of small orders; deleted, undeleted and
// updated records among them.
void build_every_type(Built* b) {
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("all.dat", sizeof(AllTypes)));
    // Six indexes in this file and six in the next make the factor 12 in the expected entries.
    // Adding or removing an index here means changing that factor as well.
    ASSERT_NO_FATAL_FAILURE(w.index("all1.ndx", {index_of({{'s', 10, offsetof(AllTypes, s)}}, 2),
                                                 index_of({{'c', 0, offsetof(AllTypes, c)}}, 2),
                                                 index_of({{'i', 0, offsetof(AllTypes, i)}}, 2),
                                                 index_of({{'h', 0, offsetof(AllTypes, h)}}, 3),
                                                 index_of({{'U', 0, offsetof(AllTypes, U)}}, 2),
                                                 index_of({{'H', 0, offsetof(AllTypes, H)}}, 4)}));
    ASSERT_NO_FATAL_FAILURE(w.index("all2.ndx", {index_of({{'l', 0, offsetof(AllTypes, l)}}, 2),
                                                 index_of({{'L', 0, offsetof(AllTypes, L)}}, 3),
                                                 index_of({{'f', 0, offsetof(AllTypes, f)}}, 2),
                                                 index_of({{'d', 0, offsetof(AllTypes, d)}}, 2),
                                                 index_of({{'c', 0, offsetof(AllTypes, c)},
                                                           {'l', 0, offsetof(AllTypes, l)}}, 2),
                                                 index_of({{'s', 4, offsetof(AllTypes, s)},
                                                           {'d', 0, offsetof(AllTypes, d)}}, 0)}));
    // A small order and 400 records make trees of several levels, so branches are checked too and
    // not just a single leaf.
    const int n = 400;
    for (int i = 1; i <= n; ++i) {
        const AllTypes r = all_types(i);
        ASSERT_NO_FATAL_FAILURE(w.add(&r, sizeof r));
    }
    // Deletes 57 records, and the next line brings back the 19 whose number is a multiple of 21.
    // The deleted ones stay in the expected figures: 401 records and 401 * 12 = 4812 entries.
    for (int i = 7; i <= n; i += 7) ASSERT_EQ(ZRDELD(w.k(), i, w.h()), 0);
    for (int i = 21; i <= n; i += 21) ASSERT_EQ(ZRUNDELD(w.k(), i, w.h()), 0);
    // Updates: one moves the record (a key changed), one writes in place with
    // only the bytes behind a string's end changed, which no index looks at.
    int16_t del;
    AllTypes dum;
    AllTypes moved = all_types(2);
    // The old key was 2 * 7919 - 1000000 = -984162. With a new one the record is written again at
    // another place, hence the ZR_MOVED below and the n + 1 in the expected records. The old copy
    // stays in the file with its entries.
    moved.l = 123456;
    ASSERT_EQ(ZRUPD(w.k(), 2, &moved, sizeof moved, &del, &dum, 2, w.h()), ZR_MOVED);
    AllTypes tail = all_types(3);
    // The string of record 3 ends at s[6], so no key changes and the update returns 0 instead of
    // ZR_MOVED. An index that looked at s[9] would move the record, and the expected count of 401
    // would no longer hold.
    tail.s[9] = 'Z';
    ASSERT_EQ(ZRUPD(w.k(), 3, &tail, sizeof tail, &del, &dum, 2, w.h()), 0);
    w.close();
    *b = {"all.dat", {"all1.ndx", "all2.ndx"}, n + 1, (n + 1) * 12};
}

// Variable-length records, many shorter than the key segments reach: their
// keys are read from a zero-padded copy, and equal keys are common.
void build_variable(Built* b) {
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("var.dat", -1));
    ASSERT_NO_FATAL_FAILURE(w.index("var.ndx", {index_of({{'s', 6, 0}}, 2), index_of({{'l', 0, 8}}, 2),
                                                index_of({{'c', 0, 20}, {'i', 0, 30}}, 3)}));
    const int n = 250;
    for (int i = 1; i <= n; ++i) {
        uint8_t rec[64];
        // Lengths go from 1 to 40: record 1 has 14 bytes, record 2 has 27, record 40 has 1. The
        // last index reads bytes 20, 30 and 31, so records of 20 bytes or fewer hold nothing of
        // its key.
        const int len = 1 + (i * 13) % 40;
        // The letters depend on i modulo 26, so records 1 and 27 start with the same bytes and
        // give equal string keys. That is why the add must allow duplicates, which is the default
        // of Writer::add.
        for (int j = 0; j < len; ++j) rec[j] = static_cast<uint8_t>('a' + (i * 7 + j * 3) % 26);
        ASSERT_NO_FATAL_FAILURE(w.add(rec, len));
    }
    // Deleted records keep their entries, so the expected figures stay at 250 records and 250 * 3
    // = 750 entries.
    for (int i = 5; i <= n; i += 9) ASSERT_EQ(ZRDELD(w.k(), i, w.h()), 0);
    w.close();
    *b = {"var.dat", {"var.ndx"}, n, n * 3};
}

// Deleted records taken again by new ones.
void build_reused(Built* b) {
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("reuse.dat", 16));
    ASSERT_NO_FATAL_FAILURE(w.index("reuse.ndx", {index_of({{'l', 0, 0}}, 2), index_of({{'s', 8, 4}}, 2)}));
    // Switches on the reuse of deleted records for this client. It has to come before the second
    // round of adds, or those would go to the end of the file and numrec would reach 260.
    ZRDELOW('y', w.h());
    auto rec = [](int32_t id) {
        std::vector<uint8_t> r(16, 0);
        std::memcpy(r.data(), &id, 4);
        // Seven characters and a zero byte fill bytes 4 to 11, just the eight bytes of the string
        // segment. Id 1 gives "r000031".
        std::snprintf(reinterpret_cast<char*>(r.data() + 4), 9, "r%06d", (id * 31) % 1000000);
        return r;
    };
    // Ids go on rising across both rounds of adds, up to 260, so a record that takes a deleted
    // place has new keys and the old entries for that place must be gone.
    int32_t id = 0;
    // The vector that rec returns is a temporary, but it lives until the add has returned, so the
    // pointer stays good for the call.
    for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(w.add(rec(++id).data(), 16));
    // Deletes 50 records: 3, 7, 11 and so on up to 199. The 60 adds that follow are more than the
    // free places, so some of them must still go to the end of the file.
    for (int i = 3; i <= 200; i += 4) ASSERT_EQ(ZRDELD(w.k(), i, w.h()), 0);
    for (int i = 0; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(w.add(rec(++id).data(), 16));
    int32_t numrec, delrec, size, currec, fields;
    ASSERT_EQ(ZRSTATD(w.k(), &numrec, &delrec, &size, &currec, &fields, w.h()), 0);
    // Guards the purpose of the builder. If nothing were taken again, the file would still check
    // clean, but the case of a reused record would not have been tested.
    ASSERT_LT(numrec, 260) << "the adds took deleted records";
    w.close();
    *b = {"reuse.dat", {"reuse.ndx"}, static_cast<uint64_t>(numrec), static_cast<uint64_t>(numrec) * 2};
}

// After a purge the index file keeps its old nodes behind the rebuilt trees.
void build_purged(Built* b) {
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("purge.dat", 8));
    ASSERT_NO_FATAL_FAILURE(w.index("purge.ndx", {index_of({{'l', 0, 0}}, 2), index_of({{'L', 0, 4}}, 3)}));
    for (int32_t i = 1; i <= 300; ++i) {
        // The first key is i * 17 modulo 1000, so it comes out of order: 17, 34, and after i = 58
        // (986) it starts again at 3. The second key is the plain count.
        const int32_t r[2] = {i * 17 % 1000, i};
        ASSERT_NO_FATAL_FAILURE(w.add(r, 8));
    }
    // Keeps the 100 records whose number divides by 3. With the one added after the purge that
    // makes 101 records, and 202 entries in the two indexes.
    for (int i = 1; i <= 300; ++i)
        if (i % 3 != 0) {
            ASSERT_EQ(ZRDELD(w.k(), i, w.h()), 0);
        }
    int32_t delrec = 0;
    uint8_t data[8];
    ASSERT_EQ(ZRPURGE(w.k(), data, &delrec, w.h()), 0);
    // An add after the purge shows that the rebuilt trees can still be written to, and not just
    // read. 5000 is above every key stored before, so it lands at the end of both trees.
    const int32_t more[2] = {5000, 5000};
    ASSERT_NO_FATAL_FAILURE(w.add(more, 8));
    w.close();
    *b = {"purge.dat", {"purge.ndx"}, 101, 202};
}

// An index file made over records already stored, deleted ones included; and
// an empty file with an empty index.
void build_after(Built* b) {
    {
        // In a block of its own, so this client is closed and freed before the one for late.dat is
        // made. Built has no place for a second pair of files; ChecksClean looks at empty.dat by
        // its name.
        Writer w;
        ASSERT_NO_FATAL_FAILURE(w.create("empty.dat", 4));
        ASSERT_NO_FATAL_FAILURE(w.index("empty.ndx", {index_of({{'l', 0, 0}}, 0)}));
        w.close();
    }
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("late.dat", 12));
    for (int32_t i = 1; i <= 150; ++i) {
        // i % 40 makes equal keys for the first index: records 1, 41, 81 and 121 share the key 1.
        // The other two numbers are the two segments of the composite key.
        const int32_t r[3] = {i % 40, -i, i * i};
        ASSERT_NO_FATAL_FAILURE(w.add(r, 12));
    }
    // Deletes 30 of the 150 records before any index exists. The expected 300 entries, two for
    // each record, say that the indexes made afterwards hold the deleted ones as well.
    for (int i = 2; i <= 150; i += 5) ASSERT_EQ(ZRDELD(w.k(), i, w.h()), 0);
    _zrcrind c[2] = {index_of({{'l', 0, 0}}, 2), index_of({{'i', 0, 4}, {'l', 0, 8}}, 2)};
    uint8_t data[12];
    // Unlike ZRCRIND in Writer::index, this call builds the trees from records already in the
    // file; data is the buffer of one record it is handed for that, so its 12 bytes must match the
    // record size.
    ASSERT_GE(ZRCRINDD(w.k(), "late.ndx", 2, c, data, w.h()), 0);
    w.close();
    *b = {"late.dat", {"late.ndx"}, 150, 300};
}

struct GoodCase {
    const char* name;
    Builder build;
};

class KnownGood : public TempDirTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(KnownGood, ChecksClean) {
    Built b;
    ASSERT_NO_FATAL_FAILURE(GetParam().build(&b));
    // The progress reports must never go back nor pass their total, and the last one must reach
    // it. The callback keeps the latest pair in these variables for the check after the run.
    uint64_t calls = 0, last_done = 0, last_total = 0;
    zr::inspect::CheckOptions opt;
    opt.progress = [&](uint64_t done, uint64_t total) {
        EXPECT_LE(done, total);
        EXPECT_GE(done, last_done);
        ++calls;
        last_done = done;
        last_total = total;
    };
    const CheckReport r = zr::inspect::check_files(b.data, b.indexes, opt);
    EXPECT_TRUE(r.clean()) << describe(r);
    // A check that skipped records or entries would also find no faults. Comparing the counts with
    // the builder's own figures rules that out.
    EXPECT_EQ(r.records, b.records);
    EXPECT_EQ(r.entries, b.entries);
    EXPECT_GE(calls, 1u);
    EXPECT_EQ(last_done, last_total) << "the last report is the whole";
    // The independent checker agrees that the trees are sound.
    for (const std::string& ix : b.indexes) {
        zrtest::CheckOptions copt;
        copt.no_removals = false;
        copt.empty_slots = false;
        std::string err;
        for (const auto& t : zrtest::check_index_file(ix, copt, &err)) EXPECT_TRUE(t.ok) << ix << ": " << t.error;
    }
    // Only this builder leaves the second pair of files behind. An empty file must check clean
    // with 0 records, not be taken for a damaged one.
    if (std::string(GetParam().name) == "after") {
        const CheckReport e = zr::inspect::check_files("empty.dat", {"empty.ndx"});
        EXPECT_TRUE(e.clean()) << describe(e);
        EXPECT_EQ(e.records, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KnownGood,
                         ::testing::Values(GoodCase{"every_type", build_every_type}, GoodCase{"variable", build_variable},
                                           GoodCase{"reused", build_reused}, GoodCase{"purged", build_purged},
                                           GoodCase{"after", build_after}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the damage table ----

struct DamageCase {
    const char* name;
    // Damages the files of the set and writes into Damage where the fault should be found. False
    // means the set offers no place for this kind of fault, and the test then fails instead of
    // passing on whole files.
    std::function<bool(const GoodSet&, Damage*)> apply;
    size_t most;  // faults at the most (0: any number: records lose their entries)
};

class Damaged : public TempDirTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, NamesTheFault) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err)) << err;
    // The set must be clean first; otherwise a fault it already had could be taken for the one put
    // in.
    ASSERT_TRUE(zr::inspect::check_files(set.data, {set.index}).clean());
    Damage d;
    ASSERT_TRUE(GetParam().apply(set, &d)) << "no place for the fault";

    const CheckReport r = zr::inspect::check_files(set.data, {set.index});
    ASSERT_FALSE(r.clean()) << d.what;
    // One matching fault is enough, as damage to a node can bring others with it. A record of 0, a
    // node of -1 or an index of -1 in Damage means that this part is not compared; the file always
    // is.
    const bool named = std::any_of(r.faults.begin(), r.faults.end(), [&](const Fault& f) {
        return f.file == d.file && (d.record == 0 || f.record == d.record) && (d.node == -1 || f.node == d.node) &&
               (d.index == -1 || f.index == d.index);
    });
    EXPECT_TRUE(named) << d.what << ": wanted " << d.file << " record " << d.record << " node " << d.node
                       << " index " << d.index << ", got\n"
                       << describe(r);
    // For small damage the number of faults is limited too, so one wrong byte must not set off a
    // long list. The case records_cut allows 5: three header figures and one line for each of the
    // two indexes.
    if (GetParam().most) {
        EXPECT_LE(r.faults.size(), GetParam().most) << describe(r);
    }
    expect_no_repeats(r);
    EXPECT_EQ(r.unlisted, 0u);

    // Nothing else that reads the files fails on them either.
    zr::inspect::DataInfo di;
    zr::inspect::IndexFileInfo ii;
    EXPECT_TRUE(zr::inspect::read_data_info(set.data, &di, &err)) << err;
    // An index file may be refused after damage, and that is no failure. The header of the data
    // file must still be readable in each case of the table, hence the expectation above without a
    // condition.
    if (zr::inspect::read_index_info(set.index, &ii, &err)) {
        for (const auto& x : ii.indexes) {
            std::vector<zr::inspect::NodeSummary> nodes;
            std::string terr;
            // The 0 asks for all levels. In a tree with a cycle a plain walk would not end, so
            // both the count in x.nodes and this list have to stop at nodes already met; the
            // comparison below would show a drawing that goes further.
            if (zr::inspect::tree_nodes(set.index, x.nl, 0, &nodes, &terr)) {
                EXPECT_FALSE(nodes.empty());
                EXPECT_LE(nodes.size(), x.nodes) << "the drawing walks what the info walks";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Damaged,
    ::testing::Values(
        DamageCase{"key_byte_string", [](const GoodSet& s, Damage* d) { return zrtest::flip_key_byte(s, 0, d); }, 2},
        DamageCase{"key_byte_long", [](const GoodSet& s, Damage* d) { return zrtest::flip_key_byte(s, 1, d); }, 2},
        DamageCase{"node_count", [](const GoodSet& s, Damage* d) { return zrtest::wrong_count(s, 1, d); }, 0},
        DamageCase{"cut_node", [](const GoodSet& s, Damage* d) { return zrtest::cut_node(s, d); }, 0},
        DamageCase{"cycle_string", [](const GoodSet& s, Damage* d) { return zrtest::make_cycle(s, 0, d); }, 0},
        DamageCase{"cycle_long", [](const GoodSet& s, Damage* d) { return zrtest::make_cycle(s, 1, d); }, 0},
        DamageCase{"missing_entry", [](const GoodSet& s, Damage* d) { return zrtest::drop_entry(s, 0, d); }, 1},
        DamageCase{"missing_entry_long", [](const GoodSet& s, Damage* d) { return zrtest::drop_entry(s, 1, d); }, 1},
        DamageCase{"extra_entry", [](const GoodSet& s, Damage* d) { return zrtest::add_entry(s, 1, d); }, 1},
        DamageCase{"numrec", [](const GoodSet& s, Damage* d) { return zrtest::wrong_counter(s, zrtest::Counter::numrec, d); }, 1},
        DamageCase{"delrec", [](const GoodSet& s, Damage* d) { return zrtest::wrong_counter(s, zrtest::Counter::delrec, d); }, 1},
        DamageCase{"nextdata", [](const GoodSet& s, Damage* d) { return zrtest::wrong_counter(s, zrtest::Counter::nextdata, d); }, 1},
        DamageCase{"record_mark", [](const GoodSet& s, Damage* d) { return zrtest::bad_prefix(s, 17, d); }, 1},
        // numrec, delrec, nextdata, and one line for each index's entries of the lost records.
        DamageCase{"records_cut", [](const GoodSet& s, Damage* d) { return zrtest::cut_records(s, 250, d); }, 5}),
    [](const auto& info) { return std::string(info.param.name); });

class InspectTest : public TempDirTest {};

// Variable-length records are found only through the lengths before them: a
// bad length loses the records behind it, and the entries that point there are
// told in one line, not one each.
TEST_F(InspectTest, VariableLengthPrefixAndCutRecord) {
    Built b;
    ASSERT_NO_FATAL_FAILURE(build_variable(&b));
    // Kept to find the record starts and to restore the file for the second half of the test.
    const std::vector<uint8_t> good = read_file(b.data);
    // Record 1 at 24, then each record 3 + its length further on.
    std::vector<size_t> at{24};
    while (at.back() < good.size()) at.push_back(at.back() + 3 + zrtest::le16_at(good, at.back() + 1));
    // The walk has to land exactly on the end of the file. The vector then holds 251 offsets, the
    // last being the end, and at[39] is the start of record 40. Record 1 has 14 bytes, so record 2
    // starts at 24 + 3 + 14 = 41.
    ASSERT_EQ(at.back(), good.size());

    std::vector<uint8_t> bytes = good;
    // The length stands in the two bytes after the first byte of the prefix. The real length of
    // record 40 is 1; with 0 there is no way to tell where record 41 begins, so 39 records remain.
    bytes[at[39] + 1] = 0; // record 40: length 0
    bytes[at[39] + 2] = 0;
    write_file(b.data, bytes);
    CheckReport r = zr::inspect::check_files(b.data, b.indexes);
    // Looks for a fault of the data file by record number and a part of its text. Record 0 stands
    // for a fault of the file as a whole, such as the wrong number of records.
    const auto has = [&](const CheckReport& rep, int32_t record, const std::string& part) {
        return std::any_of(rep.faults.begin(), rep.faults.end(), [&](const Fault& f) {
            return f.file == b.data && f.record == record && f.what.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(has(r, 40, "cannot be found")) << describe(r);
    EXPECT_TRUE(has(r, 0, "the file holds 39")) << describe(r);
    for (int nl = 0; nl < 3; ++nl)
        EXPECT_TRUE(std::any_of(r.faults.begin(), r.faults.end(), [&](const Fault& f) {
            return f.index == nl && f.what.find("cannot be followed") != std::string::npos;
        })) << describe(r);
    // 211 records are lost, each with an entry in three indexes. Told one by one, these would be
    // 633 faults; the limit holds the check to its summary lines.
    EXPECT_LT(r.faults.size(), 10u) << describe(r);
    expect_no_repeats(r);

    // The file cut inside its last record.
    bytes = good;
    // Record 250 has 11 bytes, and one of them is now missing. Its prefix is whole, so the record
    // is found and named, but its data runs past the end of the file.
    bytes.resize(good.size() - 1);
    write_file(b.data, bytes);
    r = zr::inspect::check_files(b.data, b.indexes);
    EXPECT_TRUE(has(r, 250, "cut short")) << describe(r);
    EXPECT_LT(r.faults.size(), 10u) << describe(r);
}

// Faults of the headers: the stamp, a record size no file has, an index count
// and a descriptor the library would not open.
TEST_F(InspectTest, HeaderFaults) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 40)) << err;
    // Both files are kept in memory, and each case starts from these copies, so one fault never
    // adds to another.
    const std::vector<uint8_t> data = read_file(set.data), index = read_file(set.index);
    // Bytes to write at an offset of one of the two files, and the fault they must lead to. An
    // index of -1 stands for a fault that belongs to the file and not to one of its indexes.
    // Numbers are little-endian: {9, 0} is 9, and {0, 0, 0, 0x7f} is an address of about two
    // thousand million, far past the end.
    struct Case {
        const char* name;
        bool in_index;
        size_t at;
        std::vector<uint8_t> bytes;
        int index;
        const char* part;
    } cases[] = {
        {"data version", false, 0, {0x21}, -1, "version byte 0x21"},
        {"data signature", false, 1, {'Q', 'N', 'I'}, -1, "signature"},
        {"record size", false, 12, {0, 0, 0, 0}, -1, "record size 0"},
        {"field table", false, 20, {0xff, 0xff, 0, 0}, -1, "field table"},
        {"index signature", true, 3, {'D'}, -1, "signature"},
        {"index count", true, 4, {9, 0}, -1, "index count 9"},
        {"segment type", true, L::desc_at(1) + L::kDescSegments, {'x'}, 1, "no key type"},
        {"order", true, 6, {5, 0}, 0, "order 5"},
        {"root", true, L::desc_at(0) + L::kDescLocroot, {0, 0, 0, 0}, 0, "file header"},
        {"root past the end", true, L::desc_at(0) + L::kDescLocroot, {0, 0, 0, 0x7f}, 0, "beyond the end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.in_index ? index : data;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
        write_file(c.in_index ? set.index : set.data, b);
        const CheckReport r = zr::inspect::check_files(set.data, {set.index});
        EXPECT_TRUE(std::any_of(r.faults.begin(), r.faults.end(), [&](const Fault& f) {
            return f.file == (c.in_index ? set.index : set.data) && f.index == c.index &&
                   f.what.find(c.part) != std::string::npos;
        })) << c.name << "\n"
            << describe(r);
        // Puts the good file back before the next case, which may damage the other one. The clean
        // check after the loop shows that nothing was left behind.
        write_file(c.in_index ? set.index : set.data, c.in_index ? index : data);
    }
    EXPECT_TRUE(zr::inspect::check_files(set.data, {set.index}).clean());
}

// Files that are not there, or are no such files, are faults of their own, and
// the entries of an index over a data file that cannot be read are told in one line.
TEST_F(InspectTest, MissingAndForeignFiles) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 40)) << err;
    CheckReport r = zr::inspect::check_files("nothing.dat", {"nothing.ndx", set.index});
    // Two faults for the two missing files, in the order they were given, and one for each of the
    // two indexes of the file that can be read. Without the records no entry can be followed, so
    // its 40 entries are told as a number.
    ASSERT_EQ(r.faults.size(), 4u) << describe(r);
    EXPECT_EQ(r.faults[0].file, "nothing.dat");
    EXPECT_EQ(r.faults[1].file, "nothing.ndx");
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(r.faults[i].file, set.index);
        EXPECT_EQ(r.faults[i].index, i - 2);
        EXPECT_NE(r.faults[i].what.find("40 entries"), std::string::npos) << r.faults[i].what;
    }
    // The data file given as its own index, and the index as the data file.
    r = zr::inspect::check_files(set.index, {set.data});
    EXPECT_FALSE(r.clean());
    EXPECT_TRUE(std::any_of(r.faults.begin(), r.faults.end(), [&](const Fault& f) {
        return f.file == set.data && f.what.find("signature") != std::string::npos;
    })) << describe(r);
}

// What the readers of an index file make of it: the info with its walk of
// each tree, and the nodes of each tree as the drawing lists them.
struct IndexReading {
    bool read = false;
    std::string error;
    zr::inspect::IndexFileInfo info;
    std::vector<std::vector<zr::inspect::NodeSummary>> trees; // per index; empty when it cannot be walked
    std::vector<bool> walked;
};

IndexReading read_index(const std::string& path) {
    IndexReading r;
    r.read = zr::inspect::read_index_info(path, &r.info, &r.error);
    if (!r.read) return r;
    for (const auto& ix : r.info.indexes) {
        std::vector<zr::inspect::NodeSummary> nodes;
        std::string e;
        const bool ok = zr::inspect::tree_nodes(path, ix.nl, 0, &nodes, &e);
        EXPECT_TRUE(ok || !e.empty()) << "index " << ix.nl << ": the drawing fails without a reason";
        r.walked.push_back(ok);
        r.trees.push_back(nodes);
    }
    return r;
}

std::string shown(const zr::inspect::IndexInfo& x) {
    std::ostringstream o;
    o << "index " << x.nl << ": order " << x.order << ", nodes of " << x.nodesize << ", root " << x.root << ", height "
      << x.height << ", " << x.nodes << " nodes, " << x.leaves << " leaves, " << x.entries << " entries, walk \""
      << x.walk_error << "\"";
    return o.str();
}

// A byte changed in the files never makes a check, an info or a drawing
// crash, hang or read out of bounds: every byte of the headers that mean
// something, and every seventh byte of the nodes and records. And what they
// answer holds together: a failure comes with its reason; the check finds the
// files clean only where the info's walk of every tree finds no fault and every
// tree can be drawn; the figures and the nodes lie within the file, each node
// drawn once; a change to the data file changes nothing the readers of the
// index file see.
TEST_F(InspectTest, ChangedBytesAreSurvived) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 60)) << err;
    const IndexReading good_index = read_index(set.index);
    ASSERT_TRUE(good_index.read) << good_index.error;
    ASSERT_FALSE(good_index.info.indexes.empty());
    // {file, bytes of header that mean something, where its nodes or records begin}
    const std::tuple<std::string, size_t, size_t> files[] = {{set.index, L::desc_at(2), L::kFirstNode},
                                                             {set.data, 24 + 144, 24 + 144}};
    for (const auto& [path, head, body] : files) {
        const std::vector<uint8_t> good = read_file(path);
        for (size_t at = 0; at < good.size(); at = at + 1 < head ? at + 1 : std::max(at + 7, body)) {
            // Every bit of a header byte at once and its top bit alone; one change in the rest.
            for (uint8_t x : {uint8_t{0xff}, uint8_t{0x80}}) {
                if (x == 0x80 && at >= head) continue;
                SCOPED_TRACE(path + ": byte " + std::to_string(at) + " changed by " + std::to_string(x));
                std::vector<uint8_t> b = good;
                b[at] ^= x;
                write_file(path, b);
                const CheckReport r = zr::inspect::check_files(set.data, {set.index});
                expect_no_repeats(r);
                const IndexReading ir = read_index(set.index);
                EXPECT_TRUE(ir.read || !ir.error.empty()) << "the info fails without a reason";
                if (path == set.data) {
                    // The index file is as it was: so is everything read from it.
                    ASSERT_TRUE(ir.read) << ir.error;
                    ASSERT_EQ(ir.info.indexes.size(), good_index.info.indexes.size());
                    for (size_t i = 0; i < ir.info.indexes.size(); ++i) {
                        EXPECT_EQ(shown(ir.info.indexes[i]), shown(good_index.info.indexes[i]));
                        EXPECT_EQ(ir.trees[i].size(), good_index.trees[i].size());
                    }
                    continue;
                }
                bool sound = ir.read;
                for (size_t i = 0; ir.read && i < ir.info.indexes.size(); ++i) {
                    const zr::inspect::IndexInfo& x = ir.info.indexes[i];
                    SCOPED_TRACE(shown(x));
                    sound = sound && x.walk_error.empty() && ir.walked[i];
                    // The info's figures: no more nodes than the file holds.
                    if (x.nodesize > 0) {
                        const uint64_t room =
                            static_cast<uint64_t>(std::max<int64_t>(ir.info.file_length - L::kFirstNode, 0)) / x.nodesize;
                        EXPECT_LE(x.nodes, room);
                    }
                    EXPECT_LE(x.leaves, x.nodes);
                    // The drawn nodes lie in the file behind the header, each once.
                    std::set<int32_t> drawn;
                    for (const zr::inspect::NodeSummary& n : ir.trees[i]) {
                        EXPECT_TRUE(drawn.insert(n.addr).second) << "node " << n.addr << " drawn twice";
                        EXPECT_GE(n.addr, L::kFirstNode) << "node " << n.addr;
                        EXPECT_LE(int64_t{n.addr} + x.nodesize, ir.info.file_length) << "node " << n.addr;
                        EXPECT_GE(n.count, 0) << "node " << n.addr;
                        EXPECT_GE(n.level, 0) << "node " << n.addr;
                    }
                }
                if (r.clean()) {
                    EXPECT_TRUE(sound) << "the check finds the files clean, the info or the drawing does not";
                }
            }
        }
        write_file(path, good);
    }
}

// A read or an allocation that fails is reported, never taken for a clean file.
TEST_F(InspectTest, FailedReadsAreFaults) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 40)) << err;
    // Sets the counts back, so the figures read after the clean check are the reads and
    // allocations of that one check.
    zr::os::fault_clear();
    ASSERT_TRUE(zr::inspect::check_files(set.data, {set.index}).clean());
    const uint64_t reads = zr::os::fault_count(zr::os::Op::read);
    const uint64_t allocs = zr::os::fault_count(zr::os::Op::alloc);
    ASSERT_GT(reads, 0u);
    for (auto [op, n] : {std::pair{zr::os::Op::read, reads}, std::pair{zr::os::Op::alloc, allocs}}) {
        // Runs the same check once for each call it made and lets the nth one fail. As the files
        // do not change, the check makes the same calls up to that point, so each place that can
        // fail gets its turn.
        for (uint64_t nth = 1; nth <= n; ++nth) {
            zr::os::fault_clear();
            zr::os::fault_set(op, static_cast<uint32_t>(nth));
            const CheckReport r = zr::inspect::check_files(set.data, {set.index});
            // Cleared before the result is looked at, so the fault cannot strike in the messages
            // of the test itself or in the next round.
            zr::os::fault_clear();
            EXPECT_FALSE(r.clean()) << (op == zr::os::Op::read ? "read " : "allocation ") << nth;
        }
    }
}

// ---- info ----

TEST_F(InspectTest, InfoFigures) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err)) << err;
    zr::inspect::DataInfo di;
    ASSERT_TRUE(zr::inspect::read_data_info(set.data, &di, &err)) << err;
    EXPECT_EQ(di.stamp, "QND");
    EXPECT_EQ(di.version_major, 2);
    EXPECT_EQ(di.version_minor, 0);
    EXPECT_EQ(di.size, set.size);
    EXPECT_EQ(di.fields, set.fields);
    EXPECT_EQ(di.numrec, set.records);
    EXPECT_EQ(di.delrec, set.deleted);
    // The place for the next record is where record records + 1 would start, which is also the end
    // of the file: nothing lies behind the last record.
    EXPECT_EQ(di.nextdata, set.location(set.records + 1));
    EXPECT_EQ(di.file_length, di.nextdata);
    ASSERT_EQ(di.field_table.size(), 4u);
    const char* names[] = {"name", "id", "qty", "price"};
    const char types[] = {'s', 'l', 'i', 'd'};
    // Each offset is the sum of the lengths before it: 0, 12, 12 + 4 = 16, 16 + 2 = 18.
    const uint16_t lengths[] = {12, 4, 2, 8}, offsets[] = {0, 12, 16, 18};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(di.field_table[i].name, names[i]);
        EXPECT_EQ(di.field_table[i].type, types[i]);
        EXPECT_EQ(di.field_table[i].length, lengths[i]);
        EXPECT_EQ(di.field_table[i].offset, offsets[i]);
    }

    zr::inspect::IndexFileInfo ii;
    ASSERT_TRUE(zr::inspect::read_index_info(set.index, &ii, &err)) << err;
    EXPECT_EQ(ii.stamp, "QNI");
    EXPECT_EQ(ii.version_major, 2);
    EXPECT_EQ(ii.file_length, static_cast<int64_t>(read_file(set.index).size()));
    ASSERT_EQ(ii.indexes.size(), 2u);
    std::string cerr;
    zrtest::CheckOptions copt;
    // A walk by the test support's own checker, which shares no result with read_index_info.
    // Height, number of nodes and root are compared with it below.
    const std::vector<zrtest::TreeReport> trees = zrtest::check_index_file(set.index, copt, &cerr);
    ASSERT_EQ(trees.size(), 2u) << cerr;
    const char key_types[] = {'s', 'l'};
    const uint16_t key_sizes[] = {12, 4}, key_offsets[] = {0, 12};
    for (int nl = 0; nl < 2; ++nl) {
        const zr::inspect::IndexInfo& x = ii.indexes[nl];
        EXPECT_EQ(x.nl, nl);
        EXPECT_EQ(x.walk_error, "");
        ASSERT_EQ(x.segments.size(), 1u);
        EXPECT_EQ(x.segments[0].type, key_types[nl]);
        EXPECT_EQ(x.segments[0].size, key_sizes[nl]);
        EXPECT_EQ(x.segments[0].offset, key_offsets[nl]);
        EXPECT_EQ(x.order, 6);
        EXPECT_EQ(x.nodesize, set.nodesize[nl]);
        // The string index has nodes of 6 * (12 + 8) + 3 = 123 bytes, the long index nodes of 6 *
        // (4 + 8) + 3 = 75.
        EXPECT_EQ(x.nodesize, 6 * (key_sizes[nl] + 8) + 3);
        EXPECT_EQ(x.tkeysize, key_sizes[nl] + 4);
        EXPECT_EQ(x.entries, static_cast<uint64_t>(set.records));
        EXPECT_EQ(x.height, trees[nl].levels);
        EXPECT_GE(x.height, 3) << "deep enough for branches below the root";
        EXPECT_EQ(x.nodes, trees[nl].nodes.size());
        uint64_t leaves = 0, held = 0, room = 0;
        for (const zrtest::GoodNode& n : zrtest::good_nodes(set, nl)) {
            leaves += n.type == 'l';
            held += static_cast<uint64_t>(n.count);
            // In this index a leaf has room for 6 entries and a branch for 4. Fill is the entries
            // held by leaves and branches over their room together, not the mean of the fill of
            // single nodes.
            room += n.type == 'l' ? 6 : 4;
        }
        EXPECT_EQ(x.leaves, leaves);
        EXPECT_DOUBLE_EQ(x.fill, static_cast<double>(held) / static_cast<double>(room));
        EXPECT_EQ(x.root, trees[nl].nodes.front());
    }

    // What is no such file is refused with a message.
    for (const auto& [path, as_data] : {std::pair{set.index, true}, std::pair{set.data, false},
                                        std::pair{std::string("missing"), true}, std::pair{std::string("missing"), false}}) {
        // Emptied each time, so a message left by an earlier refusal cannot pass for one of this
        // call.
        err.clear();
        if (as_data) EXPECT_FALSE(zr::inspect::read_data_info(path, &di, &err)) << path;
        else EXPECT_FALSE(zr::inspect::read_index_info(path, &ii, &err)) << path;
        EXPECT_NE(err, "");
    }
}

// ---- drawing ----

// Ids 1 to 11 in order into an index of order 2 (four entries a leaf): leaves
// split 3 and 2, the full root branch splits into [3 6] (its last child -1)
// and [9], and 6 goes up into a new root.
TEST_F(InspectTest, TreeLevelByLevel) {
    Writer w;
    ASSERT_NO_FATAL_FAILURE(w.create("t.dat", 8));
    // The two segments let the drawing show a composite key, written as "6|n6". With order 2 a
    // leaf takes four entries and a branch two, so eleven records are enough for three levels.
    ASSERT_NO_FATAL_FAILURE(w.index("t.ndx", {index_of({{'l', 0, 0}, {'s', 4, 4}}, 2)}));
    for (int32_t id = 1; id <= 11; ++id) {
        uint8_t r[8] = {};
        std::memcpy(r, &id, 4);
        // The longest text, "n11", and its zero byte fill the four bytes exactly.
        std::snprintf(reinterpret_cast<char*>(r + 4), 4, "n%d", id);
        ASSERT_NO_FATAL_FAILURE(w.add(r, 8));
    }
    w.close();
    std::vector<zr::inspect::NodeSummary> nodes;
    std::string err;
    ASSERT_TRUE(zr::inspect::tree_nodes("t.ndx", 0, 0, &nodes, &err)) << err;
    // The nodes in the order they must come: the root, then each level from left to right. The
    // leaves hold 3 + 3 + 3 + 2 = 11 entries. The keys 3, 6 and 9 appear again in the branches, as
    // each is also the last key of a leaf.
    struct Want {
        int level;
        char type;
        int count;
        const char *first, *last;
    } want[] = {{0, 'b', 1, "6|n6", "6|n6"},  {1, 'b', 2, "3|n3", "6|n6"},     {1, 'b', 1, "9|n9", "9|n9"},
                {2, 'l', 3, "1|n1", "3|n3"},  {2, 'l', 3, "4|n4", "6|n6"},     {2, 'l', 3, "7|n7", "9|n9"},
                {2, 'l', 2, "10|n10", "11|n11"}};
    ASSERT_EQ(nodes.size(), std::size(want));
    // Four slots of 20 bytes and 3 bytes more make 83. Nodes lie one behind the other from
    // kFirstNode, so the distance of an address from there must divide by 83.
    const uint16_t nodesize = 4 * (4 + 4 + 8 + 4) + 3;
    std::set<int32_t> addrs;
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].level, want[i].level) << i;
        EXPECT_EQ(nodes[i].type, want[i].type) << i;
        EXPECT_EQ(nodes[i].count, want[i].count) << i;
        EXPECT_EQ(nodes[i].first_key, want[i].first) << i;
        EXPECT_EQ(nodes[i].last_key, want[i].last) << i;
        EXPECT_EQ((nodes[i].addr - L::kFirstNode) % nodesize, 0) << i;
        addrs.insert(nodes[i].addr);
    }
    // Seven different addresses: no node is listed twice, which the levels and keys alone would
    // not prove.
    EXPECT_EQ(addrs.size(), nodes.size());
    EXPECT_EQ(nodes[0].addr, L::kFirstNode + 6 * nodesize) << "the root is the last node made";
    EXPECT_EQ(nodes[3].first_loc, 24) << "record 1";
    // Record 11 starts ten records after the first, and each takes 3 bytes of prefix and 8 of
    // data: 24 + 110 = 134.
    EXPECT_EQ(nodes[6].last_loc, 24 + 10 * 11);

    // The third argument limits the levels: 2 gives the root and its two branches. The list is
    // filled anew, not added to, or the size would be 10.
    ASSERT_TRUE(zr::inspect::tree_nodes("t.ndx", 0, 2, &nodes, &err)) << err;
    EXPECT_EQ(nodes.size(), 3u) << "two levels";
    EXPECT_FALSE(zr::inspect::tree_nodes("t.ndx", 1, 0, &nodes, &err));
    EXPECT_NE(err.find("no index 1"), std::string::npos) << err;
}

// The segments as type and length, the bytes of a key as they stand in a node, and the text that
// must come out.
struct KeyCase {
    const char* name;
    std::vector<std::pair<char, uint16_t>> segs;
    std::vector<uint8_t> bytes;
    const char* want;
};

// The lowest n bytes of v, least significant first: le(7, 4) gives 07 00 00 00. A negative number
// is cast to its unsigned type first, so -2 becomes 0xfffe and then fe ff.
std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
template <typename F>
std::vector<uint8_t> raw(F v) {
    // The bytes of a float or double just as they lie in memory, so byte order is that of the
    // machine running the test.
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

TEST(FormatKey, EachTypeRendered) {
    const KeyCase cases[] = {
        {"string to its zero byte", {{'s', 6}}, {'a', 'b', 0, 'z', 'z', 'z'}, "ab"},
        {"whole string", {{'s', 3}}, {'a', 'b', 'c'}, "abc"},
        {"escaped", {{'s', 5}}, {0x01, '|', '\\', 0xe9, 'x'}, "\\x01\\x7c\\x5c\\xe9x"},
        {"char", {{'c', 1}}, {'A'}, "A"},
        {"char zero", {{'c', 1}}, {0}, "\\x00"},
        {"i", {{'i', 2}}, le(static_cast<uint16_t>(-2), 2), "-2"},
        {"h", {{'h', 2}}, le(32767, 2), "32767"},
        {"U", {{'U', 2}}, le(65535, 2), "65535"},
        {"H", {{'H', 2}}, le(1, 2), "1"},
        {"l", {{'l', 4}}, le(0x80000000u, 4), "-2147483648"},
        {"L", {{'L', 4}}, le(0xffffffffu, 4), "4294967295"},
        {"f", {{'f', 4}}, raw(1.5f), "1.5"},
        {"d", {{'d', 8}}, raw(-0.25), "-0.25"},
        {"composite", {{'c', 1}, {'l', 4}, {'s', 3}}, cat({{'A'}, le(7, 4), {'x', 0, 0}}), "A|7|x"},
        {"no such type", {{'z', 2}}, {0x0a, 0xb0}, "0ab0"},
    };
    for (const KeyCase& c : cases) {
        zr::inspect::IndexInfo d;
        // The offset of each segment is 0, also in the composite case. It says where the segment
        // lies in a record; format_key must take the segments one after the other from the key:
        // 'A' at 0, the number 7 at 1, the string at 5.
        for (auto [t, n] : c.segs) d.segments.push_back({t, n, 0});
        EXPECT_EQ(zr::inspect::format_key(d, c.bytes.data()), c.want) << c.name;
    }
}

// ---- locks ----

// Ranges locked by this process through the platform layer, one at a time,
// named by what they cover.
TEST_F(InspectTest, LockRangesNamed) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 30)) << err;
    Built v;
    ASSERT_NO_FATAL_FAILURE(build_variable(&v));
    const std::vector<uint8_t> vb = read_file(v.data);
    // Skips the first record: its 3-byte prefix and the length read from it. As this file has no
    // field table, records start where the table would be.
    const int32_t v2 = L::kFieldTable + L::kPrefix + zrtest::le16_at(vb, L::kFieldTable + 1);  // record 2 of the variable-length file
    const int32_t v2len = zrtest::le16_at(vb, static_cast<size_t>(v2) + 1);
    const int32_t node = zrtest::good_nodes(set, 1).back().addr;
    // The file, the range to lock and the name it must get. The ranges of record 3 differ by a few
    // bytes at either end, and the name must tell prefix, data, part and whole record apart. The
    // last range fits no known piece of the file and is named by its bytes.
    struct Case {
        const std::string* file;
        int64_t start, len;
        std::string want;
    } cases[] = {
        {&set.data, 0, zr::kWholeFile, "whole file"},
        {&set.data, 0, 1, "version byte"},
        {&set.data, 1, 3, "signature"},
        {&set.data, L::kNumrec, L::kCounters, "header counters"},
        {&set.data, L::kFieldTable, L::kFieldBytes, "field table"},
        {&set.data, set.location(3), 3, "prefix of record 3"},
        {&set.data, set.location(3), set.size, "record 3"},
        {&set.data, set.location(3) + 3, set.size, "data of record 3"},
        {&set.data, set.location(3) + 5, 4, "part of record 3"},
        {&set.data, set.location(3), 2 * set.size + 6, "records 3 to 4"},
        {&v.data, v2, 3 + v2len, "record 2"},
        {&v.data, v2 + 3, v2len, "data of record 2"},
        {&set.index, 0, zr::kWholeFile, "whole file"},
        {&set.index, L::kDescTable, L::kMaxIndexes * L::kDescBytes, "index descriptors"},
        {&set.index, node, set.nodesize[1], "node at " + std::to_string(node)},
        {&set.index, 2000, 7, "bytes 2000 to 2006"},
    };
    for (const Case& c : cases) {
        const int h = zr::os::os_open(c.file->c_str());
        ASSERT_GE(h, 0);
        ASSERT_EQ(zr::os::os_lock_range(h, c.start, c.len), zr::os::LockResult::ok);
        std::vector<zr::inspect::HeldLock> locks;
        // The file and the index that belongs to it go to held_locks together. The address in
        // c.file tells which of the two sets the case is from.
        const std::string data = c.file == &v.data ? v.data : set.data;
        std::vector<std::string> indexes{c.file == &v.data ? v.indexes[0] : set.index};
        ASSERT_TRUE(zr::inspect::held_locks(data, indexes, &locks, &err)) << err;
        std::string listed;
        for (const auto& l : locks)
            listed += " [" + l.file + " " + std::to_string(l.start) + ".." + std::to_string(l.end) + " pid " +
                      std::to_string(l.pid) + " " + l.what + "]";
        // Exactly one, so the lock of the case before must be gone and held_locks must leave none
        // of its own. The list is written out for the case that this fails.
        ASSERT_EQ(locks.size(), 1u) << c.want << ":" << listed;
        EXPECT_EQ(locks[0].file, *c.file);
        EXPECT_EQ(locks[0].what, c.want);
        EXPECT_EQ(locks[0].pid, getpid()) << c.want;
        EXPECT_TRUE(locks[0].exclusive);
        EXPECT_EQ(locks[0].start, c.start);
        // The end is the last byte covered, not the one after it: start 2000 and length 7 give
        // 2006.
        EXPECT_EQ(locks[0].end, c.start + c.len - 1);
        // Closing the handle gives the lock back. Without it the next case would find two locks.
        zr::os::os_close(h);
    }
    std::vector<zr::inspect::HeldLock> locks;
    EXPECT_TRUE(zr::inspect::held_locks(set.data, {set.index}, &locks, &err)) << err;
    EXPECT_TRUE(locks.empty());
    EXPECT_FALSE(zr::inspect::held_locks("missing", {}, &locks, &err));
}

// Asking the file, as on file systems whose locks the system's list never
// shows, finds every range the list shows, of every owner, whatever the order
// the ranges were taken in; nothing when none is held.
TEST_F(InspectTest, AskingTheFileFindsTheLocksTheListShows) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 50)) << err;
    // Two handles on the same file act as two owners of locks, though both are in this process. So
    // one process is enough to test ranges of several owners.
    const int a = zr::os::os_open(set.data.c_str());
    const int b = zr::os::os_open(set.data.c_str());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct Range {
        int h;
        int64_t start, len;
    };
    // Taken out of order and in turn by both owners. Bytes 1 to 3 belong to a and 4 to 23 to b:
    // the two ranges touch, and must still be found as two.
    const Range ranges[] = {{a, set.location(30), set.size}, {b, 4, 20},   {a, set.location(2), 3},
                            {b, set.location(44), set.size}, {a, 1, 3},    {b, set.location(9) + 3, set.size}};
    std::vector<zr::inspect::HeldLock> asked;
    ASSERT_TRUE(zr::inspect::asked_locks(set.data, &asked, &err)) << err;
    EXPECT_TRUE(asked.empty());
    for (const Range& r : ranges) ASSERT_EQ(zr::os::os_lock_range(r.h, r.start, r.len), zr::os::LockResult::ok);
    std::vector<zr::inspect::HeldLock> listed;
    ASSERT_TRUE(zr::inspect::held_locks(set.data, {}, &listed, &err)) << err;
    ASSERT_TRUE(zr::inspect::asked_locks(set.data, &asked, &err)) << err;
    ASSERT_EQ(listed.size(), std::size(ranges));
    ASSERT_EQ(asked.size(), listed.size());
    // Compared place by place, so both calls have to give the locks in the same order, whatever
    // the order they were taken in.
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].what);
        EXPECT_FALSE(listed[i].asked);
        EXPECT_TRUE(asked[i].asked);
        // Asking the file does not tell which process holds a lock, so the pid is 0 there. The
        // flag asked tells the reader of a lock where it came from.
        EXPECT_EQ(asked[i].pid, 0);
        EXPECT_EQ(asked[i].start, listed[i].start);
        EXPECT_EQ(asked[i].end, listed[i].end);
        EXPECT_EQ(asked[i].exclusive, listed[i].exclusive);
    }
    zr::os::os_close(a);
    zr::os::os_close(b);
    ASSERT_TRUE(zr::inspect::asked_locks(set.data, &asked, &err)) << err;
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(zr::inspect::asked_locks("missing", &asked, &err));
}

// A program that keeps hundreds of locks on a file of its own and takes and
// lets go of fifty more all the time, as a busy machine does: the system's lock
// list then runs to several pages and changes while it is read.
class LockChurn {
public:
    LockChurn()
        : child_([](zrtest::ChildProcess& me) {
              const pid_t test = ::getppid();
              const int fd = ::open("churn", O_RDWR | O_CREAT, 0600);
              if (fd < 0) return 1;
              auto lock = [fd](short type, off_t start) {
                  struct flock f{};
                  f.l_type = type;
                  f.l_whence = SEEK_SET;
                  f.l_start = start;
                  f.l_len = type == F_UNLCK ? 0 : 1;
                  return ::fcntl(fd, F_SETLK, &f) == 0;
              };
              for (int i = 0; i < 400; ++i)
                  if (!lock(F_WRLCK, 2 * i)) return 2;
              me.send_value(1);
              while (::getppid() == test) {
                  for (int i = 0; i < 50; ++i) lock(F_WRLCK, 1000 + 2 * i);
                  for (int i = 0; i < 50; ++i) lock(F_UNLCK, 1000 + 2 * i);
              }
              return 0;
          }) {}
    ~LockChurn() {
        child_.kill();
        child_.wait();
    }
    bool started() { return child_.started() && child_.receive_value<int>(0) == 1; }

private:
    zrtest::ChildProcess child_;
};

// Another program in multi-user mode holds a record lock and a whole-file
// lock: both are listed with its pid and named, once each however busy the
// system's lock list is; nothing once it is gone.
TEST_F(InspectTest, LocksOfAnotherProgram) {
    GoodSet set;
    std::string err;
    ASSERT_TRUE(zrtest::write_good_set(&set, &err, 50)) << err;
    LockChurn churn;
    ASSERT_TRUE(churn.started());
    zrtest::ChildProcess child([&](zrtest::ChildProcess& me) {
        const int16_t h = ZRINIT();
        if (h < 0 || ZRMUSER('y', h) != 0) return 1;
        const int16_t k = ZROPEND(set.data.c_str(), h);
        char ret[] = "yy";
        const int16_t l = k < 0 ? k : ZROPENI(k, set.index.c_str(), ret, h);
        if (l < 0 || ZRLOCKDR(k, 5, h) != 0 || ZRLOCKI(k, l, h) != 1) return 2;
        me.send_value(static_cast<int64_t>(getpid()));
        // The next round: the record lock goes, the whole data file is locked.
        if (me.receive_value<int>(0) != 1) return 3;
        if (ZRULCKDR(k, 5, h) != 0 || ZRLOCKD(k, h) != 1) return 4;
        me.send_value(static_cast<int64_t>(1));
        me.receive_value<int>(0);
        return 0;
    });
    ASSERT_TRUE(child.started());
    const int64_t pid = child.receive_value<int64_t>(-1);
    ASSERT_GT(pid, 0);
    std::vector<zr::inspect::HeldLock> locks;
    // Each open file shows, behind its locks, the byte it holds while open.
    auto expect_held_open = [&](const zr::inspect::HeldLock& l, const std::string& file) {
        EXPECT_EQ(l.file, file);
        EXPECT_EQ(l.what, "open in multi-user mode");
        EXPECT_TRUE(l.open_hold);
        EXPECT_FALSE(l.exclusive);
        EXPECT_EQ(l.start, zr::os::kHoldByte);
        EXPECT_EQ(l.end, zr::os::kHoldByte);
        EXPECT_EQ(l.pid, pid);
    };
    // The other program's locks: what the list holds of that program, every
    // lock shown in full where there is more.
    auto list = [&] {
        std::vector<zr::inspect::HeldLock> all;
        EXPECT_TRUE(zr::inspect::held_locks(set.data, {set.index}, &all, &err)) << err;
        std::vector<zr::inspect::HeldLock> its;
        std::string shown;
        for (const auto& l : all) {
            shown += l.file + " " + l.what + " " + std::to_string(l.start) + "-" + std::to_string(l.end) + " pid " +
                     std::to_string(l.pid) + "\n";
            if (l.pid == pid) its.push_back(l);
        }
        EXPECT_EQ(its.size(), all.size()) << "locks of other programs too:\n" << shown;
        return its;
    };
    locks = list();
    ASSERT_EQ(locks.size(), 4u);
    EXPECT_EQ(locks[0].file, set.data);
    EXPECT_EQ(locks[0].what, "record 5");
    EXPECT_EQ(locks[0].start, set.location(5));
    EXPECT_EQ(locks[0].end, set.location(5) + set.size - 1);
    expect_held_open(locks[1], set.data);
    EXPECT_EQ(locks[2].file, set.index);
    EXPECT_EQ(locks[2].what, "whole file");
    EXPECT_EQ(locks[2].start, 0);
    expect_held_open(locks[3], set.index);
    for (const auto& l : {locks[0], locks[2]}) {
        EXPECT_EQ(l.pid, pid) << l.what;
        EXPECT_TRUE(l.exclusive);
        EXPECT_FALSE(l.open_hold);
    }

    ASSERT_TRUE(child.send_value(1));
    ASSERT_EQ(child.receive_value<int64_t>(-1), 1);
    locks = list();
    ASSERT_EQ(locks.size(), 4u);
    EXPECT_EQ(locks[0].what, "whole file");
    EXPECT_EQ(locks[0].file, set.data);
    EXPECT_EQ(locks[0].pid, pid);
    expect_held_open(locks[1], set.data);
    EXPECT_EQ(locks[2].file, set.index);
    expect_held_open(locks[3], set.index);

    ASSERT_TRUE(child.send_value(1));
    EXPECT_EQ(child.wait(), 0);
    ASSERT_TRUE(zr::inspect::held_locks(set.data, {set.index}, &locks, &err)) << err;
    EXPECT_TRUE(locks.empty());
}

} // namespace
