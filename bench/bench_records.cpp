// zr beside SQLite in one run, on fixed-length 64-byte records with one unique
// 16-byte string key: adds in random order (duplicates refused), lookups by key
// in another random order reading each record, and a walk in key order reading
// each record. Each side runs twice, taking turns; the faster round counts.
//
//   bench_records [records]        (default 1000000)
//   bench_records [records] zr     (zr alone, for profiling)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "os/os.h"
#include "zr.h"

namespace {

struct Record {
    char key[16];
    char rest[48];
};
static_assert(sizeof(Record) == 64);

Record make_record(uint32_t n) {
    Record r;
    // A bijective mix of the number, as 16 hex digits: unique keys in no order.
    uint64_t x = n * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(x));
    std::memcpy(r.key, hex, 16);
    std::memset(r.rest, 'a' + n % 26, sizeof r.rest);
    return r;
}

long file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const char* what, int status) {
    std::fprintf(stderr, "%s: %d\n", what, status);
    std::exit(1);
}

struct Phases {
    double add = 1e30, lookup = 1e30, walk = 1e30;
    void keep_best(const Phases& o) {
        add = std::min(add, o.add);
        lookup = std::min(lookup, o.lookup);
        walk = std::min(walk, o.walk);
    }
};

Phases run_zr(const std::vector<Record>& adds, const std::vector<Record>& lookups, size_t* memory) {
    unlink("bench.dat");
    unlink("bench.idx");
    zr::os::os_alloc_peak_reset();
    const size_t before = zr::os::os_alloc_live();
    int16_t h = ZRINIT();
    int16_t k = ZRCRDATA("bench.dat", sizeof(Record), 0, nullptr, h);
    _zrcrind c{};
    c.key.numkey = 1;
    c.key.keytype[0] = 's';
    c.key.keysize[0] = 16;
    c.ret = 'y';
    if (h < 0 || k < 0 || ZRCRIND(k, "bench.idx", 1, &c, h) < 0) fail("zr setup", -1);
    Phases p;
    auto t0 = Clock::now();
    for (const Record& r : adds)
        if (int16_t s = ZRADD(k, &r, 0, 'n', h)) fail("ZRADD", s);
    p.add = since(t0);

    Record got;
    int16_t del;
    t0 = Clock::now();
    for (const Record& r : lookups) {
        if (int16_t s = ZRGETI(k, 0, 0, r.key, &got, &del, h)) fail("ZRGETI", s);
        if (got.rest[0] != r.rest[0]) fail("ZRGETI record", 0);
    }
    p.lookup = since(t0);

    t0 = Clock::now();
    size_t n = 0;
    int16_t s = ZRGETFI(k, 0, 0, &got, &del, h);
    for (; s == 0; s = ZRGETNI(k, 0, 0, &got, &del, h)) ++n;
    if (s != ZR_END_OF_INDEX || n != adds.size()) fail("walk", s);
    p.walk = since(t0);

    *memory = zr::os::os_alloc_peak() - before;
    if ((s = ZRCLOSED(k, h)) != 0) fail("ZRCLOSED", s);
    ZRFREE(h);
    ZRREMWIN(h);
    return p;
}

Phases run_sqlite(const std::vector<Record>& adds, const std::vector<Record>& lookups) {
    unlink("bench.sqlite");
    sqlite3* db;
    if (sqlite3_open("bench.sqlite", &db) != SQLITE_OK) fail("sqlite open", 0);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE r(k BLOB UNIQUE, rest BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins, *get, *scan;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT rest FROM r WHERE k = ?", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, rest FROM r ORDER BY k", -1, &scan, nullptr);
    Phases p;
    auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Record& r : adds) {
        sqlite3_bind_blob(ins, 1, r.key, sizeof r.key, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, r.rest, sizeof r.rest, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) fail(sqlite3_errmsg(db), 0);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    p.add = since(t0);

    t0 = Clock::now();
    for (const Record& r : lookups) {
        sqlite3_bind_blob(get, 1, r.key, sizeof r.key, SQLITE_STATIC);
        if (sqlite3_step(get) != SQLITE_ROW) fail("sqlite lookup", 0);
        if (static_cast<const char*>(sqlite3_column_blob(get, 0))[0] != r.rest[0]) fail("sqlite record", 0);
        sqlite3_reset(get);
    }
    p.lookup = since(t0);

    t0 = Clock::now();
    size_t n = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        if (!sqlite3_column_blob(scan, 1)) fail("sqlite walk", 0);
        ++n;
    }
    if (n != adds.size()) fail("sqlite walk count", static_cast<int>(n));
    p.walk = since(t0);
    sqlite3_finalize(ins);
    sqlite3_finalize(get);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const bool zr_only = argc > 2 && std::strcmp(argv[2], "zr") == 0;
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

    Phases z, q;
    size_t memory = 0;
    for (int round = 0; round < (zr_only ? 1 : 2); ++round) {
        z.keep_best(run_zr(adds, lookups, &memory));
        if (!zr_only) q.keep_best(run_sqlite(adds, lookups));
    }
    auto row = [&](const char* name, double a, double b) {
        if (zr_only) std::printf("%-8s zr %8.3f us\n", name, a * 1e6 / n);
        else std::printf("%-8s zr %8.3f us   sqlite %8.3f us   ratio %.2f\n", name, a * 1e6 / n, b * 1e6 / n, a / b);
    };
    std::printf("%u records of 64 bytes, one unique 16-byte key\n", n);
    row("add", z.add, q.add);
    row("lookup", z.lookup, q.lookup);
    row("walk", z.walk, q.walk);
    std::printf("zr memory, one client with the index open: %.1f KiB at most\n", memory / 1024.0);
    std::printf("files: zr data %ld + index %ld bytes, sqlite %ld bytes\n", file_size("bench.dat"),
                file_size("bench.idx"), zr_only ? 0L : file_size("bench.sqlite"));
    return 0;
}
