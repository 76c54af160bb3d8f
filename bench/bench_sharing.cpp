// Several programs on the same files at once: zr in multi-user mode beside
// SQLite, Berkeley DB and LMDB, each set up as its users set it up for programs
// that share a store, on the same 64-byte records with a unique 16-byte key,
// the same records in the same order for every store.
//
//   bench_sharing [--dir DIR] [--programs N,N,...] [--records N] [--stores S,S,...]
//                 [--syscalls [OPS]]
//
//   --dir       where the files go (the working directory unless given)
//   --peer-mntns a mount namespace (/proc/PID/ns/mnt) in which DIR is seen
//               through another mount of a shared file system: every second
//               program enters it, so that the programs of a run are split
//               between two machines (tests/gluster/env.sh makes two); for zr
//               in multi-user mode only (--stores zr)
//   --programs  how many programs at once, one run each (1,2,4,8 unless given)
//   --records   how many records (100000 unless given; at most 100000000)
//   --stores    which stores, of zr, zr-1user, sqlite, bdb, lmdb (all unless given)
//   --syscalls  count zr's system calls per operation with strace (below); OPS
//               operations per program and phase (2000 unless given)
//
// For each count P of programs the stores take turns. For each store the files
// are made new, then P forked programs open them, and each phase starts in all
// of them at once: every program has opened the store and prepared its list of
// operations, then waits for the end of a pipe that the leading process closes.
// The phases, each timed on its own:
//   add     the programs together add every record, each add its own
//           transaction, a duplicate key refused; program i adds the records
//           i, i + P, i + 2P, ...
//   lookup  every program looks up every key, in a random order of its own;
//           every answer is compared with the record written
//   mixed   every program makes as many operations as there are records: 90 %
//           lookups of any key, 10 % updates in place of one of its own records
//           (the version and the filler change, the key stays). A record read
//           must be one that was written: its own records as this program last
//           wrote them, another program's record whole in one of its versions
// A wrong or missing answer, or a status other than those retried, prints a
// FAILURE line, stops the run and makes the exit status 1.
//
// The table of each P gives per phase and store: the wall time from the start
// to the last program's end; us/op, that time over the operations of all the
// programs together (add: the records; lookup and mixed: P times the records);
// us/op/program, each program's own time over its own operations, the mean of
// the programs; the operations per second of all the programs together; the
// read and write system calls per operation of every kind, as the kernel counts
// them in /proc/self/io (locks and other calls are not among them); the
// attempts refused and tried again; and the ratio of zr's time per operation to
// the store's. Above 1 zr is the slower.
//
// The stores:
//   zr        multi-user mode (ZRMUSER 'y'): a data file with its field table and
//             one index file with one index on the key; an add, lookup or update
//             refused by another program's lock (ZR_LOCKED) is tried again after
//             a pause of 100 to 500 microseconds, and counted
//   zr-1user  zr in single-user mode, with P = 1 only: what the same work costs
//             without any lock (its ratio column is zr's time over its own); at
//             the end of the adds the records it gathered are handed to the
//             system, as every other store has handed over its writes by then
//   sqlite    WAL mode, synchronous=OFF, a 256 MiB page cache, a busy timeout of
//             10 s, prepared statements, a WITHOUT ROWID table whose primary key
//             is the key; every insert, lookup and update is its own transaction
//             (autocommit). A SQLITE_BUSY that outlasts the timeout is tried
//             again and counted
//   bdb       Berkeley DB's concurrent data store (DB_INIT_CDB | DB_INIT_MPOOL)
//             in one environment that all the programs join, a 256 MiB cache, a
//             B-tree; the adds with DB_NOOVERWRITE. Each program ends its adds
//             and its updates with a memp_trickle of every dirty page, which
//             hands them to the system without a sync
//   lmdb      one environment per program on one file (MDB_NOSUBDIR), a map of
//             1 KiB per record and 64 MiB more, MDB_NOSYNC | MDB_NOMETASYNC |
//             MDB_WRITEMAP; a write transaction per add (MDB_NOOVERWRITE) and
//             per update, a read transaction per lookup (one handle, reset and
//             renewed)
// No store syncs to disk. Each lookup of every store sees every change made
// before it began, as a zr lookup in multi-user mode does; no store keeps a
// read transaction open across lookups.
//
// System calls (--syscalls): the library's platform layer counts its operations
// per kind in builds with the test hooks, but those counters are internal, exist
// only in such builds, and count requests, of which a read may be a copy out of
// a memory map; strace counts what the kernel is asked, of every kind, locks
// included, on any build of the library through its public calls alone. So for
// each P and phase, once the timed runs are done, zr's files (with every record
// in them) are used for a short run of OPS operations per program under
// strace -f -c, and the same run without operations is subtracted: what is left,
// over the operations of all the programs, is the system calls per operation,
// refused lock attempts and the pauses between them included (the leading
// process's waits for its programs are left out). The add run adds new records.
// Under strace every call is slower, so the programs meet each other's locks
// more often than in the timed runs.
//
// Not part of the test suite; build the target bench_sharing and run it, for
// example in a Release build:
//   build/rel/bench/bench_sharing --dir /tmp/bench --programs 1,2,4
#include <db.h>
#include <fcntl.h>
#include <sched.h>
#include <lmdb.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "peer_machine.h"
#include "zr.h"

namespace {

#pragma pack(push, 1)
struct Record {
    char key[16];  // 16 hex digits, unique
    uint32_t id;   // the record's number
    uint32_t ver;  // 0 as added; each update writes the next
    char fill[40]; // follows the number and the version
};
#pragma pack(pop)
static_assert(sizeof(Record) == 64);
constexpr size_t kValue = sizeof(Record) - 16; // what follows the key: the peers' data

Record make_record(uint32_t n, uint32_t ver) {
    Record r;
    // A bijective mix of the number, as 16 hex digits: unique keys in no order.
    uint64_t x = n * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    for (int i = 15; i >= 0; --i, x >>= 4) r.key[i] = "0123456789abcdef"[x & 15];
    r.id = n;
    r.ver = ver;
    for (size_t b = 0; b < sizeof r.fill; ++b) r.fill[b] = static_cast<char>('a' + (n + 7 * ver + b) % 26);
    return r;
}
char* value(Record& r) { return reinterpret_cast<char*>(&r) + 16; }
const char* value(const Record& r) { return reinterpret_cast<const char*>(&r) + 16; }

// Every record as added, made before the programs start (shared with them by fork).
std::vector<Record> base;

int program_index = -1; // in a forked program: its number
const char* store_name = "";

[[noreturn]] void failure(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (program_index >= 0)
        std::fprintf(stderr, "\n*** FAILURE: %s, program %d: %s\n", store_name, program_index, text);
    else std::fprintf(stderr, "\n*** FAILURE: %s\n", text);
    if (program_index >= 0) _exit(1);
    std::exit(1);
}

// The read and write system calls of every kind this process has made.
int64_t rw_calls() {
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    const ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) return 0;
    buf[got] = 0;
    int64_t sum = 0;
    for (const char* name : {"syscr:", "syscw:"})
        if (const char* p = std::strstr(buf, name)) sum += std::strtoll(p + std::strlen(name), nullptr, 10);
    return sum;
}

void pause_briefly(std::mt19937& rng) {
    std::uniform_int_distribution<int> us(100, 500);
    usleep(static_cast<useconds_t>(us(rng)));
}

// ---- The stores ----

// create() and remove() run in the leading process, with nothing open after
// them; the rest in a forked program, between open() and close().
class Store {
public:
    explicit Store(const char* name) : name(name) {}
    virtual ~Store() = default;
    const char* const name;
    virtual void create() = 0;
    virtual void remove() = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void add(const Record& r) = 0;
    // False: no such key.
    virtual bool get(const char* key, Record* out) = 0;
    virtual void update(const Record& r) = 0;
    // At the end of the adds and of the updates: the writes handed to the system.
    virtual void end_writes() {}
    virtual bool single_only() const { return false; }
    int64_t retries = 0;

protected:
    std::mt19937 rng_{static_cast<unsigned>(getpid())};
};

// ---- zr ----

constexpr int kOpenAttempts = 100000;

class Zr : public Store {
public:
    Zr(const char* name, bool multi) : Store(name), multi_(multi) {}
    bool single_only() const override { return !multi_; }

    void create() override {
        remove();
        const int16_t h = ZRINIT();
        if (h < 0) failure("ZRINIT: %s", zr_status_text(h));
        _zr_field f[4] = {};
        const struct {
            char type;
            const char* desc;
            uint16_t length;
        } fields[4] = {{'s', "key", 16}, {'L', "id", 4}, {'L', "ver", 4}, {'s', "fill", 40}};
        for (int i = 0; i < 4; ++i) {
            f[i].f_type = fields[i].type;
            std::snprintf(f[i].f_desc, sizeof f[i].f_desc, "%s", fields[i].desc);
            f[i].f_length = fields[i].length;
        }
        const int16_t k = ZRCRDATA(kData, sizeof(Record), 4, f, h);
        if (k < 0) failure("ZRCRDATA: %s", zr_status_text(k));
        _zrcrind c{};
        c.key.numkey = 1;
        c.key.keytype[0] = 's';
        c.key.keysize[0] = 16;
        c.key.offset[0] = 0;
        c.ret = 'n';
        const int16_t l = ZRCRIND(k, kIndex, 1, &c, h);
        if (l < 0) failure("ZRCRIND: %s", zr_status_text(l));
        const int16_t s = ZRCLOSED(k, h);
        if (s != 0) failure("ZRCLOSED: %s", zr_status_text(s));
        ZRFREE(h);
        ZRREMWIN(h);
    }
    void remove() override {
        unlink(kData);
        unlink(kIndex);
    }
    void open() override {
        h_ = ZRINIT();
        if (h_ < 0) failure("ZRINIT: %s", zr_status_text(h_));
        if (multi_) check(ZRMUSER('y', h_), "ZRMUSER");
        k_ = ZR_OPEN_LOCKED;
        for (int i = 0; i < kOpenAttempts && k_ == ZR_OPEN_LOCKED; ++i) {
            if (i) pause_briefly(rng_);
            k_ = ZROPEND(kData, h_);
        }
        check(k_, "ZROPEND");
        l_ = ZR_LOCKED;
        for (int i = 0; i < kOpenAttempts && l_ == ZR_LOCKED; ++i) {
            if (i) pause_briefly(rng_);
            char ret[1] = {'n'};
            l_ = ZROPENI(k_, kIndex, ret, h_);
        }
        check(l_, "ZROPENI");
    }
    void close() override {
        check(ZRCLOSED(k_, h_), "ZRCLOSED");
        ZRFREE(h_);
        ZRREMWIN(h_);
    }
    void add(const Record& r) override {
        int16_t s;
        while ((s = ZRADD(k_, &r, 0, 'n', h_)) == ZR_LOCKED) refused();
        check(s, "ZRADD");
    }
    bool get(const char* key, Record* out) override {
        int16_t s, del = 0;
        while ((s = ZRGETI(k_, l_, 0, key, out, &del, h_)) == ZR_LOCKED) refused();
        if (s == ZR_KEY_NOT_FOUND) return false;
        check(s, "ZRGETI");
        if (del) failure("ZRGETI: the record is marked deleted");
        return true;
    }
    void update(const Record& r) override {
        int16_t s, del = 0;
        while ((s = ZRUPI(k_, l_, 0, r.key, &r, 0, &del, &old_, 0, h_)) == ZR_LOCKED) refused();
        check(s, "ZRUPI"); // ZR_MOVED too: an update in place must stay in place
        if (del) failure("ZRUPI: the record is marked deleted");
    }
    // In single-user mode the adds gathered are written out by a switch of
    // auto-update (the header counters wait for the close, as the library keeps them).
    void end_writes() override {
        if (multi_) return;
        check(ZRAUTOUP('y', h_), "ZRAUTOUP y");
        check(ZRAUTOUP('n', h_), "ZRAUTOUP n");
    }

private:
    static constexpr const char* kData = "bench_sharing.dat";
    static constexpr const char* kIndex = "bench_sharing.idx";
    bool multi_;
    int16_t h_ = -1, k_ = -1, l_ = -1;
    Record old_; // ZRUPI's work buffer: the old record

    void refused() {
        ++retries;
        pause_briefly(rng_);
    }
    static void check(int16_t s, const char* what) {
        if (s != 0 && (s < 0 || std::strcmp(what, "ZRUPI") == 0)) failure("%s: %d %s", what, s, zr_status_text(s));
    }
};

// ---- SQLite ----

class Sqlite : public Store {
public:
    using Store::Store;

    void create() override {
        remove();
        connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_stmt* mode = prepare("PRAGMA journal_mode=WAL");
        if (sqlite3_step(mode) != SQLITE_ROW ||
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal") != 0)
            failure("sqlite: WAL mode refused");
        sqlite3_finalize(mode);
        exec("CREATE TABLE r(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
        if (sqlite3_close(db_) != SQLITE_OK) failure("sqlite close: %s", sqlite3_errmsg(db_));
    }
    void remove() override {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((std::string(kPath) + suffix).c_str());
    }
    void open() override {
        connect(SQLITE_OPEN_READWRITE);
        ins_ = prepare("INSERT INTO r VALUES(?, ?)");
        get_ = prepare("SELECT v FROM r WHERE k = ?");
        upd_ = prepare("UPDATE r SET v = ? WHERE k = ?");
    }
    void close() override {
        for (sqlite3_stmt* s : {ins_, get_, upd_}) sqlite3_finalize(s);
        if (sqlite3_close(db_) != SQLITE_OK) failure("sqlite close: %s", sqlite3_errmsg(db_));
    }
    void add(const Record& r) override {
        sqlite3_bind_blob(ins_, 1, r.key, 16, SQLITE_STATIC);
        sqlite3_bind_blob(ins_, 2, value(r), kValue, SQLITE_STATIC);
        step_done(ins_, "insert");
    }
    bool get(const char* key, Record* out) override {
        sqlite3_bind_blob(get_, 1, key, 16, SQLITE_STATIC);
        int s;
        while ((s = sqlite3_step(get_)) == SQLITE_BUSY) busy(get_);
        if (s == SQLITE_DONE) {
            sqlite3_reset(get_);
            return false;
        }
        if (s != SQLITE_ROW) failure("sqlite select: %s", sqlite3_errmsg(db_));
        const void* p = sqlite3_column_blob(get_, 0);
        if (!p || sqlite3_column_bytes(get_, 0) != static_cast<int>(kValue))
            failure("sqlite select: a value of the wrong size");
        std::memcpy(out->key, key, 16);
        std::memcpy(value(*out), p, kValue);
        sqlite3_reset(get_);
        return true;
    }
    void update(const Record& r) override {
        sqlite3_bind_blob(upd_, 1, value(r), kValue, SQLITE_STATIC);
        sqlite3_bind_blob(upd_, 2, r.key, 16, SQLITE_STATIC);
        step_done(upd_, "update");
        if (sqlite3_changes(db_) != 1) failure("sqlite update: %d rows changed", sqlite3_changes(db_));
    }

private:
    static constexpr const char* kPath = "bench_sharing.sqlite";
    sqlite3* db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr, *get_ = nullptr, *upd_ = nullptr;

    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) failure("sqlite %s: %s", sql, err);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
            failure("sqlite %s: %s", sql, sqlite3_errmsg(db_));
        return s;
    }
    void connect(int flags) {
        if (sqlite3_open_v2(kPath, &db_, flags, nullptr) != SQLITE_OK) failure("sqlite open: %s", sqlite3_errmsg(db_));
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA synchronous=OFF; PRAGMA cache_size=-262144");
    }
    void busy(sqlite3_stmt* s) {
        sqlite3_reset(s);
        ++retries;
        pause_briefly(rng_);
    }
    void step_done(sqlite3_stmt* s, const char* what) {
        int r;
        while ((r = sqlite3_step(s)) == SQLITE_BUSY) busy(s);
        if (r != SQLITE_DONE) failure("sqlite %s: %s", what, sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
};

// ---- Berkeley DB ----

class Bdb : public Store {
public:
    using Store::Store;

    void create() override {
        remove();
        if (mkdir(kHome, 0755) != 0) failure("bdb: cannot make %s", kHome);
        check(db_env_create(&env_, 0), "db_env_create");
        check(env_->set_cachesize(env_, 0, 256u << 20, 1), "set_cachesize");
        check(env_->open(env_, kHome, DB_CREATE | DB_INIT_CDB | DB_INIT_MPOOL, 0644), "environment open");
        check(db_create(&db_, env_, 0), "db_create");
        check(db_->open(db_, nullptr, kFile, nullptr, DB_BTREE, DB_CREATE, 0644), "open");
        check(db_->close(db_, 0), "close");
        check(env_->close(env_, 0), "environment close");
    }
    void remove() override {
        struct stat st;
        if (stat(kHome, &st) != 0) return;
        DB_ENV* env;
        if (db_env_create(&env, 0) == 0) env->remove(env, kHome, DB_FORCE); // frees env
        unlink((std::string(kHome) + "/" + kFile).c_str());
        if (rmdir(kHome) != 0) failure("bdb: cannot remove %s", kHome);
    }
    // Every program joins the environment made by create(), and its cache.
    void open() override {
        check(db_env_create(&env_, 0), "db_env_create");
        check(env_->open(env_, kHome, DB_INIT_CDB | DB_INIT_MPOOL, 0), "environment open");
        check(db_create(&db_, env_, 0), "db_create");
        check(db_->open(db_, nullptr, kFile, nullptr, DB_BTREE, 0, 0), "open");
    }
    void close() override {
        check(db_->close(db_, DB_NOSYNC), "close");
        check(env_->close(env_, 0), "environment close");
    }
    void add(const Record& r) override {
        DBT k = dbt(r.key, 16), d = dbt(value(r), kValue);
        check(db_->put(db_, nullptr, &k, &d, DB_NOOVERWRITE), "put");
    }
    bool get(const char* key, Record* out) override {
        DBT k = dbt(key, 16), d = dbt(value(*out), kValue);
        const int s = db_->get(db_, nullptr, &k, &d, 0);
        if (s == DB_NOTFOUND) return false;
        check(s, "get");
        if (d.size != kValue) failure("bdb get: a value of the wrong size");
        std::memcpy(out->key, key, 16);
        return true;
    }
    void update(const Record& r) override {
        DBT k = dbt(r.key, 16), d = dbt(value(r), kValue);
        check(db_->put(db_, nullptr, &k, &d, 0), "put");
    }
    void end_writes() override {
        int written;
        check(env_->memp_trickle(env_, 100, &written), "memp_trickle");
    }

private:
    static constexpr const char* kHome = "bench_sharing.bdb";
    static constexpr const char* kFile = "records.db";
    DB_ENV* env_ = nullptr;
    DB* db_ = nullptr;

    static void check(int s, const char* what) {
        if (s) failure("bdb %s: %s", what, db_strerror(s));
    }
    static DBT dbt(const void* p, size_t size) {
        DBT t{};
        t.data = const_cast<void*>(p);
        t.size = t.ulen = static_cast<u_int32_t>(size);
        t.flags = DB_DBT_USERMEM;
        return t;
    }
};

// ---- LMDB ----

class Lmdb : public Store {
public:
    Lmdb(const char* name, size_t records) : Store(name), mapsize_((records << 10) + (size_t{64} << 20)) {}

    void create() override {
        remove();
        connect();
        MDB_txn* t;
        check(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin");
        check(mdb_dbi_open(t, nullptr, MDB_CREATE, &dbi_), "dbi_open");
        check(mdb_txn_commit(t), "commit");
        mdb_env_close(env_);
    }
    void remove() override {
        unlink(kPath);
        unlink((std::string(kPath) + "-lock").c_str());
    }
    void open() override {
        connect();
        MDB_txn* t;
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t), "txn_begin");
        check(mdb_dbi_open(t, nullptr, 0, &dbi_), "dbi_open");
        check(mdb_txn_commit(t), "commit");
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_), "txn_begin");
        mdb_txn_reset(read_);
    }
    void close() override {
        mdb_txn_abort(read_);
        mdb_env_close(env_);
    }
    void add(const Record& r) override { put(r, MDB_NOOVERWRITE); }
    bool get(const char* key, Record* out) override {
        check(mdb_txn_renew(read_), "txn_renew");
        MDB_val k{16, const_cast<char*>(key)}, d;
        const int s = mdb_get(read_, dbi_, &k, &d);
        if (s == 0) {
            if (d.mv_size != kValue) failure("lmdb get: a value of the wrong size");
            std::memcpy(out->key, key, 16);
            std::memcpy(value(*out), d.mv_data, kValue);
        }
        mdb_txn_reset(read_);
        if (s == MDB_NOTFOUND) return false;
        check(s, "get");
        return true;
    }
    void update(const Record& r) override { put(r, 0); }

private:
    static constexpr const char* kPath = "bench_sharing.lmdb";
    size_t mapsize_;
    MDB_env* env_ = nullptr;
    MDB_txn* read_ = nullptr;
    MDB_dbi dbi_ = 0;

    static void check(int s, const char* what) {
        if (s) failure("lmdb %s: %s", what, mdb_strerror(s));
    }
    void connect() {
        check(mdb_env_create(&env_), "env_create");
        check(mdb_env_set_mapsize(env_, mapsize_), "set_mapsize");
        check(mdb_env_open(env_, kPath, MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0644),
              "env_open");
    }
    void put(const Record& r, unsigned flags) {
        MDB_txn* t;
        check(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin");
        MDB_val k{16, const_cast<char*>(r.key)}, d{kValue, const_cast<char*>(value(r))};
        const int s = mdb_put(t, dbi_, &k, &d, flags);
        if (s) {
            mdb_txn_abort(t);
            check(s, "put");
        }
        check(mdb_txn_commit(t), "commit");
    }
};

// ---- The programs ----

enum Phase { kAdd, kLookup, kMixed, kPhases };
const char* const kPhaseName[kPhases] = {"add", "lookup", "mixed"};

constexpr uint32_t kUpdate = 0x80000000u; // in a list of operations: an update of the record

// What a run asks of its programs: the records already in the files (n) and,
// for a short run (ops > 0), how many operations each program makes.
struct Work {
    uint32_t n = 0;
    int programs = 1;
    uint32_t ops = 0; // 0: the full phases
};

// Program i's operations in a phase: record numbers, updates marked.
std::vector<uint32_t> plan(Phase ph, int i, const Work& w) {
    std::vector<uint32_t> ops;
    const uint32_t p = static_cast<uint32_t>(w.programs), self = static_cast<uint32_t>(i);
    const uint32_t own = w.n > self ? (w.n - self + p - 1) / p : 0;
    if (ph == kAdd) {
        // A short run adds records behind those there.
        const uint32_t first = w.ops ? w.n : 0, count = w.ops ? w.ops : own;
        for (uint32_t j = 0; j < count; ++j) ops.push_back(first + self + p * j);
    } else if (ph == kLookup && !w.ops) {
        ops.resize(w.n);
        std::iota(ops.begin(), ops.end(), 0u);
        std::shuffle(ops.begin(), ops.end(), std::mt19937_64(0x1000 + self));
    } else {
        std::mt19937_64 rng((ph == kLookup ? 0x3000 : 0x2000) + self + (w.ops ? 0x10000 : 0));
        const uint32_t count = w.ops ? w.ops : w.n;
        for (uint32_t j = 0; j < count; ++j) {
            if (ph == kMixed && own && rng() % 10 == 0) ops.push_back((self + p * static_cast<uint32_t>(rng() % own)) | kUpdate);
            else ops.push_back(static_cast<uint32_t>(rng() % w.n));
        }
    }
    return ops;
}

struct Result {
    double seconds = 0;
    int64_t ops = 0, retries = 0, rw = 0;
};

// One message from a program to the leading process: ready for a phase, or its result.
struct Message {
    int kind; // 0 ready, 1 result
    int program;
    Result r;
};

void send(int fd, const Message& m) {
    // One small write: whole even when several programs write at once.
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) failure("cannot write to the leading process");
}

// Checks a record read: the right key and number, whole as some version of it
// was written, and the version `want` unless it is -1.
void check_read(uint32_t n, const Record& got, int64_t want) {
    const Record& b = base[n];
    if (std::memcmp(got.key, b.key, 16) != 0) failure("record %u: another key came back", n);
    if (got.id != n) failure("record %u: the lookup gave record %u", n, got.id);
    if (want >= 0 && got.ver != static_cast<uint64_t>(want))
        failure("record %u: version %u read, %" PRId64 " written last", n, got.ver, want);
    if (got.ver == 0 ? std::memcmp(&got, &b, sizeof got) != 0 : [&] {
            const Record r = make_record(n, got.ver);
            return std::memcmp(&got, &r, sizeof got) != 0;
        }())
        failure("record %u: not as written (version %u)", n, got.ver);
}

// A forked program: opens the store, then for each phase prepares its
// operations, says it is ready, waits for the start and reports.
[[noreturn]] void program(Store& s, int i, const Work& w, const std::vector<Phase>& phases, const int* go, int out) {
    program_index = i;
    store_name = s.name;
    s.open();
    const uint32_t p = static_cast<uint32_t>(w.programs);
    // The version this program last wrote of each of its records: 0 as added,
    // unknown (-1) in a short run, which follows other runs' updates.
    std::vector<int64_t> ver(w.n / p + 1, w.ops ? -1 : 0);
    for (size_t q = 0; q < phases.size(); ++q) {
        const Phase ph = phases[q];
        const std::vector<uint32_t> ops = plan(ph, i, w);
        send(out, {0, i, {}});
        char c;
        if (read(go[q], &c, 1) != 0) failure("no start");
        const int64_t rw0 = rw_calls();
        const auto t0 = std::chrono::steady_clock::now();
        Record got;
        for (const uint32_t op : ops) {
            const uint32_t n = op & ~kUpdate;
            if (ph == kAdd) {
                s.add(base[n]);
            } else if (op & kUpdate) {
                int64_t& v = ver[n / p];
                v = v < 0 ? 1000000 : v + 1;
                s.update(make_record(n, static_cast<uint32_t>(v)));
            } else {
                if (!s.get(base[n].key, &got)) failure("record %u: not found", n);
                check_read(n, got, ph == kLookup ? (w.ops ? -1 : 0) : n % p == static_cast<uint32_t>(i) ? ver[n / p] : -1);
            }
        }
        if (ph != kLookup) s.end_writes();
        Result r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.rw = rw_calls() - rw0;
        r.ops = static_cast<int64_t>(ops.size());
        r.retries = s.retries;
        s.retries = 0;
        send(out, {1, i, r});
    }
    s.close();
    _exit(0);
}

struct PhaseResult {
    double wall = 0, per_program_us = 0;
    int64_t ops = 0, retries = 0, rw = 0;
};

// Waits for the next message; a program that ended early fails the run.
Message receive(int fd, const std::vector<pid_t>& pids, const char* store) {
    for (;;) {
        pollfd pf{fd, POLLIN, 0};
        const int ready = poll(&pf, 1, 1000);
        if (ready > 0) {
            Message m;
            const ssize_t got = read(fd, &m, sizeof m);
            if (got == static_cast<ssize_t>(sizeof m)) return m;
            break;
        }
        for (pid_t pid : pids) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                for (pid_t other : pids)
                    if (other != pid) kill(other, SIGKILL);
                failure("%s: a program ended before its work was done", store);
            }
        }
    }
    for (pid_t pid : pids) kill(pid, SIGKILL);
    failure("%s: a program ended before its work was done", store);
}

const char* peer_mntns = nullptr; // --peer-mntns

// P programs on the store's files, through the phases given.
std::vector<PhaseResult> run(Store& s, const Work& w, const std::vector<Phase>& phases) {
    const size_t np = phases.size();
    std::vector<int> go(2 * np);
    int msgs[2];
    for (size_t q = 0; q < np; ++q)
        if (pipe(&go[2 * q]) != 0) failure("pipe");
    if (pipe(msgs) != 0) failure("pipe");
    std::vector<pid_t> pids;
    for (int i = 0; i < w.programs; ++i) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) failure("fork");
        if (pid == 0) {
            if (peer_mntns && i % 2 == 1 && !enter_peer(peer_mntns)) failure("--peer-mntns: %s cannot be entered", peer_mntns);
            std::vector<int> starts(np);
            for (size_t q = 0; q < np; ++q) {
                close(go[2 * q + 1]);
                starts[q] = go[2 * q];
            }
            close(msgs[0]);
            program(s, i, w, phases, starts.data(), msgs[1]);
        }
        pids.push_back(pid);
    }
    for (size_t q = 0; q < np; ++q) close(go[2 * q]);
    close(msgs[1]);
    std::vector<PhaseResult> out(np);
    int ready = 0; // for the next phase, from the programs that ended this one
    for (size_t q = 0; q < np; ++q) {
        for (; ready < w.programs; ++ready)
            if (receive(msgs[0], pids, s.name).kind != 0) failure("%s: a result before the start", s.name);
        ready = 0;
        const auto t0 = std::chrono::steady_clock::now();
        close(go[2 * q + 1]);
        PhaseResult& pr = out[q];
        for (int i = 0; i < w.programs;) {
            const Message m = receive(msgs[0], pids, s.name);
            if (m.kind == 0) {
                // A program that ended this phase is ready for the next; the
                // clock of this one runs until the last result.
                if (q + 1 == np || ++ready > w.programs) failure("%s: a program ready out of turn", s.name);
                continue;
            }
            ++i;
            pr.ops += m.r.ops;
            pr.retries += m.r.retries;
            pr.rw += m.r.rw;
            if (m.r.ops) pr.per_program_us += m.r.seconds * 1e6 / static_cast<double>(m.r.ops) / w.programs;
        }
        pr.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    close(msgs[0]);
    for (pid_t pid : pids) {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            failure("%s: a program did not end well", s.name);
    }
    return out;
}

// ---- System calls under strace ----

using Counts = std::map<std::string, double>;

// Runs this program again under strace -f -c for a short run of one phase
// (none: the same run without operations) and reads strace's summary.
Counts traced(const char* phase, const Work& w, uint32_t ops) {
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) failure("cannot find this program");
    exe[len] = 0;
    const std::string file = "bench_sharing.strace", n = std::to_string(w.n), p = std::to_string(w.programs),
                      o = std::to_string(ops);
    const char* argv[] = {"strace", "-f", "-c", "-qq", "-o", file.c_str(), "--", exe, "--traced", phase,
                          "--records", n.c_str(), "--programs", p.c_str(), "--syscalls", o.c_str(), nullptr};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) failure("fork");
    if (pid == 0) {
        execvp("strace", const_cast<char* const*>(argv));
        _exit(127);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        failure("the run of %s under strace failed", phase);
    // "% time  seconds  usecs/call  calls  [errors]  syscall" per line.
    Counts c;
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) failure("no strace summary");
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<std::string> t;
        for (char* tok = std::strtok(line, " \t\n"); tok; tok = std::strtok(nullptr, " \t\n")) t.push_back(tok);
        if (t.size() < 5 || t.back() == "total" || t.back() == "syscall" || !std::isdigit(t[0][0])) continue;
        c[t.back()] += std::strtod(t[3].c_str(), nullptr);
    }
    std::fclose(f);
    unlink(file.c_str());
    return c;
}

// ---- The report ----

struct Row {
    std::string store;
    PhaseResult r[kPhases];
};

void print_table(int programs, uint32_t n, const std::vector<Row>& rows) {
    std::printf("\n%d program%s at once, %u records of 64 bytes with a unique 16-byte key\n", programs,
                programs > 1 ? "s" : "", n);
    std::printf("zr/peer: zr's us/op over the store's (above 1, zr is the slower); for zr-1user, zr's\n"
                "multi-user time over its single-user time\n");
    std::printf("%-7s %-9s %10s %9s %14s %11s %8s %9s %8s\n", "phase", "store", "wall ms", "us/op", "us/op/program",
                "ops/s", "rw/op", "retries", "zr/peer");
    const Row* zr = nullptr;
    for (const Row& r : rows)
        if (r.store == "zr") zr = &r;
    for (int ph = 0; ph < kPhases; ++ph)
        for (const Row& row : rows) {
            const PhaseResult& r = row.r[ph];
            const double us = r.wall * 1e6 / static_cast<double>(r.ops);
            std::printf("%-7s %-9s %10.1f %9.3f %14.3f %11.0f %8.2f %9" PRId64, kPhaseName[ph], row.store.c_str(),
                        r.wall * 1e3, us, r.per_program_us, static_cast<double>(r.ops) / r.wall,
                        static_cast<double>(r.rw) / static_cast<double>(r.ops), r.retries);
            if (zr && zr != &row) std::printf(" %8.2f\n", zr->r[ph].wall * 1e6 / static_cast<double>(zr->r[ph].ops) / us);
            else std::printf(" %8s\n", "-");
        }
    std::fflush(stdout);
}

void print_syscalls(const Work& w, uint32_t ops, const Counts& none, const Counts* phase) {
    std::printf("zr system calls per operation, multi-user mode (strace -f -c: %u operations per program, less "
                "the same run without any)\n",
                ops);
    for (int ph = 0; ph < kPhases; ++ph) {
        const double all = static_cast<double>(ops) * w.programs;
        std::vector<std::pair<double, std::string>> kinds;
        double total = 0;
        for (const auto& [name, calls] : phase[ph]) {
            // The leading process's waits for its programs are no part of the work.
            if (name == "wait4" || name == "poll") continue;
            const auto it = none.find(name);
            const double per = (calls - (it == none.end() ? 0 : it->second)) / all;
            total += per;
            if (per >= 0.005) kinds.emplace_back(per, name);
        }
        std::sort(kinds.rbegin(), kinds.rend());
        std::printf("  %-7s %6.2f:", kPhaseName[ph], total);
        for (const auto& [per, name] : kinds) std::printf(" %s %.2f", name.c_str(), per);
        std::printf("\n");
    }
    std::printf("  (clock_nanosleep: the pauses before an attempt refused is made again)\n");
    std::fflush(stdout);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_sharing [--dir DIR] [--programs N,N,...] [--records N] [--stores S,S,...] "
                         "[--syscalls [OPS]] [--peer-mntns PATH]\n");
    std::exit(2);
}

long number(const char* s, long lo, long hi) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end || v < lo || v > hi) usage();
    return v;
}

std::vector<std::string> split(const char* s) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = s;; ++p) {
        if (*p == ',' || !*p) {
            if (cur.empty()) usage();
            out.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t n = 100000, trace_ops = 0;
    bool syscalls = false;
    std::vector<int> programs = {1, 2, 4, 8};
    std::vector<std::string> stores = {"zr", "zr-1user", "sqlite", "bdb", "lmdb"};
    const char* traced_phase = nullptr; // set when this is the run under strace
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--dir" && has_value) {
            if (chdir(argv[++i]) != 0) failure("--dir: no such directory: %s", argv[i]);
        } else if (a == "--peer-mntns" && has_value) {
            peer_mntns = argv[++i];
        } else if (a == "--programs" && has_value) {
            programs.clear();
            for (const std::string& p : split(argv[++i])) programs.push_back(static_cast<int>(number(p.c_str(), 1, 64)));
        } else if (a == "--records" && has_value) {
            n = static_cast<uint32_t>(number(argv[++i], 1, 100000000));
        } else if (a == "--stores" && has_value) {
            stores = split(argv[++i]);
            for (const std::string& s : stores)
                if (s != "zr" && s != "zr-1user" && s != "sqlite" && s != "bdb" && s != "lmdb") usage();
        } else if (a == "--syscalls") {
            syscalls = true;
            trace_ops = 2000;
            if (has_value && argv[i + 1][0] != '-') trace_ops = static_cast<uint32_t>(number(argv[++i], 1, 10000000));
        } else if (a == "--traced" && has_value) {
            traced_phase = argv[++i];
        } else {
            usage();
        }
    }

    // The other stores share files through memory one machine sees.
    if (peer_mntns && (stores.size() != 1 || stores[0] != "zr"))
        failure("--peer-mntns: only zr in multi-user mode shares files between machines (--stores zr)");

    if (traced_phase) {
        // The short run under strace, on the files the timed run left.
        Work w{n, programs.at(0), trace_ops};
        const std::string ph = traced_phase;
        const Phase phase = ph == "add" ? kAdd : ph == "mixed" ? kMixed : kLookup;
        base.resize(size_t{n} + size_t{trace_ops} * static_cast<size_t>(w.programs));
        for (uint32_t i = 0; i < base.size(); ++i) base[i] = make_record(i, 0);
        Zr zr("zr", true);
        // "none": the same programs and messages, an add of no record.
        if (ph == "none") run(zr, Work{0, w.programs, 0}, {kAdd});
        else run(zr, w, {phase});
        return 0;
    }

    const bool have_strace = std::system("command -v strace >/dev/null 2>&1") == 0;
    std::printf("bench_sharing: %u records of 64 bytes, 16-byte keys; programs:", n);
    for (int p : programs) std::printf(" %d", p);
    std::printf("; stores:");
    for (const std::string& s : stores) std::printf(" %s", s.c_str());
    std::printf("\n");
    if (syscalls && !have_strace) {
        std::printf("strace is not installed: no system call counts (install the package strace to have them)\n");
        syscalls = false;
    }
    std::fflush(stdout);

    base.resize(n);
    for (uint32_t i = 0; i < n; ++i) base[i] = make_record(i, 0);
    const std::vector<Phase> all = {kAdd, kLookup, kMixed};
    for (int p : programs) {
        std::vector<Row> rows;
        Counts none, phase[kPhases];
        for (const std::string& name : stores) {
            std::unique_ptr<Store> s;
            if (name == "zr") s = std::make_unique<Zr>("zr", true);
            else if (name == "zr-1user") s = std::make_unique<Zr>("zr-1user", false);
            else if (name == "sqlite") s = std::make_unique<Sqlite>("sqlite");
            else if (name == "bdb") s = std::make_unique<Bdb>("bdb");
            else s = std::make_unique<Lmdb>("lmdb", n + size_t{65536});
            if (s->single_only() && p != 1) continue;
            s->create();
            const Work w{n, p, 0};
            const std::vector<PhaseResult> r = run(*s, w, all);
            Row row{name, {}};
            for (int ph = 0; ph < kPhases; ++ph) row.r[ph] = r[ph];
            rows.push_back(row);
            if (name == "zr" && syscalls) {
                none = traced("none", w, trace_ops);
                for (int ph = 0; ph < kPhases; ++ph) phase[ph] = traced(kPhaseName[ph], w, trace_ops);
            }
            s->remove();
        }
        print_table(p, n, rows);
        if (syscalls && !phase[kAdd].empty()) print_syscalls(Work{n, p, 0}, trace_ops, none, phase);
    }
    if (!syscalls)
        std::printf("\nzr's system calls per operation: run with --syscalls%s\n",
                    have_strace ? "" : " (needs strace, which is not installed)");
    return 0;
}
