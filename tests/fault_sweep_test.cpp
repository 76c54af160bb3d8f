// Failures of the system under every call that touches a file. Each scenario
// starts from a good file set built through the library, positions the client
// as the call needs, and then runs the call with one kind of system operation
// (allocation, read, write, seek, truncate, flush, lock, close, open) failing
// at its 1st, 2nd, ... use, once or from then on, until the call no longer
// reaches that many. Every run must:
//  - report the failure with a negative status; the failures survived by
//    design are a node cache line or a reuse search buffer not allocated, a
//    lock request refused once (it is asked again), the close of a dBase
//    file already complete, and any failure in the search for the next
//    record to offer for reuse once the call's change is made;
//  - give, when it reports success, what the run without failures gives;
//  - leave no byte range locked (multi-user mode), unless the system refused
//    the unlock for good, and then listed so that the client can release it;
//  - leave the handle usable: one more add after the failure keeps what it
//    acknowledged, and every file closes;
//  - hold no memory and no descriptor once the files are closed;
//  - leave files that check out, or that the repair brings back, holding every
//    record whose add (or update) reported success and whose delete did not,
//    and no live record nobody wrote. Two judges look at the files: the
//    inspection's check and this file's own reading of the bytes with the
//    independent tree checker.
// A summary at the end gives per scenario the runs, the failures injected and
// taken, those survived, and the runs whose files needed the repair.
// ZR_SWEEP_ONLY=text runs only the scenarios whose name holds the text.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/locks.h"
#include "support/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "inspect/inspect.h"
#include "lock/lock.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zr::os::Op;

constexpr Op kOps[] = {Op::alloc, Op::read, Op::write, Op::seek, Op::truncate,
                       Op::flush, Op::lock, Op::close, Op::open};
constexpr int kOpCount = static_cast<int>(Op::count_);
using zrtest::op_name;

// ---------------------------------------------------------------- records

// A record: id, key a, key b, a short name and an unkeyed payload.
constexpr int32_t kSize = 20;
constexpr uint16_t kOffId = 0, kOffA = 4, kOffB = 8, kOffName = 12, kOffPay = 16;

using zrtest::get_le32;
using zrtest::index_of;
using zrtest::put_le32;

Bytes make_rec(int32_t id, int32_t a, int32_t b, int32_t pay) {
    Bytes r(kSize, 0);
    put_le32(&r[kOffId], id);
    put_le32(&r[kOffA], a);
    put_le32(&r[kOffB], b);
    r[kOffName] = static_cast<uint8_t>('a' + (id * 7) % 26);
    r[kOffName + 1] = static_cast<uint8_t>('a' + (id * 3) % 26);
    r[kOffName + 2] = static_cast<uint8_t>('a' + id % 26);
    put_le32(&r[kOffPay], pay);
    return r;
}
int32_t id_of(const Bytes& r) { return get_le32(&r[kOffId]); }
Bytes key32(int32_t v) {
    Bytes k(4);
    put_le32(k.data(), v);
    return k;
}
Bytes with_a(Bytes r, int32_t a) {
    put_le32(&r[kOffA], a);
    return r;
}
Bytes with_pay(Bytes r, int32_t pay) {
    put_le32(&r[kOffPay], pay);
    return r;
}

// A record of a variable-length file: the fields, then `extra` bytes of filler.
Bytes longer(Bytes r, size_t extra) {
    for (size_t i = 0; i < extra; ++i) r.push_back(static_cast<uint8_t>(id_of(r) + i));
    return r;
}

std::string show(const Bytes& r) {
    if (r.size() < static_cast<size_t>(kSize)) return std::to_string(r.size()) + "-byte record";
    std::ostringstream o;
    if (r.size() > static_cast<size_t>(kSize)) o << r.size() << "-byte ";
    o << "record id " << id_of(r) << " a " << get_le32(&r[kOffA]) << " b " << get_le32(&r[kOffB]) << " pay "
      << get_le32(&r[kOffPay]);
    return o.str();
}

_zr_field field(char type, const char* name, uint16_t len = 0) {
    _zr_field f{};
    f.f_type = type;
    std::snprintf(f.f_desc, sizeof f.f_desc, "%s", name);
    f.f_length = len;
    return f;
}

// An index file and the indexes it was made with (for the rebuild of a damaged one).
struct IndexPlan {
    std::string name;
    std::vector<_zrcrind> indexes;
};

const IndexPlan kI1 = {"i1", {index_of({{'l', 4, kOffA}}, 2), index_of({{'s', 4, kOffName}, {'L', 4, kOffId}}, 2)}};
const IndexPlan kI2 = {"i2", {index_of({{'l', 4, kOffB}}, 3)}};
const IndexPlan kI3 = {"i3", {index_of({{'l', 4, kOffB}, {'l', 4, kOffA}}, 2)}};

std::vector<_zr_field> kFields() {
    return {field('L', "id"), field('l', "a"), field('l', "b"), field('s', "name", 4), field('l', "pay")};
}

// ---------------------------------------------------------------- file images

size_t open_fds() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

using zrtest::read_file;
using zrtest::write_file;
void clear_dir() {
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
}

// A good file set: its files' bytes and the records its data file holds.
struct Rec {
    Bytes bytes;
    bool deleted = false;
};
struct FileSet {
    std::map<std::string, Bytes> images;
    size_t longest = kSize;               // the buffers a read needs
    std::vector<Rec> records;             // in record order
    std::vector<IndexPlan> indexes;       // index files over "d"
    std::vector<Bytes> live() const {
        std::vector<Bytes> v;
        for (const Rec& r : records)
            if (!r.deleted) v.push_back(r.bytes);
        return v;
    }
    void restore() const {
        clear_dir();
        for (const auto& [name, bytes] : images) write_file(name, bytes);
    }
};

// ---------------------------------------------------------------- reading files ourselves

struct DataImage {
    std::string error;   // empty: the file is sound
    bool readable = false;
    int32_t numrec = 0, delrec = 0, size = 0, nextdata = 0, fields = 0;
    struct R {
        int32_t loc;
        bool deleted;
        Bytes bytes;
    };
    std::vector<R> recs; // every record found from the field table to the end
};

// Walks the records of a data file from its bytes, prefix by prefix, and checks
// the header counters against what it finds.
DataImage read_data(const std::string& path) {
    DataImage d;
    const Bytes b = read_file(path);
    if (b.size() < 24 || b[0] != 0x20 || b[1] != 'Q' || b[2] != 'N' || b[3] != 'D') {
        d.error = "no data file stamp";
        return d;
    }
    d.numrec = get_le32(&b[4]);
    d.delrec = get_le32(&b[8]);
    d.size = get_le32(&b[12]);
    d.nextdata = get_le32(&b[16]);
    d.fields = get_le32(&b[20]);
    if (d.fields < 0 || d.fields % 36 != 0 || 24 + static_cast<int64_t>(d.fields) > static_cast<int64_t>(b.size())) {
        d.error = "field table length " + std::to_string(d.fields);
        return d;
    }
    d.readable = true;
    size_t at = 24 + static_cast<size_t>(d.fields);
    int deleted = 0;
    while (at < b.size()) {
        if (at + 3 > b.size()) {
            d.error = "a partial prefix at " + std::to_string(at);
            break;
        }
        const uint8_t mark = b[at];
        const uint16_t len = zr::get_le16(&b[at + 1]);
        if ((mark != ' ' && mark != 'd') || len == 0 || (d.size > 0 && len != d.size) ||
            at + 3 + len > b.size()) {
            d.error = "a bad record prefix at " + std::to_string(at);
            break;
        }
        d.recs.push_back({static_cast<int32_t>(at), mark == 'd', Bytes(b.begin() + static_cast<long>(at) + 3,
                                                                      b.begin() + static_cast<long>(at) + 3 + len)});
        deleted += mark == 'd';
        at += 3 + len;
    }
    if (!d.error.empty()) return d;
    if (d.numrec != static_cast<int32_t>(d.recs.size()))
        d.error = "counts " + std::to_string(d.numrec) + " records, holds " + std::to_string(d.recs.size());
    else if (d.delrec != deleted)
        d.error = "counts " + std::to_string(d.delrec) + " deleted, holds " + std::to_string(deleted);
    else if (d.nextdata != static_cast<int32_t>(b.size()))
        d.error = "next record at " + std::to_string(d.nextdata) + ", file ends at " + std::to_string(b.size());
    return d;
}

// The index file checked by the independent tree checker, and its entries
// compared with the records of the data file (one per record, deleted or not).
std::string check_index_against(const std::string& path, const DataImage& data) {
    const Bytes file = read_file(path);
    zrtest::IndexFileHeader head;
    std::string err;
    if (!zrtest::read_index_header(file, &head, &err)) return path + ": " + err;
    zrtest::CheckOptions opt;
    opt.no_removals = false; // a reused record's entries were taken out of their leaves
    for (int nl = 0; nl < head.count; ++nl) {
        const zrtest::TreeReport rep = zrtest::check_index(file, nl, opt);
        if (!rep.ok) return path + " index " + std::to_string(nl) + ": " + rep.error;
        const zrtest::IndexDesc& d = head.indexes[static_cast<size_t>(nl)];
        std::vector<zrtest::IndexEntry> want;
        for (const auto& r : data.recs) want.push_back(zrtest::entry_of(d, r.bytes.data(), r.loc));
        std::sort(want.begin(), want.end(), zrtest::EntryLess{&d, 3});
        if (want != rep.entries)
            return path + " index " + std::to_string(nl) + ": holds " + std::to_string(rep.entries.size()) +
                   " entries, the records call for " + std::to_string(want.size()) + " others";
    }
    return "";
}

// "" when the data file and its index files are sound and in step.
std::string check_set(const std::string& data, const std::vector<std::string>& indexes) {
    const DataImage d = read_data(data);
    if (!d.error.empty()) return data + ": " + d.error;
    for (const std::string& ix : indexes)
        if (std::string e = check_index_against(ix, d); !e.empty()) return e;
    return "";
}

// The first fault the inspection finds, "" when it finds none.
std::string inspected(const std::string& data, const std::vector<std::string>& indexes) {
    const zr::inspect::CheckReport rep = zr::inspect::check_files(data, indexes);
    if (rep.clean()) return "";
    const zr::inspect::Fault& f = rep.faults.front();
    std::ostringstream o;
    o << f.file << ": " << f.what;
    if (f.record) o << " (record " << f.record << ")";
    if (f.node >= 0) o << " (node " << f.node << ")";
    return o.str();
}

// ---------------------------------------------------------------- building the file sets

void open_set(int16_t h, int16_t* k, const std::vector<IndexPlan>& ix, const char* data = "d") {
    ASSERT_EQ(*k = ZROPEND(data, h), 0);
    for (size_t l = 0; l < ix.size(); ++l) {
        std::string ret(ix[l].indexes.size(), 'y');
        ASSERT_EQ(ZROPENI(*k, ix[l].name.c_str(), ret.data(), h), static_cast<int16_t>(l)) << ix[l].name;
    }
}

// A data file with its field table and the given index files, `n` records with
// keys in shuffled order, and the records `del` deleted.
// With `variable` the records are of 20 to 32 bytes.
FileSet build(int n, const std::vector<IndexPlan>& ix, const std::vector<int32_t>& del, bool variable = false) {
    FileSet fs;
    if (variable) fs.longest = 64;
    fs.indexes = ix;
    clear_dir();
    int16_t h = ZRINIT();
    EXPECT_GE(h, 0);
    std::vector<_zr_field> f = kFields();
    int16_t k = ZRCRDATA("d", variable ? -1 : kSize, static_cast<uint16_t>(f.size()), f.data(), h);
    EXPECT_EQ(k, 0);
    for (size_t l = 0; l < ix.size(); ++l) {
        std::vector<_zrcrind> c = ix[l].indexes;
        EXPECT_EQ(ZRCRIND(k, ix[l].name.c_str(), static_cast<uint16_t>(c.size()), c.data(), h),
                  static_cast<int16_t>(l));
    }
    for (int32_t id = 1; id <= n; ++id) {
        const int32_t a = ((id * 17) % n + 1) * 10; // a permutation of 10 .. 10n
        Bytes r = make_rec(id, a, (id * 37) % 23, id * 1000);
        if (variable) r = longer(r, static_cast<size_t>(id % 5) * 3);
        EXPECT_EQ(ZRADD(k, r.data(), static_cast<int32_t>(r.size()), 'y', h), 0); // keys b repeat
        fs.records.push_back({r, false});
    }
    for (int32_t rec : del) {
        EXPECT_EQ(ZRDELD(k, rec, h), 0);
        fs.records[static_cast<size_t>(rec - 1)].deleted = true;
    }
    EXPECT_EQ(ZRCLOSED(k, h), 0);
    ZRFREE(h);
    ZRREMWIN(h);
    fs.images["d"] = read_file("d");
    for (const IndexPlan& s : ix) fs.images[s.name] = read_file(s.name);
    return fs;
}

struct Sets {
    FileSet tree;    // 36 records, 3 deleted, two index files with trees 3 levels deep
    FileSet small;   // 4 records: full root leaves in one index file
    FileSet purge;   // 14 records, 3 deleted, both index files
    FileSet var;     // 24 variable-length records, 4 deleted, both index files
    FileSet empty;   // a data file without records or index files
    FileSet badhead; // the tree's data file with garbled counters
    FileSet dbf;     // the tree's files and its dBase III export
};

const Sets& sets() {
    static Sets* s = [] {
        auto* p = new Sets;
        p->tree = build(36, {kI1, kI2}, {5, 17, 29});
        p->small = build(4, {kI1}, {});
        p->purge = build(14, {kI1, kI2}, {3, 8, 12});
        p->var = build(24, {kI1, kI2}, {2, 9, 10, 20}, true);
        p->empty = build(0, {}, {});
        p->badhead = p->tree;
        p->badhead.indexes.clear();
        p->badhead.images.erase("i1");
        p->badhead.images.erase("i2");
        Bytes& d = p->badhead.images["d"];
        put_le32(&d[4], 7);      // numrec
        put_le32(&d[8], 9);      // delrec
        put_le32(&d[16], 1234);  // nextdata
        p->dbf = p->tree;
        p->tree.restore();
        int16_t h = ZRINIT();
        int16_t k = ZROPEND("d", h);
        Bytes buf(kSize);
        EXPECT_EQ(ZREXPDB3(k, "x.dbf", nullptr, 0, buf.data(), h), 0);
        ZRCLOSED(k, h);
        ZRFREE(h);
        ZRREMWIN(h);
        p->dbf.images["x.dbf"] = read_file("x.dbf");
        clear_dir();
        return p;
    }();
    return *s;
}

// The records of a dBase III file that are not marked deleted, each without its flag.
std::vector<Bytes> dbf_records(const Bytes& b) {
    std::vector<Bytes> out;
    const int32_t count = get_le32(&b[4]);
    const uint16_t head = zr::get_le16(&b[8]), len = zr::get_le16(&b[10]);
    for (int32_t n = 0; n < count; ++n) {
        const size_t at = head + static_cast<size_t>(n) * len;
        if (b[at] == '*') continue;
        out.emplace_back(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + len);
    }
    return out;
}

// ---------------------------------------------------------------- one run

// A record the call may change: `before` live before it, `after` live once it
// succeeded. When the call fails either may be found, but not both; with
// `neither_ok` neither (an update that moves its record deletes it first; the
// old bytes must then still be in the file, marked deleted).
struct Change {
    std::optional<Bytes> before, after;
    std::optional<bool> acknowledged; // unset: taken from the call's status
    bool neither_ok = false;
};

struct Ctx {
    int16_t h = -1, k = -1;
    const FileSet* fs = nullptr;
    Bytes buf, dum;
    int16_t del = 0;
    std::vector<Bytes> out;   // what the call handed back, compared with the run without failures
    // What must hold afterwards.
    std::vector<Bytes> keep;  // live before and untouched by the call
    std::vector<Change> changes;
    bool extras_ok = false;   // copies of kept records may appear (a purge whose gap stayed open)
    std::string data = "d";
    std::vector<const IndexPlan*> indexes; // the index files kept in step with the data file
    std::vector<std::string> removed_on_failure;
    std::vector<std::string> unchanged;    // files whose bytes must stay as they were
    int32_t next_id = 5000;

    void expect_all_live() { keep = fs->live(); }
    void open_all() {
        open_set(h, &k, fs->indexes);
        for (const IndexPlan& s : fs->indexes) indexes.push_back(&s);
    }
    // Moves `r` from the kept records to the changed ones.
    void touch(const Bytes& r, std::optional<Bytes> after, bool neither_ok = false) {
        auto it = std::find(keep.begin(), keep.end(), r);
        ASSERT_NE(it, keep.end()) << show(r);
        keep.erase(it);
        changes.push_back({r, std::move(after), std::nullopt, neither_ok});
    }
    void adds(const Bytes& r) { changes.push_back({std::nullopt, r, std::nullopt, false}); }
    const Bytes& rec(int32_t n) const { return fs->records[static_cast<size_t>(n - 1)].bytes; }
};

// When a failure taken is survived by design, and the call reports success.
enum Absorb : unsigned {
    kNone = 0,
    kAllocs = 1u << static_cast<int>(Op::alloc),  // node cache lines, a reuse candidate search
    kCloses = 1u << static_cast<int>(Op::close),  // a close after everything was written
};


struct Scenario {
    std::string name;
    const FileSet* files;
    bool autoup = false, reuse = false, multi = false;
    std::function<void(Ctx&)> prepare;
    std::function<int16_t(Ctx&)> call;
    // Adjusts the expectations to the call's status (optional).
    std::function<void(Ctx&, int16_t)> settle = nullptr;
    unsigned absorbed = kNone;
    bool read_only = false;   // the files stay byte for byte as they were
    bool follow_up = true; // one more add after the call, on the handle it leaves
    // Every failure leaves the files sound without the repair. Not so for the
    // calls that write several places in turn (a record and its entries, the
    // records a purge moves): those may leave a state that only the repair mends.
    bool stays_sound = true;
    // Checked in the run without failures (splits happened, a record was reused ...).
    std::function<void(Ctx&)> reference = nullptr;
    // Failures after which records may be out of reach, a limit of the design
    // that the summary counts and names instead of a fault.
    std::function<bool(Op, bool sticky)> may_lose = nullptr;
    // Checked once the files are closed, before they are judged (optional).
    std::function<void(Ctx&, int16_t st, Op op, bool sticky)> closed = nullptr;
};

Scenario scen(std::string name, const FileSet* fs) {
    Scenario sc;
    sc.name = std::move(name);
    sc.files = fs;
    // The node cache of an index file takes its lines as nodes pass; short of
    // memory it keeps fewer. (A failed allocation taken for anything else would
    // be used as a null pointer, which the sanitizer reports.)
    sc.absorbed = kAllocs;
    return sc;
}

struct Tally {
    std::string name;
    uint64_t runs = 0, injected = 0, survived = 0, repaired = 0, disagreements = 0, lossy = 0;
    std::string lossy_example;
    uint64_t per_op[kOpCount] = {};
    int faults = 0;
};
std::vector<Tally>& tallies() {
    static std::vector<Tally> t;
    return t;
}

class Summary : public ::testing::Environment {
public:
    void TearDown() override {
        if (tallies().empty()) return;
        uint64_t runs = 0, injected = 0, per_op[kOpCount] = {};
        std::printf("\nfault sweep: runs; failures injected and taken; of those, survived by design with"
                    " success; runs whose files needed the repair; injected per kind\n");
        for (const Tally& t : tallies()) {
            std::printf("  %-52s %5llu runs %5llu injected %4llu survived %4llu repaired |", t.name.c_str(),
                        static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.injected),
                        static_cast<unsigned long long>(t.survived), static_cast<unsigned long long>(t.repaired));
            for (int o = 0; o < kOpCount; ++o)
                if (t.per_op[o]) std::printf(" %s %llu", op_name(static_cast<Op>(o)), static_cast<unsigned long long>(t.per_op[o]));
            std::printf("%s\n", t.faults ? "  FAULTS" : "");
            if (t.lossy)
                std::printf("  %-52s %5llu runs left records out of reach, known limit; first: %s\n", "",
                            static_cast<unsigned long long>(t.lossy), t.lossy_example.c_str());
            runs += t.runs;
            injected += t.injected;
            for (int o = 0; o < kOpCount; ++o) per_op[o] += t.per_op[o];
        }
        std::printf("  %-52s %5llu runs %5llu injected                        |", "total",
                    static_cast<unsigned long long>(runs), static_cast<unsigned long long>(injected));
        for (int o = 0; o < kOpCount; ++o) std::printf(" %s %llu", op_name(static_cast<Op>(o)), static_cast<unsigned long long>(per_op[o]));
        std::printf("\n");
    }
};
::testing::Environment* const summary_env = ::testing::AddGlobalTestEnvironment(new Summary);

// Whether another open file can lock the whole file: nothing of it is held.
bool lockable(const std::string& path) {
    const int fd = zr::os::os_open(path.c_str());
    if (fd < 0) return true;
    const auto r = zr::os::os_lock_range(fd, 0, zr::kWholeFile);
    if (r == zr::os::LockResult::ok) zr::os::os_unlock_range(fd, 0, zr::kWholeFile);
    zr::os::os_close(fd);
    return r != zr::os::LockResult::conflict;
}

class FaultSweep : public zrtest::TempDirTest {
protected:
    // Runs with auto-update flush at every write: in memory they cost no disk.
    void SetUp() override {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
        TempDirTest::SetUp();
    }

    static int failures_now() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // Sets the client up as the scenario asks and positions it; no failure planned.
    void start(const Scenario& sc, Ctx& c) {
        sc.files->restore();
        c.fs = sc.files;
        c.buf.assign(c.fs->longest, 0);
        c.dum.assign(c.fs->longest, 0);
        ASSERT_GE(c.h = ZRINIT(), 0);
        ASSERT_EQ(ZRAUTOUP(sc.autoup ? 'y' : 'n', c.h), 0);
        ZRDELOW(sc.reuse ? 'y' : 'n', c.h);
        if (sc.multi) { ASSERT_EQ(ZRMUSER('y', c.h), 0); }
        sc.prepare(c);
    }

    // After the call, with no failure planned any more: locks, the handle's
    // further use, closing, memory and descriptors, the files and their records.
    // `lossy`: a failure the scenario cannot recover from by design (see may_lose).
    void finish(const Scenario& sc, Ctx& c, int16_t st, Op op, bool sticky, bool lossy,
                const std::map<std::string, Bytes>& before, size_t live0, size_t fds0, Tally& tally) {
        const bool sticky_lock = op == Op::lock && sticky;
        for (Change& ch : c.changes)
            if (!ch.acknowledged) ch.acknowledged = st >= 0;
        if (sc.settle) sc.settle(c, st);

        if (sc.multi) check_locks(c, st, sticky_lock);

        if (sc.read_only) {
            for (const auto& [name, bytes] : before)
                EXPECT_EQ(read_file(name), bytes) << name << " changed under a call that only reads";
        }

        // The handle goes on working: one more add, kept if acknowledged.
        const bool open = c.k >= 0 && (__zr[c.h][c.k].update == 'n' || __zr[c.h][c.k].update == 'y');
        if (open && sc.follow_up) {
            const Bytes r = make_rec(c.next_id, 100000 + c.next_id, 100000 + c.next_id, -1);
            const int16_t s = ZRADD(c.k, r.data(), kSize, 'n', c.h);
            c.changes.push_back({std::nullopt, r, s == 0, false});
            if (sc.multi) check_locks(c, 0, false);
        }

        // Closing works now, whatever the call left behind.
        for (int16_t k = 0; k < zr::kDataSlots; ++k) {
            const char u = __zr[c.h][k].update;
            if (u == 'n' || u == 'y') {
                EXPECT_EQ(ZRCLOSED(k, c.h), 0) << "data slot " << k << " cannot be closed";
            }
        }
        for (int16_t k = 0; k < zr::kDataSlots; ++k) {
            const char u = __zr[c.h][k].update;
            EXPECT_TRUE(u != 'n' && u != 'y') << "data slot " << k << " still open after closing";
            for (int l = 0; l < zr::kIndexSlots; ++l)
                EXPECT_EQ(__zr[c.h][k]._inval[l], nullptr) << "index file slot " << k << "/" << l << " left behind";
        }
        ZRMUSER('n', c.h);
        ZRFREE(c.h);
        ZRREMWIN(c.h);
        EXPECT_EQ(zr::os::os_alloc_live(), live0) << "memory held after every file was closed";
        EXPECT_EQ(open_fds(), fds0) << "a descriptor was left open";

        for (const std::string& f : c.unchanged) EXPECT_EQ(read_file(f), before.at(f)) << f << " changed";
        for (const std::string& f : c.removed_on_failure) {
            if (st < 0) {
                EXPECT_FALSE(exists(f)) << f << " left behind by a failed call";
            } else {
                EXPECT_TRUE(exists(f)) << f << " missing after success";
            }
        }
        if (!exists(c.data)) {
            EXPECT_TRUE(c.keep.empty()) << c.data << " is gone";
            return;
        }
        if (sc.closed) sc.closed(c, st, op, sticky);
        const std::vector<std::string> wrong = judge_files(sc, c, tally);
        if (lossy && st < 0 && !wrong.empty()) {
            if (tally.lossy++ == 0) tally.lossy_example = wrong.front();
            return;
        }
        for (const std::string& w : wrong) ADD_FAILURE() << w;
    }

    // What the system lists as held on a file, for a failure message.
    static std::string held_by(const Ctx& c, const std::string& name) {
        std::vector<std::string> ix;
        for (const IndexPlan* s : c.indexes) ix.push_back(s->name);
        std::vector<zr::inspect::HeldLock> locks;
        std::string err, out;
        if (!zr::inspect::held_locks(c.data, ix, &locks, &err)) return " (lock list: " + err + ")";
        for (const auto& l : locks)
            if (l.file == name) out += " [" + l.what + "]";
        return out;
    }

    void check_locks(Ctx& c, int16_t st, bool sticky_lock) {
        std::vector<std::pair<std::string, int>> files = {{c.data, zr::kDataFileLockNo}};
        for (size_t l = 0; l < c.indexes.size(); ++l) files.push_back({c.indexes[l]->name, static_cast<int>(l)});
        for (const auto& [name, row] : files) {
            if (!exists(name)) continue;
            const bool listed = __zrms[c.h] && c.k >= 0 && !zrtest::row_empty(c.h, c.k, static_cast<int16_t>(row));
            const bool held = !lockable(name);
            if (st < 0 && sticky_lock) {
                // The system refused the unlock for good: the lock stays, listed,
                // until the client releases it or closes the file.
                EXPECT_EQ(held, listed) << name << (held ? ": a lock held but not listed" : ": a lock listed but not held");
                if (listed) {
                    const int16_t r = row == zr::kDataFileLockNo ? ZRULALLD(c.k, c.h)
                                                                  : ZRULALLI(c.k, static_cast<int16_t>(row), c.h);
                    EXPECT_GT(r, 0) << name << ": the locks left cannot be released";
                    EXPECT_TRUE(lockable(name)) << name << ": still locked after the release";
                }
            } else {
                EXPECT_FALSE(held) << name << ": a lock is still held after the call" << held_by(c, name);
                EXPECT_FALSE(listed) << name << ": the lock table still lists a range";
            }
        }
    }

    // The files after the run, repaired when a judge finds a fault, and their
    // records against what the run acknowledged. Returns what is wrong.
    std::vector<std::string> judge_files(const Scenario& sc, Ctx& c, Tally& tally) {
        std::vector<std::string> wrong;
        std::vector<std::string> ix;
        for (const IndexPlan* s : c.indexes)
            if (exists(s->name)) ix.push_back(s->name);
        // Two judges: the inspection, and this file's own reading of the bytes
        // with the independent tree checker. Either finding a fault calls for the repair.
        const std::string mine = check_set(c.data, ix), theirs = inspected(c.data, ix);
        if (mine.empty() != theirs.empty() && tally.disagreements++ < 3)
            std::printf("[ judges   ] %s: own check \"%s\", inspection \"%s\"\n", tally.name.c_str(), mine.c_str(),
                        theirs.c_str());
        const std::string problem = !theirs.empty() ? theirs : mine;
        if (!problem.empty() && sc.stays_sound) wrong.push_back("the files need the repair: " + problem);
        if (!problem.empty()) {
            ++tally.repaired;
            std::string err;
            if (!zr::inspect::repair_files(c.data, ix, &err)) wrong.push_back("the repair fails: " + err);
            for (const std::string& left : {inspected(c.data, ix), check_set(c.data, ix)})
                if (!left.empty())
                    wrong.push_back("the repair does not bring the files back: " + left + " (first: " + problem + ")");
        }
        const DataImage d = read_data(c.data);
        std::multiset<Bytes> live, dead;
        for (const auto& r : d.recs) (r.deleted ? dead : live).insert(r.bytes);
        for (const Bytes& r : c.keep) {
            auto it = live.find(r);
            if (it == live.end()) {
                wrong.push_back("lost: " + show(r) + (dead.count(r) ? " (marked deleted)" : ""));
            } else {
                live.erase(it);
            }
        }
        for (const Change& ch : c.changes) {
            const bool has_before = ch.before && live.count(*ch.before);
            const bool has_after = ch.after && live.count(*ch.after);
            if (*ch.acknowledged) {
                if (ch.after && !has_after) wrong.push_back("acknowledged, then lost: " + show(*ch.after));
                if (ch.before && ch.before != ch.after && has_before)
                    wrong.push_back("still live after it was changed: " + show(*ch.before));
            } else if (ch.before && ch.after) {
                if (has_before && has_after) wrong.push_back("both the old and the new record live: " + show(*ch.after));
                if (!has_before && !has_after && !(ch.neither_ok && dead.count(*ch.before)))
                    wrong.push_back("neither the old nor the new record is live: " + show(*ch.before));
            }
            if (has_before) live.erase(live.find(*ch.before));
            if (has_after) live.erase(live.find(*ch.after));
        }
        for (const Bytes& r : live) {
            const bool copy = std::find(c.keep.begin(), c.keep.end(), r) != c.keep.end();
            if (!(c.extras_ok && copy)) wrong.push_back("a live record nobody wrote: " + show(r));
        }
        return wrong;
    }

    void sweep(const Scenario& sc) {
        Tally tally;
        tally.name = sc.name;
        SCOPED_TRACE(sc.name);
        const size_t live0 = zr::os::os_alloc_live();
        const size_t fds0 = open_fds();
        // The run without failures: the outputs every successful run must give.
        std::vector<Bytes> want;
        uint64_t uses[kOpCount] = {};
        {
            SCOPED_TRACE("without failures");
            Ctx c;
            start(sc, c);
            ASSERT_FALSE(HasFatalFailure());
            std::map<std::string, Bytes> before;
            for (const auto& e : std::filesystem::directory_iterator(".")) before[e.path().filename()] = read_file(e.path());
            zr::os::fault_clear();
            const int16_t st = sc.call(c);
            for (int o = 0; o < kOpCount; ++o) uses[o] = zr::os::fault_count(static_cast<Op>(o));
            zr::os::fault_clear();
            ASSERT_GE(st, 0) << "the call fails without any failure planned";
            if (sc.reference) sc.reference(c);
            want = c.out;
            const int f0 = failures_now();
            finish(sc, c, st, Op::count_, false, false, before, live0, fds0, tally);
            if (failures_now() != f0) return; // the scenario itself is wrong
        }
        std::vector<Op> used;
        for (Op op : kOps)
            if (uses[static_cast<int>(op)] > 0) used.push_back(op);
        zrtest::sweep_failures(used, 20000, [&](zrtest::Injection& in) {
            const int failures = failures_now();
            Ctx c;
            start(sc, c);
            if (HasFatalFailure()) return false;
            std::map<std::string, Bytes> before;
            for (const auto& e : std::filesystem::directory_iterator(".")) before[e.path().filename()] = read_file(e.path());
            const int16_t st = in.inject([&] { return sc.call(c); });
            const Op op = in.op;
            const bool taken = in.taken, sticky = in.sticky;
            // Failures in work the call absorbs once its change is made.
            const bool by_design = in.absorbed > 0;
            ++tally.runs;
            if (taken) {
                ++tally.injected;
                ++tally.per_op[static_cast<int>(op)];
                // A refused lock is asked for again: one refusal alone is never seen.
                const bool retried = op == Op::lock && !sticky;
                if (st >= 0) ++tally.survived;
                if (st >= 0 && !retried && !by_design && !(sc.absorbed & (1u << static_cast<int>(op))))
                    ADD_FAILURE() << "status " << st << " after a failed " << op_name(op);
            } else {
                EXPECT_GE(st, 0) << "the call fails without a failure taken";
            }
            if (st >= 0 && taken) {
                EXPECT_EQ(c.out, want) << "a success with other results";
            }
            finish(sc, c, st, op, sticky, sc.may_lose && sc.may_lose(op, sticky), before, live0, fds0, tally);
            if (failures_now() != failures) ++tally.faults;
            zrtest::reset_library();
            return tally.faults < 6;
        });
        tallies().push_back(tally);
        std::printf("[ sweep    ] %s: %llu runs, %llu failures injected, %llu survived, %llu repaired%s\n",
                    sc.name.c_str(), static_cast<unsigned long long>(tally.runs),
                    static_cast<unsigned long long>(tally.injected), static_cast<unsigned long long>(tally.survived),
                    static_cast<unsigned long long>(tally.repaired),
                    tally.lossy ? (", " + std::to_string(tally.lossy) + " out of reach (known limit)").c_str() : "");
    }

    void sweep_all(const std::vector<Scenario>& table) {
        // ZR_SWEEP_ONLY=text runs only the scenarios whose name holds it.
        const char* only = std::getenv("ZR_SWEEP_ONLY");
        for (const Scenario& sc : table) {
            if (only && sc.name.find(only) == std::string::npos) continue;
            sweep(sc);
            if (HasFatalFailure()) return;
        }
    }
};

// ---------------------------------------------------------------- scenarios

// Adds records one after another; the first failure ends the call.
int16_t add_all(Ctx& c, const std::vector<Bytes>& recs, size_t first_change) {
    for (size_t i = 0; i < recs.size(); ++i) {
        const int16_t s = ZRADD(c.k, recs[i].data(), static_cast<int32_t>(recs[i].size()), 'n', c.h);
        c.changes[first_change + i].acknowledged = s == 0;
        if (s) {
            for (size_t j = i + 1; j < recs.size(); ++j) c.changes[first_change + j].acknowledged = false;
            return s;
        }
    }
    return 0;
}

// Three records behind every key, so that the rightmost leaves split.
std::vector<Bytes> new_records() {
    return {make_rec(101, 1000, 30, 1), make_rec(102, 1010, 31, 2), make_rec(103, 1020, 32, 3)};
}

std::function<void(Ctx&)> grows(std::vector<std::string> files) {
    return [files](Ctx& c) {
        for (const std::string& f : files)
            EXPECT_GT(zrtest::file_length(f), static_cast<int64_t>(c.fs->images.at(f).size())) << f << " did not split";
    };
}

Scenario add_scenario(const std::string& name, const FileSet* fs, bool autoup, bool reuse, bool multi,
                      const std::vector<Bytes>& recs = new_records()) {
    Scenario sc = scen(name, fs);
    sc.autoup = autoup;
    sc.reuse = reuse;
    sc.multi = multi;
    sc.prepare = [recs](Ctx& c) {
        c.open_all();
        c.expect_all_live();
        for (const Bytes& r : recs) c.adds(r);
    };
    sc.call = [recs](Ctx& c) { return add_all(c, recs, 0); };
    sc.stays_sound = false;
    std::vector<std::string> files;
    for (const IndexPlan& s : fs->indexes) files.push_back(s.name);
    if (reuse) {
        sc.reference = [](Ctx& c) {
            int32_t numrec, delrec;
            ASSERT_EQ(ZRSTATD(c.k, &numrec, &delrec, nullptr, nullptr, nullptr, c.h), 0);
            EXPECT_EQ(numrec, static_cast<int32_t>(c.fs->records.size())) << "no record was reused";
        };
    } else {
        sc.reference = grows(files);
    }
    return sc;
}

TEST_F(FaultSweep, DataAndIndexFiles) {
    const Sets& s = sets();
    std::vector<Scenario> table;
    {
        Scenario sc = scen("ZRCRDATA", &s.empty);
        sc.prepare = [](Ctx& c) {
            c.data = "n";
            c.removed_on_failure = {"n"};
        };
        sc.call = [](Ctx& c) {
            std::vector<_zr_field> f = kFields();
            const int16_t k = ZRCRDATA("n", kSize, static_cast<uint16_t>(f.size()), f.data(), c.h);
            if (k >= 0) c.k = k;
            return k;
        };
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZROPEND, delete-reuse on", &s.tree);
        sc.reuse = true;
        sc.prepare = [](Ctx& c) { c.expect_all_live(); };
        sc.call = [](Ctx& c) {
            const int16_t k = ZROPEND("d", c.h);
            if (k >= 0) c.k = k;
            return k;
        };
        sc.absorbed = kAllocs; // no buffer for the search: no reuse candidate, no error
        sc.read_only = true;
        table.push_back(sc);
    }
    for (bool autoup : {false, true}) {
        Scenario sc = scen(std::string("ZRCLOSED, header and descriptors pending") + (autoup ? ", auto-update" : ""), &s.tree);
        sc.autoup = autoup;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            for (const Bytes& r : new_records()) {
                ASSERT_EQ(ZRADD(c.k, r.data(), kSize, 'n', c.h), 0);
                c.keep.push_back(r);
            }
        };
        sc.call = [](Ctx& c) { return ZRCLOSED(c.k, c.h); };
        sc.follow_up = false;
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZRCRIND", &s.empty);
        sc.prepare = [](Ctx& c) {
            ASSERT_EQ(c.k = ZROPEND("d", c.h), 0);
            c.indexes = {&kI1};
            c.removed_on_failure = {"i1"};
        };
        sc.call = [](Ctx& c) {
            std::vector<_zrcrind> ci = kI1.indexes;
            return ZRCRIND(c.k, "i1", 2, ci.data(), c.h);
        };
        sc.absorbed = kAllocs; // node cache lines for the roots written
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZROPENI", &s.tree);
        sc.prepare = [](Ctx& c) {
            ASSERT_EQ(c.k = ZROPEND("d", c.h), 0);
            char ret[] = "yy";
            ASSERT_EQ(ZROPENI(c.k, "i1", ret, c.h), 0);
            c.indexes = {&kI1, &kI2};
            c.expect_all_live();
        };
        sc.call = [](Ctx& c) {
            char ret[] = "y";
            return ZROPENI(c.k, "i2", ret, c.h);
        };
        sc.settle = [](Ctx& c, int16_t st) {
            if (st < 0) { // not open: the add after it does not reach it
                c.indexes = {&kI1};
                c.unchanged = {"i2"};
            }
        };
        sc.read_only = true;
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZRCRINDD over records, some deleted", &s.tree);
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.indexes.push_back(&kI3);
            c.removed_on_failure = {"i3"};
            c.expect_all_live();
        };
        sc.call = [](Ctx& c) {
            std::vector<_zrcrind> ci = kI3.indexes;
            return ZRCRINDD(c.k, "i3", 1, ci.data(), c.buf.data(), c.h);
        };
        sc.reference = [](Ctx&) { EXPECT_GT(zrtest::file_length("i3"), zrtest::layout::kFirstNode + 4 * 50) << "no split"; };
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZRCLOSEI, descriptors pending", &s.tree);
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            const Bytes r = new_records()[0];
            ASSERT_EQ(ZRADD(c.k, r.data(), kSize, 'n', c.h), 0);
            c.keep.push_back(r);
        };
        sc.call = [](Ctx& c) { return ZRCLOSEI(c.k, 0, c.h); };
        sc.follow_up = false; // the closed index file would miss it
        table.push_back(sc);
    }
    sweep_all(table);
}

TEST_F(FaultSweep, Add) {
    const Sets& s = sets();
    std::vector<Scenario> table;
    for (bool autoup : {false, true}) {
        const std::string mode = autoup ? ", auto-update" : "";
        table.push_back(add_scenario("ZRADD with splits" + mode, &s.tree, autoup, false, false));
        table.push_back(add_scenario("ZRADD splitting the root" + mode, &s.small, autoup, false, false));
        table.push_back(add_scenario("ZRADD reusing deleted records" + mode, &s.tree, autoup, true, false));
    }
    std::vector<Bytes> var;
    for (const Bytes& r : new_records()) var.push_back(longer(r, 5 + var.size() * 4));
    table.push_back(add_scenario("ZRADD variable-length with splits", &s.var, false, false, false, var));
    sweep_all(table);
}

// The delete and undelete calls, by number, as the current record, by key and
// at the index cursor.
TEST_F(FaultSweep, DeleteAndUndelete) {
    const Sets& s = sets();
    struct Row {
        const char* name;
        bool del;
        int32_t rec; // the record the call marks
        int how;     // 0 by number, 1 current record, 2 by key, 3 at the cursor
    };
    const Row rows[] = {{"ZRDELD", true, 20, 0},   {"ZRDELCD", true, 20, 1},   {"ZRDELI", true, 20, 2},
                        {"ZRDELCI", true, 20, 3},  {"ZRUNDELD", false, 17, 0}, {"ZRUDELCD", false, 17, 1},
                        {"ZRUNDELI", false, 17, 2}, {"ZRUDELCI", false, 17, 3}};
    std::vector<Scenario> table;
    for (bool autoup : {false, true})
        for (const Row& row : rows) {
            Scenario sc = scen(std::string(row.name) + (autoup ? ", auto-update" : ""), &s.tree);
            sc.autoup = autoup;
            sc.reuse = true;
            sc.prepare = [row](Ctx& c) {
                c.open_all();
                c.expect_all_live();
                const Bytes& r = c.rec(row.rec);
                if (row.del) c.touch(r, std::nullopt);
                else c.adds(r);
                if (row.how == 1) { ASSERT_EQ(ZRGETD(c.k, row.rec, c.buf.data(), &c.del, c.h), 0); }
                if (row.how == 3) {
                    ASSERT_EQ(ZRGETI(c.k, 0, 0, &r[kOffA], c.buf.data(), &c.del, c.h), 0);
                    ASSERT_EQ(c.buf, r);
                }
            };
            sc.call = [row](Ctx& c) -> int16_t {
                const Bytes& r = c.rec(row.rec);
                const Bytes key(r.begin() + kOffA, r.begin() + kOffA + 4);
                switch (row.how) {
                case 0: return row.del ? ZRDELD(c.k, row.rec, c.h) : ZRUNDELD(c.k, row.rec, c.h);
                case 1: return row.del ? ZRDELCD(c.k, c.h) : ZRUDELCD(c.k, c.h);
                case 2: return row.del ? ZRDELI(c.k, 0, 0, key.data(), c.h) : ZRUNDELI(c.k, 0, 0, key.data(), c.h);
                default: return row.del ? ZRDELCI(c.k, 0, 0, c.h) : ZRUDELCI(c.k, 0, 0, c.h);
                }
            };
            table.push_back(sc);
        }
    sweep_all(table);
}

// The four updates, in place (an unkeyed field) and moved (a key changes).
TEST_F(FaultSweep, Update) {
    const Sets& s = sets();
    struct Row {
        const char* name;
        int how; // 0 by number, 1 current record, 2 by key, 3 at the cursor
        bool moved;
        bool reuse;
    };
    const Row rows[] = {{"ZRUPD in place", 0, false, false},  {"ZRUPCD in place", 1, false, false},
                        {"ZRUPI in place", 2, false, false},  {"ZRUPCI in place", 3, false, false},
                        {"ZRUPD moved", 0, true, false},      {"ZRUPCD moved", 1, true, false},
                        {"ZRUPI moved", 2, true, false},      {"ZRUPCI moved", 3, true, false},
                        {"ZRUPD moved, delete-reuse", 0, true, true}};
    constexpr int32_t kRec = 20;
    std::vector<Scenario> table;
    for (const Row& row : rows) {
        Scenario sc = scen(row.name, &s.tree);
        sc.reuse = row.reuse;
        sc.stays_sound = !row.moved; // a move deletes, then adds
        auto updated = [row](const Ctx& c) {
            const Bytes& r = c.rec(kRec);
            return row.moved ? with_a(r, 995) : with_pay(r, -77);
        };
        sc.prepare = [row, updated](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            const Bytes& r = c.rec(kRec);
            c.touch(r, updated(c), row.moved);
            if (row.how == 1) { ASSERT_EQ(ZRGETD(c.k, kRec, c.buf.data(), &c.del, c.h), 0); }
            if (row.how == 3) { ASSERT_EQ(ZRGETI(c.k, 0, 0, &r[kOffA], c.buf.data(), &c.del, c.h), 0); }
        };
        sc.call = [row, updated](Ctx& c) -> int16_t {
            const Bytes r = c.rec(kRec), now = updated(c);
            switch (row.how) {
            case 0: return ZRUPD(c.k, kRec, now.data(), kSize, &c.del, c.dum.data(), 2, c.h);
            case 1: return ZRUPCD(c.k, now.data(), kSize, &c.del, c.dum.data(), 2, c.h);
            case 2: return ZRUPI(c.k, 0, 0, &r[kOffA], now.data(), kSize, &c.del, c.dum.data(), 2, c.h);
            default: return ZRUPCI(c.k, 0, 0, now.data(), kSize, &c.del, c.dum.data(), 2, c.h);
            }
        };
        table.push_back(sc);
    }
    sweep_all(table);
}

// Every read in record order and through an index, lookups and cursor ties;
// the walks cross leaves. Nothing is written; the node cache may go without memory.
TEST_F(FaultSweep, WalksAndLookups) {
    const Sets& s = sets();
    using Step = std::function<int16_t(Ctx&)>;
    auto rd = [](int16_t st, Ctx& c) {
        if (st >= 0) {
            c.out.push_back(c.buf);
            c.out.push_back(Bytes{static_cast<uint8_t>(c.del), static_cast<uint8_t>(st)});
        }
        return st;
    };
    auto steps = [](Step first, Step next, int n) {
        return [first, next, n](Ctx& c) -> int16_t {
            int16_t st = first(c);
            for (int i = 0; i < n && st >= 0; ++i) st = next(c);
            return st;
        };
    };
    const Step fd = [rd](Ctx& c) { return rd(ZRGETFD(c.k, c.buf.data(), &c.del, c.h), c); };
    const Step nd = [rd](Ctx& c) { return rd(ZRGETND(c.k, c.buf.data(), &c.del, c.h), c); };
    const Step ld = [rd](Ctx& c) { return rd(ZRGETLD(c.k, c.buf.data(), &c.del, c.h), c); };
    const Step pd = [rd](Ctx& c) { return rd(ZRGETPD(c.k, c.buf.data(), &c.del, c.h), c); };
    const Step fi = [rd](Ctx& c) { return rd(ZRGETFI(c.k, 0, 0, c.buf.data(), &c.del, c.h), c); };
    const Step ni = [rd](Ctx& c) { return rd(ZRGETNI(c.k, 0, 0, c.buf.data(), &c.del, c.h), c); };
    const Step li = [rd](Ctx& c) { return rd(ZRGETLI(c.k, 1, 0, c.buf.data(), &c.del, c.h), c); };
    const Step pi = [rd](Ctx& c) { return rd(ZRGETPI(c.k, 1, 0, c.buf.data(), &c.del, c.h), c); };
    struct Row {
        const char* name;
        std::function<void(Ctx&)> position;
        Step call;
    };
    auto none = [](Ctx&) {};
    auto current = [](int32_t rec) {
        return [rec](Ctx& c) { ASSERT_EQ(ZRGETD(c.k, rec, c.buf.data(), &c.del, c.h), 0); };
    };
    auto on_key = [](int32_t a) {
        return [a](Ctx& c) { ASSERT_EQ(ZRGETI(c.k, 0, 0, key32(a).data(), c.buf.data(), &c.del, c.h), 0); };
    };
    const std::vector<Row> rows = {
        {"ZRGETD", none, [rd](Ctx& c) { return rd(ZRGETD(c.k, 23, c.buf.data(), &c.del, c.h), c); }},
        {"ZRGETFD, ZRGETND", none, steps(fd, nd, 6)},
        {"ZRGETLD, ZRGETPD", none, steps(ld, pd, 6)},
        {"ZRGETCD", current(11), [rd](Ctx& c) { return rd(ZRGETCD(c.k, c.buf.data(), &c.del, c.h), c); }},
        {"ZRRECD", current(11),
         [](Ctx& c) {
             int32_t rec = 0;
             uint16_t len = 0;
             const int16_t st = ZRRECD(c.k, &rec, &c.del, &len, c.h);
             c.out.push_back(key32(rec));
             return st;
         }},
        {"ZRGETI", none,
         [rd](Ctx& c) { return rd(ZRGETI(c.k, 1, 0, key32(13).data(), c.buf.data(), &c.del, c.h), c); }},
        {"ZRGETCI", on_key(150), [rd](Ctx& c) { return rd(ZRGETCI(c.k, 0, 0, c.buf.data(), &c.del, c.h), c); }},
        {"ZRGETFI, ZRGETNI across leaves", none, steps(fi, ni, 12)},
        {"ZRGETLI, ZRGETPI across leaves", none, steps(li, pi, 12)},
        {"ZRGETNI to the end and back", on_key(330),
         [ni, rd](Ctx& c) -> int16_t {
             for (int i = 0; i < 3; ++i)
                 if (int16_t st = ni(c)) return st;
             // The cursor was on the last key: placed there again.
             const int16_t st = ZRGETNI(c.k, 0, 0, c.buf.data(), &c.del, c.h);
             if (st != ZR_END_OF_INDEX) return st < 0 ? st : int16_t{-1};
             return rd(ZRGETCI(c.k, 0, 0, c.buf.data(), &c.del, c.h), c);
         }},
        {"ZRGETIP", none,
         [rd](Ctx& c) {
             const Bytes r = c.rec(9);
             return rd(ZRGETIP(c.k, 0, 1, &r[kOffName], 1, 2, c.buf.data(), &c.del, c.h), c);
         }},
        {"ZRGETIPP, no key begins so", none,
         [rd](Ctx& c) {
             const char key[4] = {'m', '~', 0, 0};
             return rd(ZRGETIPP(c.k, 0, 1, key, 1, 2, c.buf.data(), &c.del, c.h), c);
         }},
        {"ZRSETI2D", current(27),
         [rd](Ctx& c) {
             int32_t rec = 0;
             const int16_t st = ZRSETI2D(c.k, 1, 0, c.buf.data(), c.dum.data(), &rec, c.h);
             c.out.push_back(key32(rec));
             return st < 0 ? st : rd(ZRGETCI(c.k, 1, 0, c.buf.data(), &c.del, c.h), c);
         }},
    };
    // (ZRSETD2I reads nothing in single-user mode: it is swept in multi-user mode.)
    std::vector<Scenario> table;
    for (const Row& row : rows) {
        Scenario sc = scen(row.name, &s.tree);
        sc.prepare = [row](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            row.position(c);
        };
        sc.call = row.call;
        sc.read_only = true;
        sc.absorbed = kAllocs; // node cache lines
        table.push_back(sc);
    }
    sweep_all(table);
}

TEST_F(FaultSweep, Maintenance) {
    const Sets& s = sets();
    std::vector<Scenario> table;
    for (int v = 0; v < 3; ++v) {
        const bool autoup = v == 1;
        Scenario sc = scen(std::string("ZRPURGE") + (v == 2 ? " variable-length" : autoup ? ", auto-update" : ""),
                           v == 2 ? &s.var : &s.purge);
        sc.autoup = autoup;
        sc.stays_sound = false;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            c.extras_ok = true; // records moved down, the file not yet cut behind them
        };
        sc.call = [](Ctx& c) {
            int32_t n = 0;
            const int16_t st = ZRPURGE(c.k, c.buf.data(), &n, c.h);
            c.out.push_back(key32(n));
            return st;
        };
        // A purge stopped half-way leaves deleted records where records were
        // moved away from: the data file can be walked and no record is live twice.
        sc.closed = [](Ctx& c, int16_t, Op op, bool sticky) {
            if (sticky && (op == Op::write || op == Op::seek)) return;
            const DataImage d = read_data(c.data);
            EXPECT_EQ(d.error, "") << "the data file after the purge stopped";
            std::set<Bytes> seen;
            for (const auto& r : d.recs)
                if (!r.deleted) {
                    EXPECT_TRUE(seen.insert(r.bytes).second) << "live twice: " << show(r.bytes);
                }
        };
        if (v == 2) {
            // Records move down in place, each over the space of those before
            // it: once writes (or the seeks before them) fail for good, the
            // bytes between the last record moved and the first not reached
            // can no longer be made a deleted record, and the records behind
            // them cannot be found by walking the prefixes. (Fixed-length
            // records keep their slots.)
            sc.may_lose = [](Op op, bool sticky) { return sticky && (op == Op::write || op == Op::seek); };
        }
        sc.reference = [](Ctx& c) {
            int32_t deleted = 0;
            for (const Rec& r : c.fs->records) deleted += r.deleted;
            EXPECT_EQ(c.out, std::vector<Bytes>{key32(deleted)});
        };
        table.push_back(sc);
    }
    for (bool autoup : {false, true}) {
        Scenario sc = scen(std::string("ZRRBDBH") + (autoup ? ", auto-update" : ""), &s.badhead);
        sc.autoup = autoup;
        sc.stays_sound = false; // the counters stay garbled when the rebuild fails
        sc.prepare = [](Ctx& c) { c.expect_all_live(); };
        sc.call = [](Ctx& c) {
            const int16_t k = ZRRBDBH("d", c.buf.data(), c.h);
            if (k >= 0) c.k = k;
            return k;
        };
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZREXPDB3", &s.tree);
        sc.prepare = [](Ctx& c) {
            ASSERT_EQ(c.k = ZROPEND("d", c.h), 0);
            c.expect_all_live();
            c.removed_on_failure = {"x.dbf"};
        };
        sc.call = [](Ctx& c) { return ZREXPDB3(c.k, "x.dbf", nullptr, 0, c.buf.data(), c.h); };
        sc.settle = [](Ctx&, int16_t st) {
            if (st >= 0) { EXPECT_EQ(read_file("x.dbf"), sets().dbf.images.at("x.dbf")) << "another export"; }
        };
        // The dBase file is complete when it is closed.
        sc.absorbed = kCloses;
        sc.read_only = true;
        table.push_back(sc);
    }
    {
        Scenario sc = scen("ZRIMPDB3", &s.dbf);
        sc.prepare = [](Ctx& c) {
            c.data = "n";
            c.removed_on_failure = {"n"};
            c.unchanged = {"x.dbf"};
        };
        sc.call = [](Ctx& c) {
            int32_t numrec = 0, fixsize = 0;
            const int16_t k = ZRIMPDB3("n", "x.dbf", &numrec, &fixsize, c.h);
            if (k >= 0) c.k = k;
            c.out.push_back(key32(numrec));
            c.out.push_back(key32(fixsize));
            return k;
        };
        sc.settle = [](Ctx& c, int16_t st) {
            if (st >= 0) c.keep = dbf_records(sets().dbf.images.at("x.dbf"));
        };
        sc.follow_up = false; // its records are of another size
        table.push_back(sc);
    }
    sweep_all(table);
}

// Multi-user mode: every read and write goes to the file under its lock.
TEST_F(FaultSweep, MultiUser) {
    const Sets& s = sets();
    std::vector<Scenario> table;
    table.push_back(add_scenario("multi-user ZRADD with splits", &s.tree, false, false, true));
    // One add: every read, write and lock of a reuse goes through the file here.
    table.push_back(add_scenario("multi-user ZRADD reusing a deleted record", &s.tree, false, true, true,
                                 {new_records()[0]}));
    // A record longer than one transfer goes in pieces, each under its own lock.
    Scenario big = add_scenario("multi-user ZRADD of a 40000-byte record", &s.var, false, false, true,
                                {longer(make_rec(201, 1100, 40, 9), 40000 - kSize)});
    big.reference = nullptr;
    table.push_back(big);
    {
        Scenario sc = scen("multi-user ZRGETFI, ZRGETNI across leaves", &s.tree);
        sc.multi = true;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
        };
        sc.call = [](Ctx& c) {
            int16_t st = ZRGETFI(c.k, 0, 0, c.buf.data(), &c.del, c.h);
            for (int i = 0; i < 10 && st >= 0; ++i) {
                c.out.push_back(c.buf);
                st = ZRGETNI(c.k, 0, 0, c.buf.data(), &c.del, c.h);
            }
            return st;
        };
        sc.read_only = true;
        table.push_back(sc);
    }
    {
        Scenario sc = scen("multi-user ZRSETD2I, ZRGETCI", &s.tree);
        sc.multi = true;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            ASSERT_EQ(ZRGETI(c.k, 0, 0, key32(250).data(), c.buf.data(), &c.del, c.h), 0);
        };
        sc.call = [](Ctx& c) {
            int32_t rec = 0;
            int16_t st = ZRSETD2I(c.k, 0, 0, &rec, c.h);
            c.out.push_back(key32(rec));
            if (st >= 0) st = ZRGETCI(c.k, 0, 0, c.buf.data(), &c.del, c.h);
            c.out.push_back(c.buf);
            return st;
        };
        sc.read_only = true;
        table.push_back(sc);
    }
    {
        Scenario sc = scen("multi-user ZRDELCI", &s.tree);
        sc.multi = true;
        // The mark written, the counters not: closing does not write them in
        // multi-user mode (another program's may be newer).
        sc.stays_sound = false;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
            c.touch(c.rec(20), std::nullopt);
            const Bytes& r = c.rec(20);
            ASSERT_EQ(ZRGETI(c.k, 0, 0, &r[kOffA], c.buf.data(), &c.del, c.h), 0);
        };
        sc.call = [](Ctx& c) { return ZRDELCI(c.k, 0, 0, c.h); };
        table.push_back(sc);
    }
    {
        Scenario sc = scen("multi-user ZRGETI, ZRGETPI", &s.tree);
        sc.multi = true;
        sc.prepare = [](Ctx& c) {
            c.open_all();
            c.expect_all_live();
        };
        sc.call = [](Ctx& c) {
            int16_t st = ZRGETI(c.k, 1, 0, key32(20).data(), c.buf.data(), &c.del, c.h);
            for (int i = 0; i < 6 && st >= 0; ++i) {
                c.out.push_back(c.buf);
                st = ZRGETPI(c.k, 1, 0, c.buf.data(), &c.del, c.h);
            }
            return st;
        };
        sc.read_only = true;
        table.push_back(sc);
    }
    sweep_all(table);
}

} // namespace
