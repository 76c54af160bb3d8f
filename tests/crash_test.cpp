// Programs that die in the middle of their work. A forked program adds and
// deletes records in a data file with an index file of two small-node indexes,
// auto-update on, and is killed with SIGKILL at random moments; after each
// death the files are repaired and checked: every record whose add returned 0
// is there with its bytes, at most the one add in flight is there besides, and
// both indexes lead to exactly the records. A second test cuts an add or a
// delete short after each of its writes in turn, so that every state between
// two writes, splits included, is met whatever the timing of the machine. Both
// run with the programs in single-user and in multi-user mode; before each
// repair, the inspection module's check must tell damaged files from sound
// ones as the checks here do.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/proc.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::ChildProcess;
using zrtest::IndexEntry;
using zrtest::TempDirTest;

constexpr const char* kDataName = "crash.dat";
constexpr const char* kIndexName = "crash.idx";
constexpr int64_t kIndexHeaderLen = zrtest::layout::kFirstNode;
constexpr int32_t kAddsAfter = 90000;  // the id of a record added after the others

// ---- records ----

#pragma pack(push, 1)
struct Rec {
    char name[8];   // "s" key of index 0: eight hex digits
    uint32_t code;  // "L" key of index 1
    int32_t id;
    uint8_t fill[20];
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 36);
constexpr int32_t kRecSize = sizeof(Rec);
constexpr uint32_t kSeed = 0x5EED2024u;

// A bijection of 32-bit numbers: distinct ids give distinct keys in both indexes.
uint32_t mix(uint32_t x) {
    x *= 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return x;
}

Rec rec_for(int32_t id) {
    Rec r{};
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", mix(static_cast<uint32_t>(id) ^ kSeed));
    std::memcpy(r.name, hex, sizeof r.name);
    r.code = static_cast<uint32_t>(id) * 0x2545F491u + kSeed;
    r.id = id;
    for (size_t j = 0; j < sizeof r.fill; ++j)
        r.fill[j] = static_cast<uint8_t>(mix(static_cast<uint32_t>(id * 31) + j));
    return r;
}

Bytes bytes_of(const Rec& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return {p, p + sizeof r};
}

// ---- the files ----

using zrtest::read_file;
using zrtest::write_file;

// Index 0 on the name with 4 entries a leaf, index 1 on the code with 6: both
// split often and grow several levels.
void describe_indexes(_zrcrind (&c)[2]) {
    c[0] = zrtest::index_on('s', 8, 0, 2);
    c[1] = zrtest::index_on('L', 0, 8, 3);
}

// A new data file with its field table and an empty index file, both closed.
void create_files(int16_t h) {
    std::remove(kDataName);
    std::remove(kIndexName);
    _zr_field f[4] = {};
    const struct {
        char type;
        const char* name;
        uint16_t len;
    } table[4] = {{'s', "name", 8}, {'L', "code", 4}, {'l', "id", 4}, {'s', "fill", 20}};
    for (int i = 0; i < 4; ++i) {
        f[i].f_type = table[i].type;
        std::snprintf(f[i].f_desc, sizeof f[i].f_desc, "%s", table[i].name);
        f[i].f_length = table[i].len;
    }
    const int16_t k = ZRCRDATA(kDataName, kRecSize, 4, f, h);
    ASSERT_EQ(k, 0);
    _zrcrind c[2];
    describe_indexes(c);
    ASSERT_EQ(ZRCRIND(k, kIndexName, 2, c, h), 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
}

// ---- the data file read straight from its bytes ----

struct Slot {
    int32_t loc = 0;
    bool deleted = false;
    Bytes bytes;
};

struct DataScan {
    std::string error;  // no data file header to go by
    int32_t numrec = 0, delrec = 0, size = 0, nextdata = 0, fields = 0;
    int64_t length = 0;
    std::vector<Slot> slots;  // every whole slot up to the end of the file
    bool torn = false;        // a slot runs past the end of the file
    bool garbled = false;     // a slot with a mark or a length no record of this file has

    int32_t deleted_count() const {
        return static_cast<int32_t>(std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.deleted; }));
    }
    // The counters say what the records are.
    bool counters_match() const {
        return error.empty() && !torn && !garbled && numrec == static_cast<int32_t>(slots.size()) &&
               delrec == deleted_count() && size == kRecSize && nextdata == length;
    }
    std::string counters() const {
        return "numrec " + std::to_string(numrec) + " delrec " + std::to_string(delrec) + " size " +
               std::to_string(size) + " nextdata " + std::to_string(nextdata) + ", file: " +
               std::to_string(slots.size()) + " records, " + std::to_string(deleted_count()) + " deleted, " +
               std::to_string(length) + " bytes" + (torn ? ", torn at the end" : "") +
               (garbled ? ", garbled behind the last record" : "");
    }
};

DataScan scan_data() {
    DataScan d;
    const Bytes b = read_file(kDataName);
    d.length = static_cast<int64_t>(b.size());
    if (b.size() < 24 || b[0] != 0x20 || std::memcmp(&b[1], "QND", 3) != 0) {
        d.error = "no data file stamp";
        return d;
    }
    d.numrec = zrtest::get_le32(&b[4]);
    d.delrec = zrtest::get_le32(&b[8]);
    d.size = zrtest::get_le32(&b[12]);
    d.nextdata = zrtest::get_le32(&b[16]);
    d.fields = zrtest::get_le32(&b[20]);
    if (d.fields < 0 || 24 + int64_t{d.fields} > d.length) {
        d.error = "field table length " + std::to_string(d.fields);
        return d;
    }
    size_t pos = 24 + static_cast<size_t>(d.fields);
    while (pos < b.size()) {
        if (pos + 3 > b.size()) {
            d.torn = true;
            break;
        }
        const size_t len = zrtest::get_le16(&b[pos + 1]);
        if ((b[pos] != ' ' && b[pos] != 'd') || len != sizeof(Rec)) {
            d.garbled = true;
            break;
        }
        if (pos + 3 + len > b.size()) {
            d.torn = true;
            break;
        }
        const auto from = b.begin() + static_cast<long>(pos) + 3;
        d.slots.push_back({static_cast<int32_t>(pos), b[pos] == 'd', Bytes(from, from + static_cast<long>(len))});
        pos += 3 + len;
    }
    return d;
}

// The id a slot holds, or -1 when its bytes are those of no record made here.
int32_t id_of(const Slot& s) {
    if (s.bytes.size() != sizeof(Rec)) return -1;
    Rec r;
    std::memcpy(&r, s.bytes.data(), sizeof r);
    return r.id >= 0 && bytes_of(rec_for(r.id)) == s.bytes ? r.id : -1;
}

// ---- the index file read straight from its bytes ----

struct IndexScan {
    std::string error;  // header unreadable or a tree broken: nothing to compare
    bool orphans = false;  // node space that no tree reaches
    zrtest::IndexFileHeader header;
    std::vector<std::vector<IndexEntry>> entries;  // per index, in index order
};

IndexScan scan_index() {
    IndexScan x;
    const Bytes file = read_file(kIndexName);
    std::string err;
    if (!zrtest::read_index_header(file, &x.header, &err)) {
        x.error = "index header: " + err;
        return x;
    }
    if (x.header.count != 2) {
        x.error = "index count " + std::to_string(x.header.count);
        return x;
    }
    zrtest::CheckOptions opt;
    opt.no_removals = false;  // a reused record's entry leaves its leaf
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int nl = 0; nl < 2; ++nl) {
        zrtest::TreeReport t = zrtest::check_index(file, nl, opt);
        if (!t.ok) {
            x.error = "index " + std::to_string(nl) + ": " + t.error;
            return x;
        }
        const uint16_t size = x.header.indexes[static_cast<size_t>(nl)].nodesize;
        for (int32_t a : t.nodes) spans.emplace_back(a, int64_t{a} + size);
        x.entries.push_back(std::move(t.entries));
    }
    // No node is shared, and the trees together fill the file behind the header: no node is lost.
    std::sort(spans.begin(), spans.end());
    int64_t used = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].first < spans[i - 1].second) {
            x.error = "nodes at " + std::to_string(spans[i - 1].first) + " and " + std::to_string(spans[i].first) +
                      " overlap";
            return x;
        }
        used += spans[i].second - spans[i].first;
    }
    x.orphans = used != static_cast<int64_t>(file.size()) - kIndexHeaderLen;
    return x;
}

// The entries the records of the data file give in index `nl`, in index order.
std::vector<IndexEntry> entries_for(const zrtest::IndexDesc& d, const std::vector<Slot>& slots) {
    std::vector<IndexEntry> e;
    for (const Slot& s : slots) e.push_back(zrtest::entry_of(d, s.bytes.data(), s.loc));
    std::sort(e.begin(), e.end(), zrtest::EntryLess{&d});
    return e;
}

// What an index holds beside what the records give.
struct EntryDiff {
    std::vector<IndexEntry> missing, extra;
};

EntryDiff diff_entries(const zrtest::IndexDesc& d, const std::vector<IndexEntry>& want,
                       const std::vector<IndexEntry>& have) {
    EntryDiff out;
    const zrtest::EntryLess less{&d};
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(out.missing), less);
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(out.extra), less);
    return out;
}

// Empty when the index file holds sound trees that lead exactly to the records.
std::string index_fault(const DataScan& data, const IndexScan& x) {
    if (!x.error.empty()) return x.error;
    if (x.orphans) return "node space that no tree reaches";
    for (int nl = 0; nl < 2; ++nl) {
        const zrtest::IndexDesc& d = x.header.indexes[static_cast<size_t>(nl)];
        const EntryDiff diff = diff_entries(d, entries_for(d, data.slots), x.entries[static_cast<size_t>(nl)]);
        if (!diff.missing.empty() || !diff.extra.empty())
            return "index " + std::to_string(nl) + ": " + std::to_string(diff.missing.size()) + " entries missing, " +
                   std::to_string(diff.extra.size()) + " entries too many";
    }
    return "";
}

// ---- what the program was doing ----

enum class OpKind : int32_t { none, add, del };

// One message of the program to the test. Each is far below the size that a
// pipe writes whole, so a killed program leaves only whole messages behind.
struct Msg {
    enum Kind : int32_t { ready, start, done, failed, finished } kind;
    OpKind op;
    int32_t id;      // ready: the program's pid
    // failed: the status; start: the records in the file; done of an add: 1
    // when the record took a deleted record's place.
    int32_t status;
};

// id -> marked deleted: the records whose add (and delete) was acknowledged.
using Model = std::map<int32_t, bool>;

struct InFlight {
    OpKind op = OpKind::none;
    int32_t id = -1;
    int32_t numrec = -1;  // records in the file before it, when known
};

// Where an interruption left the files, judged from their bytes before any repair.
std::string classify(const DataScan& data, const IndexScan& x, const Model& model, const InFlight& fl) {
    if (!data.error.empty()) return "data file unreadable";
    if (data.torn) return "record torn";
    if (data.garbled) return "record garbled";
    const Slot* hit = nullptr;
    for (const Slot& s : data.slots)
        if (fl.op != OpKind::none && id_of(s) == fl.id) hit = &s;
    const bool effect = fl.op == OpKind::add ? hit && !hit->deleted
                                             : (fl.op == OpKind::del && hit && hit->deleted && !model.at(fl.id));
    // An add took a deleted record's place when it left the number of records
    // as it was: the counters before it, or those it has written.
    const int32_t before = data.counters_match() ? fl.numrec : data.numrec;
    const bool reuse = fl.op == OpKind::add && effect && static_cast<int32_t>(data.slots.size()) == before;
    const std::string what = fl.op == OpKind::del ? "delete" : (reuse ? "add into a deleted record's place" : "add");
    if (!data.counters_match())
        return what + (fl.op == OpKind::del ? ": mark written" : ": record written") + ", counters not";
    if (!x.error.empty() || x.orphans)
        return effect ? what + ": inside a split" : "index damaged without a change in flight";
    // Each index: done, not yet touched (for a reused place: still holding the
    // old record's entry), its old entry out and the new one not in, or short of
    // more entries (a split cut short).
    std::string per[2];
    bool lost = false;
    int done = 0;
    for (int nl = 0; nl < 2; ++nl) {
        const zrtest::IndexDesc& d = x.header.indexes[static_cast<size_t>(nl)];
        const EntryDiff diff = diff_entries(d, entries_for(d, data.slots), x.entries[static_cast<size_t>(nl)]);
        if (diff.missing.empty() && diff.extra.empty()) {
            per[nl] = "done";
            ++done;
            continue;
        }
        const bool only_new = fl.op == OpKind::add && hit && diff.missing.size() == 1 &&
                              diff.missing[0].loc == hit->loc && diff.extra.size() <= 1 &&
                              std::all_of(diff.extra.begin(), diff.extra.end(),
                                          [&](const IndexEntry& e) { return e.loc == hit->loc; });
        if (!only_new) lost = true;
        per[nl] = reuse && diff.extra.empty() ? "old entry out, new not in" : "not touched";
    }
    if (lost) return effect ? what + ": inside a split" : "index short without a change in flight";
    if (done == 2) {
        if (fl.op == OpKind::none) return "idle";
        return what + (effect ? ": all written, not acknowledged" : ": nothing written yet");
    }
    return what + ": counters written; index 0 " + per[0] + ", index 1 " + per[1];
}

// ---- repair and checks ----

// The files mended by the inspection module's repair.
std::string repair() {
    std::string error;
    return zr::inspect::repair_files(kDataName, {kIndexName}, &error) ? "" : "repair_files: " + error;
}

// The faults the inspection module's check finds, one a line; empty when clean.
std::string checked_faults() {
    const zr::inspect::CheckReport r = zr::inspect::check_files(kDataName, {kIndexName});
    std::string s;
    for (const zr::inspect::Fault& f : r.faults) {
        s += f.file + ": " + f.what;
        if (f.record) s += " (record " + std::to_string(f.record) + ")";
        if (f.node >= 0) s += " (node " + std::to_string(f.node) + ")";
        if (f.index >= 0) s += " (index " + std::to_string(f.index) + ")";
        s += "\n";
    }
    return s;
}

// Whether the check of the inspection module and the checks here agree that
// the files an interruption left are sound, or are not. Empty when they agree.
std::string disagreement(const DataScan& d, const IndexScan& x) {
    const std::string mine =
        d.counters_match() ? index_fault(d, x) : "counters: " + (d.error.empty() ? d.counters() : d.error);
    const std::string theirs = checked_faults();
    if (mine.empty() == theirs.empty()) return "";
    return mine.empty() ? "check_files finds faults in sound files:\n" + theirs
                        : "check_files finds nothing wrong with files where " + mine;
}

// Both indexes walked through the library give the records in key order.
std::string walk_fault(int16_t h, const DataScan& data, const IndexScan& x) {
    const int16_t k = ZROPEND(kDataName, h);
    if (k < 0) return "ZROPEND: " + std::to_string(k);
    struct Close {
        int16_t k, h;
        ~Close() { ZRCLOSED(k, h); }
    } close{k, h};
    char ret[2] = {'y', 'y'};
    const int16_t l = ZROPENI(k, kIndexName, ret, h);
    if (l != 0) return "ZROPENI: " + std::to_string(l);
    std::map<int32_t, const Slot*> at;
    for (const Slot& s : data.slots) at[s.loc] = &s;
    for (int16_t nl = 0; nl < 2; ++nl) {
        const std::string where = "walk of index " + std::to_string(nl) + ": ";
        const std::vector<IndexEntry>& want = x.entries[static_cast<size_t>(nl)];
        Rec r{};
        int16_t del = 0;
        int16_t s = ZRGETFI(k, l, nl, &r, &del, h);
        if (want.empty()) {
            if (s != ZR_NO_RECORDS) return where + "ZRGETFI on no records: " + std::to_string(s);
            continue;
        }
        for (size_t i = 0; i < want.size(); ++i) {
            if (i > 0) s = ZRGETNI(k, l, nl, &r, &del, h);
            if (s != 0) return where + "step " + std::to_string(i) + ": " + std::to_string(s);
            const Slot& e = *at.at(want[i].loc);
            if (bytes_of(r) != e.bytes || (del != 0) != e.deleted)
                return where + "step " + std::to_string(i) + " reads record id " + std::to_string(r.id) + ", not " +
                       std::to_string(id_of(e));
        }
        if ((s = ZRGETNI(k, l, nl, &r, &del, h)) != ZR_END_OF_INDEX)
            return where + "past the last: " + std::to_string(s);
    }
    return "";
}

// Checks the repaired files against what was acknowledged. `next` receives what
// the files now hold: the model with the operation in flight settled.
std::string verify(int16_t h, const Model& model, const InFlight& fl, Model* next) {
    if (std::string f = checked_faults(); !f.empty()) return "check_files after the repair:\n" + f;
    const DataScan data = scan_data();
    if (!data.counters_match()) return "counters: " + (data.error.empty() ? data.counters() : data.error);
    *next = model;
    std::set<int32_t> seen;
    for (const Slot& s : data.slots) {
        const int32_t id = id_of(s);
        if (id < 0) return "record at " + std::to_string(s.loc) + " holds bytes of no record";
        if (!seen.insert(id).second) return "record id " + std::to_string(id) + " twice";
        const auto m = model.find(id);
        if (m == model.end()) {
            if (fl.op != OpKind::add || fl.id != id)
                return "record id " + std::to_string(id) + " was never acknowledged";
            if (s.deleted) return "the add in flight left a deleted record";
            (*next)[id] = false;
        } else if (m->second != s.deleted) {
            if (fl.op != OpKind::del || fl.id != id || !s.deleted)
                return "record id " + std::to_string(id) + (s.deleted ? " deleted" : " live again");
            (*next)[id] = true;
        }
    }
    for (const auto& [id, deleted] : model) {
        if (seen.count(id)) continue;
        // A deleted record's place may have been taken by a later add.
        if (!deleted) return "acknowledged record id " + std::to_string(id) + " lost";
        next->erase(id);
    }
    const IndexScan x = scan_index();
    if (std::string f = index_fault(data, x); !f.empty()) return f;
    return walk_fault(h, data, x);
}

std::string summary(const std::map<std::string, int>& states) {
    std::string s;
    for (const auto& [what, n] : states) s += "  " + std::to_string(n) + "  " + what + "\n";
    return s;
}

// ---- the programs ----

// How the programs use the files, and how much each test does in that way.
struct Mode {
    const char* name;
    bool multi;  // multi-user mode: every transfer under its byte-range lock
    int rounds;  // programs killed
    int ops;     // operations cut short after each of their writes
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

// A client as every program here has it: auto-update and delete-reuse on, the
// files open with cursors on both indexes. The data file's number, or a status.
int16_t open_files(bool multi, int16_t* hh) {
    const int16_t h = ZRINIT();
    if (h < 0) return h;
    *hh = h;
    int16_t s = ZRAUTOUP('y', h);
    if (s == 0 && multi) s = ZRMUSER('y', h);
    if (s != 0) return s;
    ZRDELOW('y', h);
    const int16_t k = ZROPEND(kDataName, h);
    if (k < 0) return k;
    char ret[2] = {'y', 'y'};
    s = ZROPENI(k, kIndexName, ret, h);
    return s == 0 ? k : (s < 0 ? s : int16_t{-1});
}

constexpr int kOpsPerProgram = 64;

void tell(ChildProcess& io, Msg::Kind kind, OpKind op, int32_t id, int32_t status) {
    const Msg m{kind, op, id, status};
    io.send(&m, sizeof m);
}

// Opens the files, then adds records with ids from `first_id` on and now and
// then deletes a live one, telling the test before each call and after each
// success. Waits for the end of its pipe after its last operation.
int victim(ChildProcess& io, bool multi, int32_t first_id, uint32_t seed) {
    int16_t h = -1;
    const int16_t k = open_files(multi, &h);
    if (k < 0) {
        tell(io, Msg::failed, OpKind::none, -1, k);
        return 2;
    }
    tell(io, Msg::ready, OpKind::none, static_cast<int32_t>(::getpid()), 0);
    std::mt19937 rng(seed);
    int32_t next = first_id;
    for (int n = 0; n < kOpsPerProgram; ++n) {
        int32_t numrec = 0, delrec = 0, size = 0, currec = 0, fields = 0;
        if (int16_t s = ZRSTATD(k, &numrec, &delrec, &size, &currec, &fields, h); s != 0) {
            tell(io, Msg::failed, OpKind::none, -1, s);
            return 4;
        }
        if (numrec > delrec && rng() % 5 == 0) {
            // A live record picked at random.
            Rec r{};
            int16_t del = 1;
            int32_t rec = 0;
            for (int tries = 0; tries < 20 && del; ++tries) {
                rec = static_cast<int32_t>(rng() % static_cast<uint32_t>(numrec)) + 1;
                if (int16_t s = ZRGETD(k, rec, &r, &del, h); s != 0) {
                    tell(io, Msg::failed, OpKind::del, -1, s);
                    return 5;
                }
            }
            if (!del) {
                tell(io, Msg::start, OpKind::del, r.id, 0);
                if (int16_t s = ZRDELD(k, rec, h); s != 0) {
                    tell(io, Msg::failed, OpKind::del, r.id, s);
                    return 6;
                }
                tell(io, Msg::done, OpKind::del, r.id, 0);
                continue;
            }
        }
        const Rec r = rec_for(next);
        tell(io, Msg::start, OpKind::add, next, numrec);
        if (int16_t s = ZRADD(k, &r, 0, 'n', h); s != 0) {
            tell(io, Msg::failed, OpKind::add, next, s);
            return 7;
        }
        int32_t after = 0;
        ZRSTATD(k, &after, &delrec, &size, &currec, &fields, h);
        tell(io, Msg::done, OpKind::add, next, after == numrec ? 1 : 0);
        ++next;
    }
    tell(io, Msg::finished, OpKind::none, -1, 0);
    char c;
    io.receive(&c, 1);
    return 0;
}

// Opens the files as the killed programs do, lets the system refuse every
// write from the `nth` on, runs one operation and reports its status and how
// many writes it asked for. Leaves without closing anything, as a killed
// program: the files hold exactly the first nth - 1 writes of the operation.
struct CutReport {
    int32_t status = -9999;
    int32_t writes = 0;
};

CutReport run_cut_short(bool multi, OpKind op, int32_t id, int32_t rec, uint32_t nth) {
    ChildProcess child([=](ChildProcess& io) -> int {
        CutReport out;
        int16_t h = -1;
        const int16_t k = open_files(multi, &h);
        if (k < 0) return 2;
        const uint64_t before = zr::os::fault_count(zr::os::Op::write);
        zr::os::fault_set(zr::os::Op::write, nth, true);
        // Nor does a dead program cut a file short: what a failure path would
        // undo that way stays (the operations here truncate nothing otherwise).
        zr::os::fault_set(zr::os::Op::truncate, 1, true);
        if (op == OpKind::add) {
            const Rec r = rec_for(id);
            out.status = ZRADD(k, &r, 0, 'n', h);
        } else {
            out.status = ZRDELD(k, rec, h);
        }
        out.writes = static_cast<int32_t>(zr::os::fault_count(zr::os::Op::write) - before);
        return io.send_value(out) ? 0 : 4;
    });
    CutReport r = child.receive_value(CutReport{});
    if (child.wait() != 0) r.status = -9999;
    return r;
}

class Crash : public TempDirTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h = ZRINIT();
        ASSERT_GE(h, 0);
    }

    // After a program's death: where it left the files, whether the check
    // tells damage as the checks here do, the repair, and the repaired files
    // against what was acknowledged. `now` receives what they hold.
    void recover(const Model& acked, const InFlight& fl, Model* now) {
        const DataScan left = scan_data();
        const IndexScan ileft = scan_index();
        const std::string state = classify(left, ileft, acked, fl);
        ++states[state];
        SCOPED_TRACE("left: " + state);
        EXPECT_EQ(disagreement(left, ileft), "");
        ASSERT_EQ(repair(), "");
        ASSERT_EQ(verify(h, acked, fl, now), "");
    }

    int16_t h = -1;
    std::map<std::string, int> states;  // how often each state was left
};

// =====================================================================
// Killed at random moments
// =====================================================================

TEST_P(Crash, KilledProgramsLeaveFilesTheRepairBringsBack) {
    const Mode mode = GetParam();
    constexpr int kFreshEvery = 40;  // rounds on the files the last one left, then new files
    constexpr int kMostAcks = 7;     // acknowledgements awaited before the kill

    std::mt19937 rng(20240611);
    Model model;
    int32_t next_id = 0;
    int kills = 0, acks_total = 0, reuses = 0, deletes = 0;
    // The mean time from one acknowledgement to the next, measured as the test
    // goes: the kill comes at a random fraction of it after the last one awaited.
    double gap_us = 1000;
    int gaps = 0;

    for (int round = 0; round < mode.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % kFreshEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(create_files(h));
            model.clear();
        }
        const int want_acks = static_cast<int>(rng() % (kMostAcks + 1));
        const double fraction = std::uniform_real_distribution<double>(0, 1.25)(rng);
        const uint32_t seed = static_cast<uint32_t>(rng());
        const int32_t first_id = next_id;

        InFlight fl;
        Model acked = model;
        int acks = 0;
        std::string failure;
        auto take = [&](const Msg& m) {
            switch (m.kind) {
            case Msg::start:
                fl = {m.op, m.id, m.status};
                if (m.op == OpKind::add) next_id = std::max(next_id, m.id + 1);
                break;
            case Msg::done:
                ++acks;
                if (m.op == OpKind::add) {
                    acked[m.id] = false;
                    reuses += m.status;
                } else {
                    acked[m.id] = true;
                    ++deletes;
                }
                fl = {};
                break;
            case Msg::failed:
                failure = "the program failed: status " + std::to_string(m.status) + " for id " + std::to_string(m.id);
                break;
            default:
                break;
            }
        };
        {
            const bool multi = mode.multi;
            ChildProcess child([=](ChildProcess& io) { return victim(io, multi, first_id, seed); });
            ASSERT_TRUE(child.started());
            Msg m{};
            ASSERT_TRUE(child.receive(&m, sizeof m)) << "the program did not open the files";
            take(m);
            ASSERT_EQ(failure, "");
            ASSERT_EQ(m.kind, Msg::ready);
            const pid_t pid = m.id;
            auto last = std::chrono::steady_clock::now();
            bool open = true;
            while (acks < want_acks && open && failure.empty()) {
                if (!(open = child.receive(&m, sizeof m))) break;
                if (m.kind == Msg::finished) break;
                take(m);
                if (m.kind == Msg::done) {
                    const auto now = std::chrono::steady_clock::now();
                    if (acks > 1) {
                        const double us = std::chrono::duration<double, std::micro>(now - last).count();
                        gap_us += (us - gap_us) / ++gaps;
                    }
                    last = now;
                }
            }
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration<double, std::micro>(fraction * gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            ++kills;
            // Whatever it wrote before it died is read: those acknowledgements count too.
            while (open && child.receive(&m, sizeof m)) take(m);
            EXPECT_EQ(child.wait(), 128 + SIGKILL);
        }
        ASSERT_EQ(failure, "");
        acks_total += acks;

        ASSERT_NO_FATAL_FAILURE(recover(acked, fl, &model));
    }
    std::printf("%s: %d kills, %d acknowledged operations (%d deletes, %d adds into a deleted record's place), "
                "mean %.0f us between acknowledgements; where the kills landed:\n%s",
                mode.name, kills, acks_total, deletes, reuses, gap_us, summary(states).c_str());
}

// =====================================================================
// Cut short after every write
// =====================================================================

TEST_P(Crash, EveryWriteOfAnOperationCutShortIsRepaired) {
    const Mode mode = GetParam();
    std::mt19937 rng(4242);
    ASSERT_NO_FATAL_FAILURE(create_files(h));
    Model model;
    int trials = 0, most_writes = 0;
    for (int j = 0; j < mode.ops; ++j) {
        // The next operation: mostly adds, a delete of a live record now and then.
        const DataScan base = scan_data();
        ASSERT_TRUE(base.counters_match()) << base.counters();
        InFlight fl{OpKind::add, j, static_cast<int32_t>(base.slots.size())};
        int32_t rec = 0;
        std::vector<int32_t> live;
        for (size_t i = 0; i < base.slots.size(); ++i)
            if (!base.slots[i].deleted) live.push_back(static_cast<int32_t>(i) + 1);
        if (live.size() > 3 && rng() % 4 == 0) {
            rec = live[rng() % live.size()];
            fl = {OpKind::del, id_of(base.slots[static_cast<size_t>(rec - 1)]), fl.numrec};
        }
        SCOPED_TRACE("operation " + std::to_string(j) + (fl.op == OpKind::add ? ": add of id " : ": delete of id ") +
                     std::to_string(fl.id));
        const Bytes data0 = read_file(kDataName), index0 = read_file(kIndexName);
        for (uint32_t nth = 1;; ++nth) {
            ASSERT_LT(nth, 1000u) << "an operation that never ends its writes";
            SCOPED_TRACE("writes from number " + std::to_string(nth) + " on refused");
            write_file(kDataName, data0);
            write_file(kIndexName, index0);
            const CutReport cut = run_cut_short(mode.multi, fl.op, fl.id, rec, nth);
            ASSERT_NE(cut.status, -9999) << "the program did not report";
            // A refused write is never reported as success.
            ASSERT_EQ(cut.status == 0, cut.writes < static_cast<int32_t>(nth)) << "status " << cut.status;
            ++trials;
            Model now;
            ASSERT_NO_FATAL_FAILURE(recover(model, fl, &now));
            if (cut.status == 0) {
                // The whole operation went through: the files it left are the next base.
                ASSERT_TRUE(now.count(fl.id));
                ASSERT_EQ(now.at(fl.id), fl.op == OpKind::del);
                model = now;
                most_writes = std::max(most_writes, cut.writes);
                break;
            }
        }
    }
    std::printf("%s: %d operations, %d cut short or run whole (up to %d writes in one); the states met:\n%s",
                mode.name, mode.ops, trials, most_writes, summary(states).c_str());
    // The operations are the same at every run: so are the states between
    // their writes, and the ones this test is for are among them.
    for (const char* want : {"add: record written, counters not",
                             "add: counters written; index 0 done, index 1 not touched", "add: inside a split",
                             "add into a deleted record's place: inside a split",
                             "add into a deleted record's place: counters written; index 0 old entry out, new not in, "
                             "index 1 not touched",
                             "delete: mark written, counters not"})
        EXPECT_GT(states[want], 0) << want;
}

const Mode kModes[] = {{"SingleUser", false, 300, 60}, {"MultiUser", true, 150, 40}};
INSTANTIATE_TEST_SUITE_P(Modes, Crash, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

// =====================================================================
// Killed with adds gathered
// =====================================================================

// In single-user mode without auto-update, what is appended is gathered, 64 KiB
// a file, and written when the buffer fills or the files are closed. A program
// killed before it closes them loses the adds not yet written, and nothing
// before them: the repair makes whole files of the records that reached the
// disk, every one of them found by its key.
class GatheredAdds : public TempDirTest {};

TEST_F(GatheredAdds, AKilledProgramLosesNoMoreThanTheAddsNotYetWritten) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_NO_FATAL_FAILURE(create_files(h));
    constexpr int32_t kAdds = 5000; // records of 39 bytes: three buffers of the data file and more
    constexpr int32_t kGathered = 64 * 1024;
    ChildProcess child([](ChildProcess& io) -> int {
        const int16_t c = ZRINIT();
        const int16_t k = c < 0 ? c : ZROPEND(kDataName, c);
        char ret[2] = {'y', 'y'};
        if (k < 0 || ZROPENI(k, kIndexName, ret, c) != 0) return 2;
        for (int32_t id = 0; id < kAdds; ++id) {
            const Rec r = rec_for(id);
            if (ZRADD(k, &r, 0, 'n', c) != 0) return 3;
        }
        const int32_t added = kAdds;
        io.send(&added, sizeof added);
        ::raise(SIGKILL);
        return 4;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive_value(int32_t{0}), kAdds) << "the program did not add every record";
    ASSERT_EQ(child.wait(), 128 + SIGKILL);

    ASSERT_EQ(repair(), "");
    EXPECT_EQ(checked_faults(), "");
    const DataScan d = scan_data();
    ASSERT_TRUE(d.counters_match()) << d.counters();
    const int32_t kept = static_cast<int32_t>(d.slots.size());
    for (int32_t i = 0; i < kept; ++i) ASSERT_EQ(id_of(d.slots[static_cast<size_t>(i)]), i) << "record " << i + 1;
    EXPECT_LE(int64_t{kAdds - kept} * (kRecSize + 3), kGathered) << kept << " of " << kAdds << " records kept";
    std::printf("%d of %d acknowledged adds reached the disk before the kill\n", kept, kAdds);

    const int16_t k = ZROPEND(kDataName, h);
    ASSERT_EQ(k, 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(k, kIndexName, ret, h), 0);
    for (int32_t id = 0; id < kAdds; ++id) {
        const Rec want = rec_for(id);
        Rec got{};
        int16_t del = 0;
        const int16_t s = ZRGETI(k, 0, 0, want.name, &got, &del, h);
        if (id < kept) {
            ASSERT_EQ(s, 0) << "id " << id;
            ASSERT_EQ(bytes_of(got), bytes_of(want)) << "id " << id;
        } else {
            ASSERT_NE(s, 0) << "id " << id << " was lost, yet its key is found";
        }
    }
    EXPECT_EQ(ZRCLOSED(k, h), 0);
}

// When the system refuses what was gathered (here the file size limit), the
// add that meets the refusal fails, and so does every add after it; the close
// fails too and keeps the file open, so that the counters on disk never count
// records that are not there. Once the system takes the bytes again, a close
// writes every record that an add answered 0 for. (The data file alone: the
// index file is not opened.)
TEST_F(GatheredAdds, RefusedBytesFailTheAddsAndTheCloseUntilTheSystemTakesThem) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_NO_FATAL_FAILURE(create_files(h));
    struct Outcome {
        int32_t added = -1, refused_after = 0;
        int16_t first_failure = 0, refused_close = 0, close = -9999;
    };
    ChildProcess child([](ChildProcess& io) -> int {
        Outcome out;
        ::signal(SIGXFSZ, SIG_IGN);
        const int16_t c = ZRINIT();
        const int16_t k = c < 0 ? c : ZROPEND(kDataName, c);
        if (k < 0) return 2;
        struct rlimit lim{200000, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
        int32_t id = 0;
        for (; id < 20000 && out.first_failure == 0; ++id) {
            const Rec r = rec_for(id);
            out.first_failure = ZRADD(k, &r, 0, 'n', c);
        }
        out.added = id - 1;
        for (int n = 0; n < 5; ++n, ++id) {
            const Rec r = rec_for(id);
            if (ZRADD(k, &r, 0, 'n', c) != 0) ++out.refused_after;
        }
        out.refused_close = ZRCLOSED(k, c);
        lim.rlim_cur = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
        out.close = out.refused_close == 0 ? int16_t{0} : ZRCLOSED(k, c);
        return io.send_value(out) ? 0 : 5;
    });
    ASSERT_TRUE(child.started());
    const Outcome out = child.receive_value(Outcome{});
    ASSERT_EQ(child.wait(), 0);
    EXPECT_LT(out.first_failure, 0);
    EXPECT_GT(out.added, 0);
    EXPECT_EQ(out.refused_after, 5) << "adds answered 0 while the gathered records could not be written";
    // Built without gathering, every record went out with its add, and the close has nothing left to write.
    if (zr::os::os_maps_files()) EXPECT_LT(out.refused_close, 0);
    else EXPECT_EQ(out.refused_close, 0);
    ASSERT_EQ(out.close, 0);

    const DataScan d = scan_data();
    ASSERT_TRUE(d.counters_match()) << d.counters();
    ASSERT_EQ(static_cast<int32_t>(d.slots.size()), out.added);
    for (int32_t i = 0; i < out.added; ++i) ASSERT_EQ(id_of(d.slots[static_cast<size_t>(i)]), i) << "record " << i + 1;
}

// A forked child is another program: what its parent gathered stays the
// parent's to write, and nothing the child does writes it. Its opens, in
// either mode, are refused (the parent has the files in single-user mode),
// and they open and close the files on the way.
TEST_F(GatheredAdds, AForkedChildNeverWritesWhatItsParentGathered) {
    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_NO_FATAL_FAILURE(create_files(h));
    const int16_t k = ZROPEND(kDataName, h);
    ASSERT_EQ(k, 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(k, kIndexName, ret, h), 0);
    for (int32_t id = 0; id < 40; ++id) { // splits: new nodes are gathered too
        const Rec r = rec_for(id);
        ASSERT_EQ(ZRADD(k, &r, 0, 'n', h), 0);
    }
    struct stat data, index; // what the disk holds: without the records, unless built without gathering
    ASSERT_EQ(::stat(kDataName, &data), 0);
    ASSERT_EQ(::stat(kIndexName, &index), 0);
    ChildProcess child([](ChildProcess&) -> int {
        const int16_t c = ZRINIT();
        if (c < 0) return 2;
        if (ZROPEND(kDataName, c) != ZR_OPEN_ELSEWHERE) return 3;
        if (ZRMUSER('y', c) != 0) return 2;
        if (ZROPEND(kDataName, c) != ZR_OPEN_ELSEWHERE) return 3;
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0);
    struct stat st;
    ASSERT_EQ(::stat(kDataName, &st), 0);
    EXPECT_EQ(st.st_size, data.st_size) << "the child wrote records its parent gathered";
    ASSERT_EQ(::stat(kIndexName, &st), 0);
    EXPECT_EQ(st.st_size, index.st_size) << "the child wrote nodes its parent gathered";
    const off_t records = zr::os::os_maps_files() ? 40 * (kRecSize + 3) : 0;
    EXPECT_EQ(ZRCLOSED(k, h), 0);
    ASSERT_EQ(::stat(kDataName, &st), 0);
    EXPECT_EQ(st.st_size, data.st_size + records);
}

// =====================================================================
// Records behind the counters
// =====================================================================

// A program in single-user mode without auto-update writes its counters at
// ZRCLOSED; killed before, it leaves the records that reached the disk behind
// counters that say fewer, and index files whose trees name nodes it gathered
// and never wrote. Nothing the next program does writes over those records or
// cuts them: its ZROPEND is refused, in either mode, until the counters are
// counted again; the index files then say that they lack records.
class RecordsBehindCounters : public TempDirTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h = ZRINIT();
        ASSERT_GE(h, 0);
        ASSERT_NO_FATAL_FAILURE(create_files(h));
    }

    // A program that adds `adds` records, ids 0 on, with the index file open
    // or not, and is killed before it closes anything.
    void killed_after_adds(int32_t adds, bool with_index) {
        const int64_t data_before = file_size(kDataName), index_before = file_size(kIndexName);
        ASSERT_NO_FATAL_FAILURE(run_killed(adds, with_index));
        ASSERT_NO_FATAL_FAILURE(lose_gathered(data_before, index_before));
    }

    // A build without the memory map gathers nothing, so that its killed
    // program loses nothing: what a gathering build loses is cut off here, the
    // last whole records and the last nodes appended up to one buffer's worth
    // each, so that every build meets the same kind of files.
    static void lose_gathered(int64_t data_before, int64_t index_before) {
        if (zr::os::os_maps_files()) return;
        constexpr int64_t kBuffer = 64 * 1024;
        const int64_t data_after = file_size(kDataName), index_after = file_size(kIndexName);
        constexpr int64_t per = kRecSize + 3;
        const int64_t records = (data_after - data_before) / per;
        const int64_t kept = std::max<int64_t>(0, records - kBuffer / per);
        std::filesystem::resize_file(kDataName, static_cast<uintmax_t>(data_before + kept * per));
        std::filesystem::resize_file(kIndexName,
                                     static_cast<uintmax_t>(std::max(index_before, index_after - kBuffer)));
    }
    static int64_t file_size(const char* name) {
        return static_cast<int64_t>(std::filesystem::file_size(name));
    }

    void run_killed(int32_t adds, bool with_index) {
        ChildProcess child([=](ChildProcess& io) -> int {
            const int16_t c = ZRINIT();
            const int16_t k = c < 0 ? c : ZROPEND(kDataName, c);
            char ret[2] = {'y', 'y'};
            if (k < 0 || (with_index && ZROPENI(k, kIndexName, ret, c) != 0)) return 2;
            for (int32_t id = 0; id < adds; ++id) {
                const Rec r = rec_for(id);
                if (ZRADD(k, &r, 0, 'n', c) != 0) return 3;
            }
            io.send_value(adds);
            ::raise(SIGKILL);
            return 4;
        });
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.receive_value(int32_t{0}), adds) << "the program did not add every record";
        ASSERT_EQ(child.wait(), 128 + SIGKILL);
    }

    // A client of the next program, in the mode under test.
    int16_t next_client() {
        const int16_t c = ZRINIT();
        if (c >= 0 && GetParam().multi) {
            EXPECT_EQ(ZRMUSER('y', c), 0);
        }
        return c;
    }

    int16_t h = -1;
};

TEST_P(RecordsBehindCounters, TheNextOpenIsRefusedAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(killed_after_adds(5000, true));
    const Bytes data0 = read_file(kDataName), index0 = read_file(kIndexName);
    const DataScan left = scan_data();
    ASSERT_GT(static_cast<int32_t>(left.slots.size()), left.numrec + 1) << left.counters();
    const int16_t c = next_client();
    EXPECT_EQ(ZROPEND(kDataName, c), ZR_UNCOUNTED_RECORDS);
    EXPECT_EQ(read_file(kDataName), data0) << "a refused open changed the data file";
    EXPECT_EQ(read_file(kIndexName), index0);
    // The refusal says the way out.
    const std::string text = zr_status_text(ZR_UNCOUNTED_RECORDS);
    EXPECT_NE(text.find("zrtool repair"), std::string::npos) << text;
    EXPECT_NE(text.find("ZRRBDBH"), std::string::npos) << text;
    // The slot is free again: a file of its own opens in it.
    int32_t numrec = -1;
    EXPECT_EQ(ZRSTATD(0, &numrec, nullptr, nullptr, nullptr, nullptr, c), ZR_DATA_NOT_OPEN);
    ZRREMWIN(c);
}

// Once ZRRBDBH has counted the records in, the index file is the one behind:
// the calls that meet the nodes it never received say so, never that a node
// is damaged, and every record whose key is found is the right one.
TEST_P(RecordsBehindCounters, TheIndexFileLeftBehindSaysItLacksRecords) {
    ASSERT_NO_FATAL_FAILURE(killed_after_adds(5000, true));
    const int32_t kept = static_cast<int32_t>(scan_data().slots.size());
    const int16_t c = next_client();
    Rec buf{};
    const int16_t k = ZRRBDBH(kDataName, &buf, c);
    ASSERT_EQ(k, 0);
    int32_t numrec = 0;
    ASSERT_EQ(ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, c), 0);
    EXPECT_EQ(numrec, kept);
    char ret[2] = {'y', 'y'};
    const int16_t l = ZROPENI(k, kIndexName, ret, c);
    std::map<int16_t, int> answers;
    if (l == 0) {
        for (int32_t id = 0; id < kept; ++id) {
            const Rec want = rec_for(id);
            Rec got{};
            int16_t del = 0;
            const int16_t s = ZRGETI(k, 0, 0, want.name, &got, &del, c);
            ++answers[s];
            if (s == 0) {
                ASSERT_EQ(bytes_of(got), bytes_of(want)) << "id " << id;
            }
        }
        const Rec r = rec_for(kAddsAfter);
        ++answers[ZRADD(k, &r, 0, 'n', c)];
    } else {
        ++answers[l];
    }
    EXPECT_GT(answers[ZR_INDEX_INCOMPLETE], 0) << "nothing said that the index file lacks records";
    for (const auto& [s, n] : answers)
        EXPECT_TRUE(s == 0 || s == ZR_KEY_NOT_FOUND || s == ZR_INDEX_INCOMPLETE) << n << " answers of " << s;
    ZRCLOSED(k, c);
    ZRREMWIN(c);
}

// What the check names and what the repair mends: the records behind the
// counters and the nodes never written, then every record found by its key
// in a program of either mode.
TEST_P(RecordsBehindCounters, CheckNamesWhatIsBehindAndRepairMendsIt) {
    ASSERT_NO_FATAL_FAILURE(killed_after_adds(5000, true));
    const int32_t kept = static_cast<int32_t>(scan_data().slots.size());
    const std::string faults = checked_faults();
    EXPECT_NE(faults.find(kDataName + std::string(": ") + std::to_string(kept - scan_data().numrec) +
                          " records lie behind"),
              std::string::npos)
        << faults;
    EXPECT_NE(faults.find("never written"), std::string::npos) << faults;
    zr::inspect::RepairReport report;
    std::string error;
    ASSERT_TRUE(zr::inspect::repair_files(kDataName, {kIndexName}, &error, {}, &report)) << error;
    std::string notes;
    for (const std::string& n : report.notes) notes += n + "\n";
    EXPECT_NE(notes.find("counted in"), std::string::npos) << notes;
    EXPECT_EQ(checked_faults(), "");
    const int16_t c = next_client();
    const int16_t k = ZROPEND(kDataName, c);
    ASSERT_EQ(k, 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(k, kIndexName, ret, c), 0);
    for (int32_t id = 0; id < kept; ++id) {
        const Rec want = rec_for(id);
        Rec got{};
        int16_t del = 0;
        ASSERT_EQ(ZRGETI(k, 0, 0, want.name, &got, &del, c), 0) << "id " << id;
        ASSERT_EQ(bytes_of(got), bytes_of(want)) << "id " << id;
    }
    const Rec r = rec_for(kAddsAfter);
    EXPECT_EQ(ZRADD(k, &r, 0, 'n', c), 0);
    EXPECT_EQ(ZRCLOSED(k, c), 0);
    ZRREMWIN(c);
}

// What lies behind the counters, as the open and a multi-user add judge it.
// The open cuts off one record cut short (a write broken off) and refuses a
// whole one, which may be the record of an add that answered 0 in a program
// that never closed the file; a multi-user add, which meets only what another
// multi-user add left since the open, also cuts one whole record. More stays,
// and is refused by both.
struct Tail {
    const char* name;
    int32_t whole;       // whole records behind the counted ones
    int32_t part;        // bytes of one more
    bool refused;        // by a multi-user add
    bool open_refuses;   // by the open
};
const Tail kTails[] = {
    {"PartOfARecord", 0, 20, false, false},
    {"OneRecord", 1, 0, false, true},
    {"OneRecordAndPartOfAnother", 1, 5, true, true},
    {"TwoRecords", 2, 0, true, true},
    {"ThousandRecords", 1000, 0, true, true},
};

// The bytes of a data file whose counters count `counted` records, with `t` behind them.
Bytes with_tail(Bytes b, const Tail& t, int32_t counted) {
    for (int32_t i = 0; i < t.whole + (t.part ? 1 : 0); ++i) {
        const Rec r = rec_for(counted + i);
        const Bytes rec = bytes_of(r);
        const size_t n = i < t.whole ? rec.size() + 3 : static_cast<size_t>(t.part);
        Bytes slot{' ', static_cast<uint8_t>(kRecSize), 0};
        slot.insert(slot.end(), rec.begin(), rec.end());
        b.insert(b.end(), slot.begin(), slot.begin() + static_cast<long>(n));
    }
    return b;
}

TEST_P(RecordsBehindCounters, TheOpenCutsOneAddsLeftoverAndRefusesMore) {
    constexpr int32_t kCounted = 3;
    {
        const int16_t k = ZROPEND(kDataName, h);
        ASSERT_EQ(k, 0);
        for (int32_t id = 0; id < kCounted; ++id) {
            const Rec r = rec_for(id);
            ASSERT_EQ(ZRADD(k, &r, 0, 'n', h), 0);
        }
        ASSERT_EQ(ZRCLOSED(k, h), 0);
    }
    const Bytes clean = read_file(kDataName);
    const int16_t c = next_client();
    for (const Tail& t : kTails) {
        SCOPED_TRACE(t.name);
        const Bytes left = with_tail(clean, t, kCounted);
        write_file(kDataName, left);
        const int16_t k = ZROPEND(kDataName, c);
        if (t.open_refuses) {
            EXPECT_EQ(k, ZR_UNCOUNTED_RECORDS);
            EXPECT_EQ(read_file(kDataName), left);
            continue;
        }
        ASSERT_EQ(k, 0);
        EXPECT_EQ(read_file(kDataName), clean) << "the leftover of an add cut short stays";
        const Rec r = rec_for(100);
        EXPECT_EQ(ZRADD(k, &r, 0, 'n', c), 0);
        EXPECT_EQ(ZRCLOSED(k, c), 0);
        const DataScan d = scan_data();
        ASSERT_TRUE(d.counters_match()) << d.counters();
        ASSERT_EQ(d.slots.size(), size_t{kCounted + 1});
        EXPECT_EQ(id_of(d.slots.back()), 100);
    }
    ZRREMWIN(c);
}

// A program killed after a few adds loses every record it gathered, while its
// index file's root, written in place, keeps their entries. The next program
// opens the files (nothing lies behind the counters) and its adds take the
// places those entries name: a lookup, a walk or a delete by one of the lost
// keys then says the index file is out of step, and never answers, nor
// changes, the record of another key.
TEST_P(RecordsBehindCounters, EntriesOfRecordsThatNeverReachedTheDiskNameNoOtherRecord) {
    constexpr int32_t kLost = 3;
    ASSERT_NO_FATAL_FAILURE(killed_after_adds(kLost, true));
    ASSERT_EQ(scan_data().slots.size(), 0u) << "the adds were to be lost whole";
    const int16_t c = next_client();
    const int16_t k = ZROPEND(kDataName, c);
    ASSERT_EQ(k, 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(k, kIndexName, ret, c), 0);
    for (int32_t i = 0; i < kLost; ++i) {
        const Rec r = rec_for(kAddsAfter + i);
        ASSERT_EQ(ZRADD(k, &r, 0, 'n', c), 0);
    }
    for (int32_t id = 0; id < kLost; ++id) {
        SCOPED_TRACE(id);
        const Rec lost = rec_for(id);
        Rec got{};
        int16_t del = 0;
        EXPECT_EQ(ZRGETI(k, 0, 0, lost.name, &got, &del, c), ZR_INDEX_INCOMPLETE);
        EXPECT_EQ(ZRDELI(k, 0, 0, lost.name, c), ZR_INDEX_INCOMPLETE);
    }
    // The ends and the walks from a record of the next program meet the lost
    // entries too: a record they answer is a new one, never another.
    auto is_new = [](const Rec& r) {
        for (int32_t i = 0; i < kLost; ++i)
            if (bytes_of(r) == bytes_of(rec_for(kAddsAfter + i))) return true;
        return false;
    };
    Rec got{};
    int16_t del = 0;
    int incomplete = 0;
    auto answer = [&](int16_t s) {
        if (s == ZR_INDEX_INCOMPLETE) ++incomplete;
        if (s == 0) {
            EXPECT_TRUE(is_new(got)) << "a record of a lost key was answered";
        }
        return s;
    };
    answer(ZRGETFI(k, 0, 0, &got, &del, c));
    answer(ZRGETLI(k, 0, 0, &got, &del, c));
    for (const bool forward : {true, false}) {
        const Rec from = rec_for(kAddsAfter);
        ASSERT_EQ(ZRGETI(k, 0, 0, from.name, &got, &del, c), 0);
        for (int step = 0; step < 2 * kLost; ++step) {
            const int16_t s = answer(forward ? ZRGETNI(k, 0, 0, &got, &del, c) : ZRGETPI(k, 0, 0, &got, &del, c));
            if (s != 0 && s != ZR_INDEX_INCOMPLETE) break; // an end, or (multi-user) the cursor's entry in doubt
        }
    }
    EXPECT_GT(incomplete, 0);
    for (int32_t i = 0; i < kLost; ++i) {
        const Rec want = rec_for(kAddsAfter + i);
        ASSERT_EQ(ZRGETI(k, 0, 0, want.name, &got, &del, c), 0);
        EXPECT_EQ(bytes_of(got), bytes_of(want));
        EXPECT_EQ(del, 0) << "a delete by a lost key reached the record of another";
    }
    ZRCLOSED(k, c);
    ZRREMWIN(c);
}

// The cases that only programs sharing the files meet: the multi-user mode alone.
class SharedRecordsBehindCounters : public RecordsBehindCounters {};

// A multi-user program that has the file open meets what another program left
// behind the counters at its next add: one add's leftover is cut off, more is
// refused and stays as it is.
TEST_P(SharedRecordsBehindCounters, AMultiUserAddCutsOneAddsLeftoverAndRefusesMore) {
    const int16_t c = next_client();
    const int16_t k = ZROPEND(kDataName, c);
    ASSERT_EQ(k, 0);
    int32_t counted = 0;
    for (const Tail& t : kTails) {
        SCOPED_TRACE(t.name);
        const Bytes clean = read_file(kDataName);
        const Bytes left = with_tail(clean, t, counted);
        write_file(kDataName, left);
        const Rec r = rec_for(1000 + counted);
        const int16_t s = ZRADD(k, &r, 0, 'n', c);
        if (t.refused) {
            EXPECT_EQ(s, ZR_UNCOUNTED_RECORDS);
            EXPECT_EQ(read_file(kDataName), left) << "a refused add changed the file";
            // The test takes back what it put there.
            write_file(kDataName, clean);
            continue;
        }
        ASSERT_EQ(s, 0);
        ++counted;
        const DataScan d = scan_data();
        ASSERT_TRUE(d.counters_match()) << d.counters();
        EXPECT_EQ(id_of(d.slots.back()), 1000 + counted - 1);
    }
    EXPECT_EQ(ZRCLOSED(k, c), 0);
    ZRREMWIN(c);
}

// Another program's add in flight holds the header counters: the open waits
// for it as for any lock (ZR_OPEN_LOCKED) and never takes the record it is
// writing for one left behind.
TEST_P(SharedRecordsBehindCounters, AnAddInFlightIsNoRecordLeftBehind) {
    ChildProcess child([](ChildProcess& io) -> int {
        const int16_t c = ZRINIT();
        if (c < 0 || ZRMUSER('y', c) != 0) return 2;
        const int16_t k = ZROPEND(kDataName, c);
        if (k < 0 || ZRLOCKD(k, c) != 1) return 3;
        // Two records written behind the counters, which are still to come.
        const Bytes before = read_file(kDataName);
        write_file(kDataName, with_tail(before, {"", 2, 0, true, true}, 0));
        io.send_value(int32_t{1});
        if (!io.await_go()) return 4;
        write_file(kDataName, before);
        return ZRULOCKD(k, c) == 0 && ZRCLOSED(k, c) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive_value(int32_t{0}), 1);
    const int16_t c = next_client();
    zr::os::fault_hold_clock(true);
    EXPECT_EQ(ZROPEND(kDataName, c), ZR_OPEN_LOCKED);
    zr::os::fault_hold_clock(false);
    ASSERT_TRUE(child.go());
    EXPECT_EQ(child.wait(), 0);
    const int16_t k = ZROPEND(kDataName, c);
    EXPECT_EQ(k, 0);
    if (k >= 0) ZRCLOSED(k, c);
    ZRREMWIN(c);
}

// Variable-length records: the prefix behind the counted end tells how long
// the record cut short was to be; the whole record it gives, a prefix no add
// writes, or more bytes than that record, is refused.
TEST_P(RecordsBehindCounters, WithVariableLengthsThePrefixThereTellsOneRecordFromMore) {
    constexpr const char* kName = "var.dat";
    const int16_t k = ZRCRDATA(kName, -1, 0, nullptr, h);
    ASSERT_EQ(k, 0);
    const uint8_t first[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ZRADD(k, first, 5, 'y', h), 0);
    ASSERT_EQ(ZRCLOSED(k, h), 0);
    const Bytes clean = read_file(kName);
    const struct {
        const char* name;
        Bytes tail;
        bool refused;
    } cases[] = {
        {"two bytes of a prefix", {' ', 10}, false},
        {"a prefix and part of its record", {' ', 10, 0, 1, 2, 3}, false},
        {"one whole record", {' ', 2, 0, 7, 7}, true},
        {"a whole record and a byte more", {' ', 2, 0, 7, 7, ' '}, true},
        {"two whole records", {' ', 1, 0, 7, ' ', 1, 0, 8}, true},
        {"a prefix no add writes", {'x', 2, 0, 7, 7}, true},
        {"a length no record has", {' ', 0, 0, 7, 7}, true},
    };
    const int16_t c = next_client();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Bytes left = clean;
        left.insert(left.end(), t.tail.begin(), t.tail.end());
        write_file(kName, left);
        const int16_t kk = ZROPEND(kName, c);
        if (t.refused) {
            EXPECT_EQ(kk, ZR_UNCOUNTED_RECORDS);
            EXPECT_EQ(read_file(kName), left);
            continue;
        }
        ASSERT_EQ(kk, 0);
        EXPECT_EQ(ZRCLOSED(kk, c), 0);
        EXPECT_EQ(read_file(kName), clean);
    }
    ZRREMWIN(c);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordsBehindCounters, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Modes, SharedRecordsBehindCounters, ::testing::Values(kModes[1]),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

} // namespace
