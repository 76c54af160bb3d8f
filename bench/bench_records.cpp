// zr beside SQLite, Berkeley DB and LMDB in one run, on the same fixed-length
// 64-byte records, the same keys and the same random orders. Every record read
// is compared with the record that was written.
//
//   bench_records [RECORDS] [multi] [zr | wrapper | lmdb] [rounds=N]
//
//     RECORDS   how many records (default 1000000)
//     multi     the second scenario (below) instead of the first
//     zr        zr alone, for profiling: one round unless rounds= says otherwise
//     wrapper   zr through its C calls and through zr.hpp, without the peers
//     lmdb      LMDB alone, the same way, to profile it beside zr
//     rounds=N  how many rounds (default 3): the peers take turns in each round,
//               and each phase counts its best round
//
// Under callgrind (valgrind --tool=callgrind --dump-instr=no), each phase of
// each round is dumped apart, named by its phase ("add", "lookup", ...), so
// that its instructions divided by the records give the cost of one operation.
//
// First scenario: one unique 16-byte string key. Second scenario (multi): the
// data file has two index files: A with the unique 16-byte key, B with two
// indexes, a composite key of two string segments (8 + 4 bytes, duplicates)
// and a 4-byte unsigned integer key (duplicates).
//
// Phases, each in microseconds per record:
//   add      every record, in random order, duplicates of the unique key
//            refused (by zr in the first scenario only: see Zr::add)
//   lookup   every record by the unique key, in another random order
//   walk     every record in key order: the unique key, or in the second
//            scenario the composite key
//   reopen   everything closed (not timed), then the files opened again and
//            walked as before: the start of a cold handle. The operating
//            system's page cache stays warm, so no disk read is measured.
// Beside the times, the read and write system calls of each phase per record
// (of every kind, as /proc/self/io counts them). The last lines give the
// ratios of zr.hpp's times to zr's (what the C++ interface costs) and of zr's
// times to each peer's, per phase: below 1, zr is the faster.
//
// The peers, set up as their users would for a bulk single-process job:
//   zr         the C interface, default settings (single-user, no auto-update)
//   zr.hpp     the same calls through the C++ interface (the ratio to zr is
//              what the header costs)
//   sqlite     default page cache; journal_mode=OFF, synchronous=OFF, the adds
//              in one transaction and the lookups in another, prepared
//              statements; a rowid table with a UNIQUE key column, CREATE
//              INDEX for the other keys
//   sqlite256  the same with a 256 MiB page cache
//   bdb        Berkeley DB btree in a private environment with nothing but its
//              256 MiB cache (no transactions, logging or locking); duplicates
//              of the key refused (DB_NOOVERWRITE); secondary databases kept by
//              DB->associate, DB_DUPSORT
//   lmdb       one write transaction for the adds (MDB_NOSYNC, MDB_NOMETASYNC,
//              MDB_WRITEMAP), MDB_NOOVERWRITE, the lookups in one read
//              transaction; the other keys in sub-databases (MDB_DUPSORT,
//              MDB_DUPFIXED) kept by hand in the same transaction
// Berkeley DB and LMDB store the 16-byte key as the key and the 48 bytes after
// it as the data; SQLite the key and the rest in columns. No peer syncs to
// disk; each has handed its writes to the system when the add phase ends (for
// Berkeley DB a memp_trickle of every dirty page, which does not sync).
#include <db.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "os/os.h"
#include "os/test_hooks.h"
#include "zr.h"
#include "zr.hpp"

namespace {

static_assert(std::endian::native == std::endian::little, "zr's integer keys are little-endian");

struct Record {
    char key[16]; // the unique key: 16 hex digits
    char grp[8];  // composite key, first segment: 8 letters, 1024 values
    char sub[4];  // composite key, second segment: 4 letters, 64 values
    uint32_t num; // the integer key: 65536 values
    uint32_t id;  // the record's number, to check what is read
    char fill[28];
};
static_assert(sizeof(Record) == 64);
static_assert(offsetof(Record, grp) == 16 && offsetof(Record, sub) == 24 && offsetof(Record, num) == 28 &&
              offsetof(Record, id) == 32);

// What follows the key: the data of Berkeley DB and LMDB. Within it the
// composite key takes the first 12 bytes and the integer key the next 4.
constexpr size_t kRest = sizeof(Record) - 16, kComposite = 12;
char* rest(Record& r) { return reinterpret_cast<char*>(&r) + 16; }
const char* rest(const Record& r) { return reinterpret_cast<const char*>(&r) + 16; }

void letters(char* to, int width, uint64_t v) {
    for (int i = width - 1; i >= 0; --i, v /= 26) to[i] = static_cast<char>('a' + v % 26);
}

Record make_record(uint32_t n) {
    Record r;
    // A bijective mix of the number, as 16 hex digits: unique keys in no order.
    uint64_t x = n * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    for (int i = 15; i >= 0; --i, x >>= 4) r.key[i] = "0123456789abcdef"[x & 15];
    // Another mix for the other keys, so that their order owes nothing to the key's.
    uint64_t y = (n ^ 0x5bd1e995u) * 0xD6E8FEB86659FD93ull;
    y ^= y >> 32;
    letters(r.grp, sizeof r.grp, y >> 54);
    letters(r.sub, sizeof r.sub, (y >> 48) & 63);
    r.num = static_cast<uint32_t>(y >> 16) & 0xFFFF;
    r.id = n;
    std::memset(r.fill, 'a' + n % 26, sizeof r.fill);
    return r;
}

[[noreturn]] void fail(const char* who, const char* what, const char* why = "") {
    std::fprintf(stderr, "%s: %s %s\n", who, what, why);
    std::exit(1);
}

long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Checks a walk: every record once, each as written, in key order.
class Walker {
public:
    Walker(uint32_t n, bool multi)
        : n_(n), off_(multi ? offsetof(Record, grp) : 0), len_(multi ? kComposite : 16), unique_(!multi) {}
    void start(const char* who) {
        who_ = who;
        seen_.assign(n_, 0);
        count_ = 0;
    }
    void see(const Record& r) {
        if (r.id >= n_ || seen_[r.id]) fail(who_, "walk: a record twice or unknown");
        seen_[r.id] = 1;
        const Record want = make_record(r.id);
        if (std::memcmp(&r, &want, sizeof r) != 0) fail(who_, "walk: a record not as written");
        const char* key = reinterpret_cast<const char*>(&r) + off_;
        if (count_ > 0) {
            const int c = std::memcmp(prev_, key, len_);
            if (c > 0 || (c == 0 && unique_)) fail(who_, "walk: out of key order");
        }
        std::memcpy(prev_, key, len_);
        ++count_;
    }
    void finish() const {
        if (count_ != n_) fail(who_, "walk: records missing");
    }

private:
    uint32_t n_;
    size_t off_, len_;
    bool unique_;
    const char* who_ = "";
    std::vector<char> seen_;
    uint32_t count_ = 0;
    char prev_[16];
};

// One store under test. create() and open() leave it open; close() closes
// every file and handle. The phases call the rest.
class Peer {
public:
    Peer(const char* name, bool multi) : name(name), multi(multi) {}
    virtual ~Peer() = default;
    const char* const name;
    virtual void create() = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void begin_adds() {}
    virtual void add(const Record& r) = 0;
    virtual void end_adds() {}
    virtual void begin_lookups() {}
    virtual void get(const char* key, Record* out) = 0;
    virtual void end_lookups() {}
    virtual void walk(Walker& w) = 0;
    // Its files and their sizes, for the report.
    virtual std::string files() const = 0;

protected:
    const bool multi;
};

std::string sizes(std::initializer_list<const char*> paths) {
    std::string s;
    long total = 0;
    for (const char* p : paths) {
        const long size = file_size(p);
        total += size;
        s += (s.empty() ? "" : " + ") + std::string(p) + " " + std::to_string(size);
    }
    return paths.size() > 1 ? std::to_string(total) + " (" + s + ")" : s;
}

// ---- zr ----

class Zr : public Peer {
public:
    using Peer::Peer;
    size_t memory = 0; // the most the library held at once, create to close

    void create() override {
        for (const char* f : {"bench.dat", "bench.idx", "bench2.idx"}) unlink(f);
        zr::os::os_alloc_peak_reset();
        before_ = zr::os::os_alloc_live();
        fresh_ = true;
        h_ = ZRINIT();
        if (h_ < 0) fail(name, "ZRINIT", zr_status_text(h_));
        k_ = check(ZRCRDATA("bench.dat", sizeof(Record), 0, nullptr, h_), "ZRCRDATA");
        // The cursor flag ('y') is for the index walked; duplicates are the add's business.
        _zrcrind a = index({{'s', 16, 0}}, multi ? 'n' : 'y');
        la_ = check(ZRCRIND(k_, "bench.idx", 1, &a, h_), "ZRCRIND A");
        if (multi) {
            _zrcrind b[2] = {index({{'s', 8, offsetof(Record, grp)}, {'s', 4, offsetof(Record, sub)}}, 'y'),
                             index({{'L', 4, offsetof(Record, num)}}, 'n')};
            lb_ = check(ZRCRIND(k_, "bench2.idx", 2, b, h_), "ZRCRIND B");
        }
    }
    void open() override {
        h_ = ZRINIT();
        if (h_ < 0) fail(name, "ZRINIT", zr_status_text(h_));
        k_ = check(ZROPEND("bench.dat", h_), "ZROPEND");
        char ra[1] = {multi ? 'n' : 'y'};
        la_ = check(ZROPENI(k_, "bench.idx", ra, h_), "ZROPENI A");
        char rb[2] = {'y', 'n'};
        if (multi) lb_ = check(ZROPENI(k_, "bench2.idx", rb, h_), "ZROPENI B");
    }
    void close() override {
        if (fresh_) memory = std::max(memory, zr::os::os_alloc_peak() - before_);
        fresh_ = false;
        check(ZRCLOSED(k_, h_), "ZRCLOSED");
        ZRFREE(h_);
        ZRREMWIN(h_);
    }
    // A refusal of duplicates covers every index of every open index file, so
    // with index file B (whose keys repeat) the adds accept them: zr then does
    // not check that the 16-byte key is unique, while the peers do.
    void add(const Record& r) override { check(ZRADD(k_, &r, 0, multi ? 'y' : 'n', h_), "ZRADD"); }
    // As the peers hand every write to the system by the end of their adds,
    // so does zr: switching auto-update on writes out the records and nodes
    // gathered (the header counters wait for the close, as the library keeps them).
    void end_adds() override {
        check(ZRAUTOUP('y', h_), "ZRAUTOUP y");
        check(ZRAUTOUP('n', h_), "ZRAUTOUP n");
    }
    void get(const char* key, Record* out) override {
        int16_t del;
        check(ZRGETI(k_, la_, 0, key, out, &del, h_), "ZRGETI");
        if (del) fail(name, "ZRGETI: deleted");
    }
    void walk(Walker& w) override {
        const int16_t l = multi ? lb_ : la_;
        Record got;
        int16_t del;
        int16_t s = ZRGETFI(k_, l, 0, &got, &del, h_);
        for (; s == 0; s = ZRGETNI(k_, l, 0, &got, &del, h_)) {
            if (del) fail(name, "walk: deleted");
            w.see(got);
        }
        if (s != ZR_END_OF_INDEX) fail(name, "walk", zr_status_text(s));
    }
    std::string files() const override {
        return multi ? sizes({"bench.dat", "bench.idx", "bench2.idx"}) : sizes({"bench.dat", "bench.idx"});
    }

private:
    int16_t h_ = -1, k_ = -1, la_ = -1, lb_ = -1;
    size_t before_ = 0;
    bool fresh_ = false;

    struct Segment {
        char type;
        uint16_t size, offset;
    };
    static _zrcrind index(std::initializer_list<Segment> segments, char cursor) {
        _zrcrind c{};
        for (const Segment& s : segments) {
            c.key.keytype[c.key.numkey] = s.type;
            c.key.keysize[c.key.numkey] = s.size;
            c.key.offset[c.key.numkey] = s.offset;
            ++c.key.numkey;
        }
        c.ret = cursor;
        return c;
    }
    int16_t check(int16_t s, const char* what) const {
        if (s < 0) fail(name, what, zr_status_text(s));
        return s;
    }
};

// ---- zr through zr.hpp ----

// The same calls as Zr, made through the C++ interface: what the header costs.
class ZrCpp : public Peer {
public:
    using Peer::Peer;

    void create() override {
        for (const char* f : {"bench.dat", "bench.idx", "bench2.idx"}) unlink(f);
        client_.emplace();
        data_.emplace(client_->create<Record>("bench.dat"));
        a_.emplace(data_->create_index("bench.idx", {zr::IndexDef().text(0, 16).cursor(!multi)}));
        if (multi)
            b_.emplace(data_->create_index(
                "bench2.idx", {zr::IndexDef().text(offsetof(Record, grp), 8).text(offsetof(Record, sub), 4),
                               zr::IndexDef().uint32(offsetof(Record, num)).cursor(false)}));
        views();
    }
    void open() override {
        client_.emplace();
        data_.emplace(client_->open("bench.dat"));
        a_.emplace(data_->open_index("bench.idx", {!multi}));
        if (multi) b_.emplace(data_->open_index("bench2.idx", {true, false}));
        views();
    }
    void close() override {
        walked_.reset();
        unique_.reset();
        data_->close();
        b_.reset();
        a_.reset();
        data_.reset();
        client_.reset();
    }
    // As Zr: duplicates accepted where index file B is open.
    void add(const Record& r) override {
        if (!data_->add(r, multi ? zr::duplicates::accept : zr::duplicates::refuse)) fail(name, "add: a duplicate");
    }
    void end_adds() override {
        client_->auto_update(true);
        client_->auto_update(false);
    }
    void get(const char* key, Record* out) override {
        const auto found = unique_->find(std::as_bytes(std::span<const char>(key, 16)),
                                         std::as_writable_bytes(std::span<Record, 1>(out, 1)));
        if (!found) fail(name, "lookup: not found");
        if (found->deleted) fail(name, "lookup: deleted");
    }
    void walk(Walker& w) override {
        for (const auto& [rec, deleted] : walked_->as<Record>()) {
            if (deleted) fail(name, "walk: deleted");
            w.see(rec);
        }
    }
    std::string files() const override {
        return multi ? sizes({"bench.dat", "bench.idx", "bench2.idx"}) : sizes({"bench.dat", "bench.idx"});
    }

private:
    std::optional<zr::Client> client_;
    std::optional<zr::DataFile> data_;
    std::optional<zr::IndexFile> a_, b_;
    std::optional<zr::Index> unique_, walked_;

    void views() {
        unique_.emplace(a_->index(0));
        walked_.emplace(multi ? b_->index(0) : a_->index(0));
    }
};

// ---- SQLite ----

class Sqlite : public Peer {
public:
    Sqlite(const char* name, bool multi, const char* path, int cache_kib)
        : Peer(name, multi), path_(path), cache_kib_(cache_kib) {}

    void create() override {
        unlink(path_);
        connect();
        exec(multi ? "CREATE TABLE r(k BLOB UNIQUE, grp BLOB, sub BLOB, num INTEGER, tail BLOB);"
                     "CREATE INDEX r_grp ON r(grp, sub); CREATE INDEX r_num ON r(num)"
                   : "CREATE TABLE r(k BLOB UNIQUE, rest BLOB)");
        prepare();
        // The walk must follow an index, not sort the table.
        sqlite3_stmt* plan = stmt((std::string("EXPLAIN QUERY PLAN ") + walk_sql()).c_str());
        while (sqlite3_step(plan) == SQLITE_ROW)
            if (std::strstr(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)), "TEMP B-TREE"))
                fail(name, "the walk sorts instead of following an index");
        sqlite3_finalize(plan);
    }
    void open() override {
        connect();
        prepare();
    }
    void close() override {
        for (sqlite3_stmt* s : {ins_, get_, scan_}) sqlite3_finalize(s);
        if (sqlite3_close(db_) != SQLITE_OK) fail(name, "close", sqlite3_errmsg(db_));
    }
    void begin_adds() override { exec("BEGIN"); }
    void add(const Record& r) override {
        sqlite3_bind_blob(ins_, 1, r.key, sizeof r.key, SQLITE_STATIC);
        if (multi) {
            sqlite3_bind_blob(ins_, 2, r.grp, sizeof r.grp, SQLITE_STATIC);
            sqlite3_bind_blob(ins_, 3, r.sub, sizeof r.sub, SQLITE_STATIC);
            sqlite3_bind_int64(ins_, 4, r.num);
            sqlite3_bind_blob(ins_, 5, &r.id, sizeof r - offsetof(Record, id), SQLITE_STATIC);
        } else {
            sqlite3_bind_blob(ins_, 2, rest(r), kRest, SQLITE_STATIC);
        }
        if (sqlite3_step(ins_) != SQLITE_DONE) fail(name, "insert", sqlite3_errmsg(db_));
        sqlite3_reset(ins_);
    }
    void end_adds() override { exec("COMMIT"); }
    // One read transaction for all the lookups, as LMDB's: without it each
    // statement takes and drops the file's locks and checks the cache.
    void begin_lookups() override { exec("BEGIN"); }
    void end_lookups() override { exec("COMMIT"); }
    void get(const char* key, Record* out) override {
        sqlite3_bind_blob(get_, 1, key, 16, SQLITE_STATIC);
        if (sqlite3_step(get_) != SQLITE_ROW) fail(name, "lookup", sqlite3_errmsg(db_));
        row(get_, out);
        sqlite3_reset(get_);
    }
    void walk(Walker& w) override {
        Record got;
        int s;
        while ((s = sqlite3_step(scan_)) == SQLITE_ROW) {
            row(scan_, &got);
            w.see(got);
        }
        if (s != SQLITE_DONE) fail(name, "walk", sqlite3_errmsg(db_));
        sqlite3_reset(scan_);
    }
    std::string files() const override { return sizes({path_}); }

private:
    const char* path_;
    int cache_kib_; // 0: SQLite's default
    sqlite3* db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr, *get_ = nullptr, *scan_ = nullptr;

    const char* walk_sql() const { return multi ? "SELECT * FROM r ORDER BY grp, sub" : "SELECT * FROM r ORDER BY k"; }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) fail(name, sql, err);
    }
    sqlite3_stmt* stmt(const char* sql) {
        sqlite3_stmt* s;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(name, sql, sqlite3_errmsg(db_));
        return s;
    }
    void connect() {
        if (sqlite3_open(path_, &db_) != SQLITE_OK) fail(name, "open", sqlite3_errmsg(db_));
        exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
        if (cache_kib_) exec(("PRAGMA cache_size=-" + std::to_string(cache_kib_)).c_str());
    }
    void prepare() {
        ins_ = stmt(multi ? "INSERT INTO r VALUES(?, ?, ?, ?, ?)" : "INSERT INTO r VALUES(?, ?)");
        get_ = stmt("SELECT * FROM r WHERE k = ?");
        scan_ = stmt(walk_sql());
    }
    void column(sqlite3_stmt* s, int i, void* to, size_t size) const {
        const void* p = sqlite3_column_blob(s, i);
        if (!p || static_cast<size_t>(sqlite3_column_bytes(s, i)) != size) fail(name, "a column of the wrong size");
        std::memcpy(to, p, size);
    }
    void row(sqlite3_stmt* s, Record* out) const {
        column(s, 0, out->key, sizeof out->key);
        if (multi) {
            column(s, 1, out->grp, sizeof out->grp);
            column(s, 2, out->sub, sizeof out->sub);
            out->num = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
            column(s, 4, &out->id, sizeof *out - offsetof(Record, id));
        } else {
            column(s, 1, rest(*out), kRest);
        }
    }
};

// ---- Berkeley DB ----

class Bdb : public Peer {
public:
    using Peer::Peer;

    void create() override {
        unlink("bench.bdb");
        unlink("bench2.bdb");
        connect(DB_CREATE);
    }
    void open() override { connect(0); }
    void close() override {
        // Secondaries first, then the primary, then the environment.
        for (DB* d : {grp_, num_, db_})
            if (d) check(d->close(d, 0), "close");
        grp_ = num_ = db_ = nullptr;
        check(env_->close(env_, 0), "environment close");
    }
    void add(const Record& r) override {
        DBT k = dbt(r.key, 16), d = dbt(rest(r), kRest);
        check(db_->put(db_, nullptr, &k, &d, DB_NOOVERWRITE), "put");
    }
    // The dirty pages to the system, as the other peers' adds leave theirs.
    void end_adds() override {
        int written;
        check(env_->memp_trickle(env_, 100, &written), "memp_trickle");
    }
    void get(const char* key, Record* out) override {
        DBT k = dbt(key, 16), d = dbt(rest(*out), kRest);
        check(db_->get(db_, nullptr, &k, &d, 0), "get");
        if (d.size != kRest) fail(name, "get: data of the wrong size");
        std::memcpy(out->key, key, 16);
    }
    void walk(Walker& w) override {
        DB* by = multi ? grp_ : db_;
        DBC* c;
        check(by->cursor(by, nullptr, &c, 0), "cursor");
        Record got;
        char skey[kComposite];
        DBT k = dbt(got.key, 16), d = dbt(rest(got), kRest), sk = dbt(skey, sizeof skey);
        int s;
        while ((s = multi ? c->pget(c, &sk, &k, &d, DB_NEXT) : c->get(c, &k, &d, DB_NEXT)) == 0) {
            if (k.size != 16 || d.size != kRest) fail(name, "walk: a record of the wrong size");
            w.see(got);
        }
        if (s != DB_NOTFOUND) check(s, "walk");
        check(c->close(c), "cursor close");
    }
    std::string files() const override { return multi ? sizes({"bench.bdb", "bench2.bdb"}) : sizes({"bench.bdb"}); }

private:
    DB_ENV* env_ = nullptr;
    DB *db_ = nullptr, *grp_ = nullptr, *num_ = nullptr;

    void check(int s, const char* what) const {
        if (s) fail(name, what, db_strerror(s));
    }
    // A DBT over the caller's bytes, which also receive what is read.
    static DBT dbt(const void* p, size_t size) {
        DBT t{};
        t.data = const_cast<void*>(p);
        t.size = t.ulen = static_cast<u_int32_t>(size);
        t.flags = DB_DBT_USERMEM;
        return t;
    }
    // The secondary keys: the composite key and the integer key, in the data.
    static int composite_key(DB*, const DBT*, const DBT* data, DBT* result) {
        *result = DBT{};
        result->data = data->data;
        result->size = kComposite;
        return 0;
    }
    static int num_key(DB*, const DBT*, const DBT* data, DBT* result) {
        *result = DBT{};
        result->data = static_cast<char*>(data->data) + kComposite;
        result->size = sizeof(uint32_t);
        return 0;
    }
    DB* database(const char* file, const char* sub, uint32_t dup, uint32_t flags) {
        DB* d;
        check(db_create(&d, env_, 0), "db_create");
        if (dup) check(d->set_flags(d, dup), "set_flags");
        check(d->open(d, nullptr, file, sub, DB_BTREE, flags, 0644), "open");
        return d;
    }
    void connect(uint32_t flags) {
        check(db_env_create(&env_, 0), "db_env_create");
        check(env_->set_cachesize(env_, 0, 256u << 20, 1), "set_cachesize");
        check(env_->open(env_, nullptr, DB_CREATE | DB_PRIVATE | DB_INIT_MPOOL, 0), "environment open");
        db_ = database("bench.bdb", nullptr, 0, flags);
        if (!multi) return;
        grp_ = database("bench2.bdb", "grp", DB_DUP | DB_DUPSORT, flags);
        num_ = database("bench2.bdb", "num", DB_DUP | DB_DUPSORT, flags);
        check(db_->associate(db_, nullptr, grp_, composite_key, 0), "associate");
        check(db_->associate(db_, nullptr, num_, num_key, 0), "associate");
    }
};

// ---- LMDB ----

class Lmdb : public Peer {
public:
    Lmdb(const char* name, bool multi, uint32_t n) : Peer(name, multi), mapsize_((size_t{n} << 10) + (64u << 20)) {}

    void create() override {
        unlink("bench.lmdb");
        unlink("bench.lmdb-lock");
        connect(MDB_CREATE);
    }
    void open() override { connect(0); }
    void close() override {
        // With MDB_WRITEMAP the file has the map's size: the pages in use are told.
        MDB_envinfo info;
        MDB_stat st;
        check(mdb_env_info(env_, &info), "env_info");
        check(mdb_env_stat(env_, &st), "env_stat");
        in_use_ = (info.me_last_pgno + 1) * st.ms_psize;
        mdb_env_close(env_);
    }
    void begin_adds() override { check(mdb_txn_begin(env_, nullptr, 0, &txn_), "txn_begin"); }
    void add(const Record& r) override {
        MDB_val k = val(r.key, 16), d = val(rest(r), kRest);
        check(mdb_put(txn_, rec_, &k, &d, MDB_NOOVERWRITE), "put");
        if (!multi) return;
        MDB_val g = val(rest(r), kComposite), n = val(&r.num, sizeof r.num);
        check(mdb_put(txn_, grp_, &g, &k, 0), "put composite");
        check(mdb_put(txn_, num_, &n, &k, 0), "put num");
    }
    void end_adds() override { check(mdb_txn_commit(txn_), "commit"); }
    void begin_lookups() override { check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), "txn_begin"); }
    void get(const char* key, Record* out) override {
        MDB_val k = val(key, 16), d;
        check(mdb_get(txn_, rec_, &k, &d), "get");
        if (d.mv_size != kRest) fail(name, "get: data of the wrong size");
        std::memcpy(out->key, key, 16);
        std::memcpy(rest(*out), d.mv_data, kRest);
    }
    void end_lookups() override { mdb_txn_abort(txn_); }
    void walk(Walker& w) override {
        begin_lookups();
        MDB_cursor* c;
        check(mdb_cursor_open(txn_, multi ? grp_ : rec_, &c), "cursor_open");
        MDB_val k, d;
        Record got;
        int s;
        while ((s = mdb_cursor_get(c, &k, &d, MDB_NEXT)) == 0) {
            if (multi) {
                if (d.mv_size != 16) fail(name, "walk: a key of the wrong size");
                get(static_cast<const char*>(d.mv_data), &got);
            } else {
                if (k.mv_size != 16 || d.mv_size != kRest) fail(name, "walk: a record of the wrong size");
                std::memcpy(got.key, k.mv_data, 16);
                std::memcpy(rest(got), d.mv_data, kRest);
            }
            w.see(got);
        }
        if (s != MDB_NOTFOUND) check(s, "walk");
        mdb_cursor_close(c);
        end_lookups();
    }
    std::string files() const override {
        return "bench.lmdb " + std::to_string(in_use_) + " in use of " + std::to_string(file_size("bench.lmdb"));
    }

private:
    size_t mapsize_;
    size_t in_use_ = 0;
    MDB_env* env_ = nullptr;
    MDB_txn* txn_ = nullptr;
    MDB_dbi rec_ = 0, grp_ = 0, num_ = 0;

    void check(int s, const char* what) const {
        if (s) fail(name, what, mdb_strerror(s));
    }
    static MDB_val val(const void* p, size_t size) { return MDB_val{size, const_cast<void*>(p)}; }
    void connect(unsigned create) {
        check(mdb_env_create(&env_), "env_create");
        check(mdb_env_set_mapsize(env_, mapsize_), "set_mapsize");
        check(mdb_env_set_maxdbs(env_, 3), "set_maxdbs");
        check(mdb_env_open(env_, "bench.lmdb", MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0644),
              "env_open");
        MDB_txn* t;
        check(mdb_txn_begin(env_, nullptr, create ? 0 : MDB_RDONLY, &t), "txn_begin");
        check(mdb_dbi_open(t, "rec", create, &rec_), "dbi_open");
        if (multi) {
            check(mdb_dbi_open(t, "grp", create | MDB_DUPSORT | MDB_DUPFIXED, &grp_), "dbi_open");
            check(mdb_dbi_open(t, "num", create | MDB_DUPSORT | MDB_DUPFIXED, &num_), "dbi_open");
        }
        check(mdb_txn_commit(t), "commit");
    }
};

// ---- The run ----

constexpr int kPhases = 4;
constexpr const char* kPhase[kPhases] = {"add", "lookup", "walk", "reopen"};
using Times = std::array<double, kPhases>;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The read and write system calls of every kind (read, pread, readv, write,
// pwrite, ...) the process has made, as the kernel counts them.
double transfers_so_far() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return 0;
    char name[64];
    unsigned long long v, sum = 0;
    while (std::fscanf(f, "%63s %llu", name, &v) == 2)
        if (std::strcmp(name, "syscr:") == 0 || std::strcmp(name, "syscw:") == 0) sum += v;
    std::fclose(f);
    return static_cast<double>(sum);
}

// The times of a round's phases, and the transfers each made.
struct Round {
    Times t, calls;
};

Round run(Peer& p, const std::vector<Record>& adds, const std::vector<Record>& lookups, Walker& w) {
    Times t, calls;
    double c0;
    p.create();
    CALLGRIND_ZERO_STATS;
    auto t0 = Clock::now();
    c0 = transfers_so_far();
    p.begin_adds();
    for (const Record& r : adds) p.add(r);
    p.end_adds();
    t[0] = since(t0);
    calls[0] = transfers_so_far() - c0;
    CALLGRIND_DUMP_STATS_AT("add");

    Record got;
    CALLGRIND_ZERO_STATS;
    t0 = Clock::now();
    c0 = transfers_so_far();
    p.begin_lookups();
    for (const Record& r : lookups) {
        p.get(r.key, &got);
        if (std::memcmp(&got, &r, sizeof r) != 0) fail(p.name, "lookup: a record not as written");
    }
    p.end_lookups();
    t[1] = since(t0);
    calls[1] = transfers_so_far() - c0;
    CALLGRIND_DUMP_STATS_AT("lookup");

    w.start(p.name);
    CALLGRIND_ZERO_STATS;
    t0 = Clock::now();
    c0 = transfers_so_far();
    p.walk(w);
    t[2] = since(t0);
    calls[2] = transfers_so_far() - c0;
    CALLGRIND_DUMP_STATS_AT("walk");
    w.finish();
    p.close();

    w.start(p.name);
    CALLGRIND_ZERO_STATS;
    t0 = Clock::now();
    c0 = transfers_so_far();
    p.open();
    p.walk(w);
    t[3] = since(t0);
    calls[3] = transfers_so_far() - c0;
    CALLGRIND_DUMP_STATS_AT("reopen");
    w.finish();
    p.close();
    return {t, calls};
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_records [RECORDS] [multi] [zr | wrapper | lmdb] [rounds=N]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    uint32_t n = 1000000;
    bool multi = false, zr_only = false, wrapper = false, lmdb_only = false;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* digits = a.starts_with("rounds=") ? argv[i] + 7 : argv[i];
        char* end;
        const unsigned long v = std::strtoul(digits, &end, 10);
        const bool number = *digits >= '0' && *digits <= '9' && !*end && v > 0 && v <= 100000000;
        if (a == "multi") multi = true;
        else if (a == "zr") zr_only = true;
        else if (a == "wrapper") wrapper = true;
        else if (a == "lmdb") lmdb_only = true;
        else if (number && digits != argv[i]) rounds = static_cast<int>(std::min(v, 1000ul));
        else if (number) n = static_cast<uint32_t>(v);
        else usage();
    }
    if (zr_only + wrapper + lmdb_only > 1) usage();
    if (rounds == 0) rounds = zr_only || lmdb_only ? 1 : 3;

    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937 rng(12345);
    std::vector<Record> adds, lookups;
    adds.reserve(n);
    lookups.reserve(n);
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t i : order) adds.push_back(make_record(i));
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t i : order) lookups.push_back(make_record(i));

    std::vector<std::unique_ptr<Peer>> peers;
    auto zr = std::make_unique<Zr>("zr", multi);
    Zr& z = *zr;
    if (lmdb_only) peers.push_back(std::make_unique<Lmdb>("lmdb", multi, n));
    else peers.push_back(std::move(zr));
    if (!zr_only && !lmdb_only) peers.push_back(std::make_unique<ZrCpp>("zr.hpp", multi));
    if (!zr_only && !wrapper && !lmdb_only) {
        peers.push_back(std::make_unique<Sqlite>("sqlite", multi, "bench.sqlite", 0));
        peers.push_back(std::make_unique<Sqlite>("sqlite256", multi, "bench256.sqlite", 262144));
        peers.push_back(std::make_unique<Bdb>("bdb", multi));
        peers.push_back(std::make_unique<Lmdb>("lmdb", multi, n));
    }

    Walker w(n, multi);
    std::vector<Times> best(peers.size()), calls(peers.size());
    for (Times& t : best) t.fill(1e30);
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < peers.size(); ++i) {
            const Round r = run(*peers[i], adds, lookups, w);
            calls[i] = r.calls; // the same in every round
            for (int ph = 0; ph < kPhases; ++ph) best[i][ph] = std::min(best[i][ph], r.t[ph]);
        }

    if (multi)
        std::printf("%u records of 64 bytes; index file A: unique 16-byte key; index file B: composite key "
                    "(8 + 4 string bytes) and 4-byte integer key, both with duplicates; walk in composite order\n",
                    n);
    else std::printf("%u records of 64 bytes, one unique 16-byte key\n", n);
    std::printf("us per record, best of %d round%s\n%-8s", rounds, rounds > 1 ? "s" : "", "");
    for (const auto& p : peers) std::printf(" %10s", p->name);
    std::printf("\n");
    for (int ph = 0; ph < kPhases; ++ph) {
        std::printf("%-8s", kPhase[ph]);
        for (const Times& t : best) std::printf(" %10.3f", t[ph] * 1e6 / n);
        std::printf("\n");
    }
    std::printf("read and write system calls per record\n%-8s", "");
    for (const auto& p : peers) std::printf(" %10s", p->name);
    std::printf("\n");
    for (int ph = 0; ph < kPhases; ++ph) {
        std::printf("%-8s", kPhase[ph]);
        for (const Times& c : calls) std::printf(" %10.4f", c[ph] / n);
        std::printf("\n");
    }
    std::printf("files, bytes:\n");
    for (const auto& p : peers) std::printf("  %-10s %s\n", p->name, p->files().c_str());
    if (!lmdb_only)
        std::printf("zr memory, one client with its index file%s open: %.1f KiB at most\n", multi ? "s" : "",
                    z.memory / 1024.0);
    if (zr_only || lmdb_only) return 0;
    std::printf("ratios zr.hpp/zr, the C++ interface over the C calls:");
    for (int ph = 0; ph < kPhases; ++ph) std::printf("%s %s %.3f", ph ? " |" : "", kPhase[ph], best[1][ph] / best[0][ph]);
    std::printf("\n");
    if (wrapper) return 0;
    std::printf("ratios zr/peer:");
    for (int ph = 0; ph < kPhases; ++ph) {
        std::printf("%s %s", ph ? " |" : "", kPhase[ph]);
        for (size_t i = 2; i < peers.size(); ++i) std::printf(" %s %.2f", peers[i]->name, best[0][ph] / best[i][ph]);
    }
    std::printf("\n");
    return 0;
}
