// Concurrent adds in multi-user mode: 1, 2, 4 and 8 programs add at once into
// one data file of 32-byte records with two index files (a 4-byte "l" key and
// an 8-byte "s" key, default orders), every key distinct. An add refused by
// another program's lock (-201) is tried again after a pause of 100 to 500
// microseconds. For each run: the adds per second of all programs together and
// the share of attempts refused. One program in single-user mode is shown
// first, as the cost of an add without any lock.
//
//   bench_concurrent [--dir DIR] [--peer-mntns PATH] [--programs N,N,...] [adds per run]
//
//   adds per run   20000 unless given
//   --dir          where the files go (the working directory unless given)
//   --peer-mntns   a mount namespace (/proc/PID/ns/mnt) in which DIR is seen
//                  through another mount of a shared file system: every second
//                  program enters it, so that the programs of a run are split
//                  between two machines (tests/gluster/env.sh makes two)
//   --programs     the multi-user runs (1,2,4,8 unless given)
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "peer_machine.h"
#include "zr.h"

namespace {

#pragma pack(push, 1)
struct Record {
    int32_t id;   // "l" key
    char name[8]; // "s" key
    int32_t writer;
    int32_t seq;
    char fill[12];
};
#pragma pack(pop)
static_assert(sizeof(Record) == 32);

const char* const kData = "bench_mu.dat";
const char* const kIds = "bench_mu_ids.idx";
const char* const kNames = "bench_mu_names.idx";

const char* peer_mntns = nullptr; // --peer-mntns

uint32_t mix(uint32_t x) {
    x *= 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return x;
}

Record make_record(uint32_t n, int writer, int seq) {
    Record r{};
    r.id = static_cast<int32_t>(mix(n));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", mix(n ^ 0x5bd1e995u));
    std::memcpy(r.name, hex, 8);
    r.writer = writer;
    r.seq = seq;
    std::memset(r.fill, 'a' + static_cast<int>(n % 26), sizeof r.fill);
    return r;
}

[[noreturn]] void fail(const char* what, int status) {
    std::fprintf(stderr, "%s: %d\n", what, status);
    std::exit(1);
}

_zrcrind index_on(char type, uint16_t size, uint16_t offset) {
    _zrcrind c{};
    c.key.numkey = 1;
    c.key.keytype[0] = type;
    c.key.keysize[0] = size;
    c.key.offset[0] = offset;
    c.ret = 'y';
    return c;
}

void create_files() {
    for (const char* f : {kData, kIds, kNames}) unlink(f);
    const int16_t h = ZRINIT();
    const int16_t k = ZRCRDATA(kData, sizeof(Record), 0, nullptr, h);
    if (h < 0 || k < 0) fail("create data file", k);
    _zrcrind ids = index_on('l', 0, 0), names = index_on('s', 8, 4);
    int16_t s = ZRCRIND(k, kIds, 1, &ids, h);
    if (s < 0) fail("create id index", s);
    if ((s = ZRCRIND(k, kNames, 1, &names, h)) < 0) fail("create name index", s);
    if ((s = ZRCLOSED(k, h)) != 0) fail("close", s);
    ZRFREE(h);
    ZRREMWIN(h);
}

void pause_briefly(std::mt19937& rng) {
    std::uniform_int_distribution<int> us(100, 500);
    usleep(static_cast<useconds_t>(us(rng)));
}

struct Result {
    int64_t attempts = 0, refusals = 0;
    int32_t status = 0;
};

constexpr int kMaxAttempts = 100000; // of one add

// One program: opens the files, waits for the start, adds its share.
Result writer(int w, int programs, int adds, bool multi, int go_fd) {
    std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(w));
    Result res;
    const int16_t h = ZRINIT();
    if (h < 0 || (multi && ZRMUSER('y', h) != 0)) return {0, 0, -1};
    int16_t k = ZR_OPEN_LOCKED;
    for (int i = 0; i < kMaxAttempts && k == ZR_OPEN_LOCKED; ++i) {
        if (i) pause_briefly(rng);
        k = ZROPEND(kData, h);
    }
    if (k < 0) return {0, 0, k};
    for (const char* name : {kIds, kNames}) {
        int16_t l = ZR_LOCKED;
        for (int i = 0; i < kMaxAttempts && l == ZR_LOCKED; ++i) {
            if (i) pause_briefly(rng);
            char ret[1] = {'y'};
            l = ZROPENI(k, name, ret, h);
        }
        if (l < 0) return {0, 0, l};
    }
    char c;
    if (go_fd >= 0 && read(go_fd, &c, 1) != 0) return {0, 0, -2}; // the start is the end of the pipe
    for (int seq = 0; seq < adds; ++seq) {
        const Record r = make_record(static_cast<uint32_t>(seq * programs + w), w, seq);
        int16_t s = ZR_LOCKED;
        for (int i = 0; i < kMaxAttempts && s == ZR_LOCKED; ++i) {
            ++res.attempts;
            s = ZRADD(k, &r, sizeof r, 'n', h);
            if (s == ZR_LOCKED) {
                ++res.refusals;
                pause_briefly(rng);
            }
        }
        if (s != 0) {
            res.status = s;
            break;
        }
    }
    const int16_t s = ZRCLOSED(k, h);
    if (res.status == 0 && s != 0) res.status = s;
    return res;
}

struct Run {
    double seconds = 0;
    int64_t attempts = 0, refusals = 0;
};

Run run(int programs, int total, bool multi) {
    create_files();
    const int each = total / programs;
    int go[2], results[2];
    if (pipe(go) != 0 || pipe(results) != 0) fail("pipe", 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < programs; ++w) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) fail("fork", 0);
        if (pid == 0) {
            close(go[1]);
            close(results[0]);
            if (peer_mntns && w % 2 == 1 && !enter_peer(peer_mntns)) _exit(1);
            const Result r = writer(w, programs, each, multi, go[0]);
            // One small write: whole even when several programs finish at once.
            const bool sent = write(results[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
            _exit(sent && r.status == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    // Give every program the time to open its files; the adds begin together
    // when the start pipe closes.
    usleep(200000);
    const auto t0 = std::chrono::steady_clock::now();
    close(go[1]);
    Run out;
    bool ok = true;
    for (int w = 0; w < programs; ++w) {
        Result r;
        if (read(results[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
            ok = false;
            break;
        }
        if (r.status != 0) {
            std::fprintf(stderr, "a program failed with %d\n", r.status);
            ok = false;
        }
        out.attempts += r.attempts;
        out.refusals += r.refusals;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(results[0]);
    for (pid_t pid : pids) {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ok = false;
    }
    if (!ok) fail("run", programs);

    // Every record is there.
    const int16_t h = ZRINIT();
    const int16_t k = ZROPEND(kData, h);
    int32_t numrec = -1;
    if (k < 0 || ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h) != 0 || numrec != each * programs)
        fail("record count", numrec);
    ZRCLOSED(k, h);
    ZRFREE(h);
    ZRREMWIN(h);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int total = 20000;
    std::vector<int> programs = {1, 2, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--dir" && has_value) {
            if (chdir(argv[++i]) != 0) fail("--dir: no such directory", 0);
        } else if (a == "--peer-mntns" && has_value) {
            peer_mntns = argv[++i];
        } else if (a == "--programs" && has_value) {
            programs.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1 || n > 64) fail("--programs: a list of counts 1 to 64", 0);
                programs.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
                if (*end && *end != ',') fail("--programs: a list of counts 1 to 64", 0);
            }
        } else if (a[0] != '-') {
            total = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: bench_concurrent [--dir DIR] [--peer-mntns PATH] [--programs N,N,...] [adds per run]\n");
            return 2;
        }
    }
    if (total < 8) fail("adds per run", total);
    std::printf("%d adds per run, 32-byte records, two index files, distinct keys\n", total);
    if (peer_mntns) std::printf("programs split between two machines: every second one on the other\n");
    std::printf("\n");
    std::printf("%-24s %12s %12s %10s %10s\n", "programs", "adds/s", "attempts", "refused", "share");
    auto row = [&](const char* label, int programs, bool multi) {
        const Run r = run(programs, total, multi);
        const int adds = total / programs * programs;
        std::printf("%-24s %12.0f %12lld %10lld %9.1f%%\n", label, adds / r.seconds, static_cast<long long>(r.attempts),
                    static_cast<long long>(r.refusals), r.attempts ? 100.0 * r.refusals / r.attempts : 0.0);
        std::fflush(stdout);
    };
    row("1 (single-user)", 1, false);
    for (int p : programs) {
        char label[48];
        if (peer_mntns)
            std::snprintf(label, sizeof label, "%d+%d (multi-user)", (p + 1) / 2, p / 2);
        else
            std::snprintf(label, sizeof label, "%d (multi-user)", p);
        row(label, p, true);
    }
    for (const char* f : {kData, kIds, kNames}) unlink(f);
    return 0;
}
