// Insertion cost: fixed-length 64-byte records with one unique 16-byte string
// key, added in random order, into zr and into SQLite in the same run.
//
//   bench_insert [records] [zr|sqlite]   (default 1000000, both)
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

#include "zr.h"

namespace {

// Times the same bulk load into both stores. The main function builds every record in memory
// first, in one shuffled order, so generating them costs no measured time and both stores receive
// identical input. Each run function deletes its old files, sets up its store untimed, then times
// the adds up to and including the close. The files stay on disk afterwards, which lets the final
// report read their sizes. A failed add ends the process, so no time is printed for a partial
// load.
struct Record {
    char key[16];
    char rest[48];
};
static_assert(sizeof(Record) == 64);

Record make_record(uint32_t n) {
    Record r;
    // A bijective mix of the number, as 16 hex digits: unique keys in no order.
    uint64_t x = n * 0x9E3779B97F4A7C15ull;
    // The odd multiplier is invertible modulo 2^64, and this shift keeps the top 29 bits, from
    // which the rest can be recovered. Distinct numbers therefore give distinct keys.
    x ^= x >> 29;
    // The seventeenth byte holds the terminator snprintf writes; only the 16 digits are copied, so
    // the key is not a C string.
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_zr(const std::vector<Record>& recs) {
    unlink("bench.dat");
    unlink("bench.idx");
    int16_t h = ZRINIT();
    int16_t k = ZRCRDATA("bench.dat", sizeof(Record), 0, nullptr, h);
    _zrcrind c{};
    c.key.numkey = 1;
    c.key.keytype[0] = 's';
    c.key.keysize[0] = 16;
    c.key.offset[0] = 0;
    c.ret = 'y';
    if (h < 0 || k < 0 || ZRCRIND(k, "bench.idx", 1, &c, h) < 0) {
        std::fprintf(stderr, "zr setup failed\n");
        std::exit(1);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (const Record& r : recs) {
        int16_t s = ZRADD(k, &r, 0, 'n', h);
        if (s) {
            std::fprintf(stderr, "ZRADD: %d\n", s);
            std::exit(1);
        }
    }
    // Closing is inside the measured time, so writes held back until then are counted.
    if (ZRCLOSED(k, h) != 0) std::exit(1);
    double t = seconds_since(t0);
    ZRFREE(h);
    ZRREMWIN(h);
    return t;
}

double run_sqlite(const std::vector<Record>& recs) {
    unlink("bench.sqlite");
    sqlite3* db;
    if (sqlite3_open("bench.sqlite", &db) != SQLITE_OK) std::exit(1);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    // UNIQUE makes SQLite keep a separate index beside the table, so each insert updates two
    // trees.
    sqlite3_exec(db, "CREATE TABLE r(k BLOB UNIQUE, rest BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, ?)", -1, &st, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    // Without one enclosing transaction, each insert would commit by itself.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Record& r : recs) {
        // SQLITE_STATIC makes no copy, so the record must stay unchanged until the step has run.
        sqlite3_bind_blob(st, 1, r.key, sizeof r.key, SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, r.rest, sizeof r.rest, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        // A stepped statement must be reset before new values can be bound.
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // sqlite3_close refuses while a statement is still open, so this comes first.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return seconds_since(t0);
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // The fixed seed repeats the same order from run to run.
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    std::vector<Record> recs;
    recs.reserve(n);
    for (uint32_t i : order) recs.push_back(make_record(i));

    const char* only = argc > 2 ? argv[2] : "";
    if (std::strcmp(only, "zr") == 0 || std::strcmp(only, "sqlite") == 0) {
        const double t = only[0] == 'z' ? run_zr(recs) : run_sqlite(recs);
        std::printf("%s %.3f us per record\n", only, t * 1e6 / n);
        return 0;
    }
    // Two rounds, taking turns, so that neither side always runs on a cache the
    // other has filled; the faster round of each counts.
    double tz = 1e30, ts = 1e30;
    for (int round = 0; round < 2; ++round) {
        tz = std::min(tz, run_zr(recs));
        ts = std::min(ts, run_sqlite(recs));
    }
    std::printf("records          %u\n", n);
    std::printf("zr      add      %.3f us   data %ld + index %ld bytes\n", tz * 1e6 / n, file_size("bench.dat"),
                file_size("bench.idx"));
    std::printf("sqlite  insert   %.3f us   file %ld bytes\n", ts * 1e6 / n, file_size("bench.sqlite"));
    // Below 1, zr was faster: 2 us against 4 us prints 0.50.
    std::printf("ratio zr/sqlite  %.2f\n", tz / ts);
    return 0;
}
