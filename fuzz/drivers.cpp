// The drivers of the fuzz targets. Each run takes a client of its own and gives
// it back, so nothing carries over to the next input; the choices a run makes
// (settings, record numbers, which writes) come from the input's last bytes, so
// a kept input replays the same calls.
#include "drivers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "os/os.h"
#include "os/test_hooks.h"
#include "zr.h"

namespace zrfuzz {
namespace {

// The calls of the run in hand and their results, when the caller asked for them.
Trace* trace_now = nullptr;

int16_t note(const char* call, int16_t status) {
    if (trace_now) trace_now->push_back({call, status});
    return status;
}

// Whether the run's client is in multi-user mode.
bool shared_now = false;

// Every public call of a run goes through ZC, so that a test can see what it returned.
#define ZC(fn, ...) note(#fn, fn(__VA_ARGS__))
#define ZC0(fn) note(#fn, fn())

// Sets the trace for the length of one run.
struct Tracing {
    explicit Tracing(Trace* t) {
        trace_now = t;
        if (t) t->clear();
    }
    ~Tracing() { trace_now = nullptr; }
};

constexpr int32_t kMaxRecord = 65000;   // the longest record a data file can hold
constexpr int32_t kIndexHead = 1062;    // nodes of an index file begin here
constexpr int kMaxIndexes = 8;

// ---- the run's choices ----

class Choices {
public:
    // Seeded from the last bytes of the input only, so that a change elsewhere
    // (the minimizer cutting out a piece, say) keeps the run's course.
    Choices(const uint8_t* in, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = n > 8 ? n - 8 : 0; i < n; ++i) h = (h ^ in[i]) * 1099511628211ull;
        state_ = h;
    }
    uint32_t next() {
        // splitmix64
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    bool yes(uint32_t one_in) { return next() % one_in == 0; }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint64_t state_;
};

// ---- files ----

bool write_file(const std::string& path, const uint8_t* p, size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    return done == n;
}

// The length of a file as the library has it: what the process gathered for
// it is written out first.
int64_t file_size(const std::string& path) {
    zr::os::os_settle_files();
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The lowest descriptor free now: a descriptor the library leaves open moves it.
int lowest_free_fd() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// A buffer of exactly `n` bytes on the heap, so that the sanitizer sees a
// transfer past what the caller handed over.
struct Buffer {
    explicit Buffer(size_t n) : size(n ? n : 1), p(new uint8_t[size]()) {}
    uint8_t* get() const { return p.get(); }
    size_t size;
    std::unique_ptr<uint8_t[]> p;
};

// Fills `out` from the input, starting at `at` and wrapping around.
void fill_from(const uint8_t* in, size_t n, size_t at, uint8_t* out, size_t len) {
    for (size_t i = 0; i < len; ++i) out[i] = n ? in[(at + i) % n] : static_cast<uint8_t>(i);
}

// ---- a client for one run ----

class Client {
public:
    explicit Client(Choices& c) : h_(ZC0(ZRINIT)) {
        if (h_ < 0) return;
        if (c.yes(4)) shared_now = multi_ = ZC(ZRMUSER, 'y', h_) == 0;
        if (c.yes(4)) ZC(ZRAUTOUP, 'y', h_);
        if (c.yes(3)) ZRDELOW('y', h_);
        if (c.yes(4)) ZC(ZRSPDOUB, static_cast<int16_t>(c.below(12)), h_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        if (h_ < 0) return;
        single_user();
        ZRFREE(h_);
        ZRREMWIN(h_);
    }
    int16_t h() const { return h_; }
    // Back to single-user mode, with every file closed.
    void single_user() {
        if (multi_) ZC(ZRMUSER, 'n', h_);
        multi_ = shared_now = false;
    }

private:
    int16_t h_;
    bool multi_ = false;
};

// ---- record-order reads and writes of an open data file ----

struct DataInfo {
    int32_t numrec = 0, delrec = 0, size = 0, currec = 0, fields = 0;
};

bool stat_data(int16_t k, int16_t h, DataInfo* d) {
    return ZC(ZRSTATD, k, &d->numrec, &d->delrec, &d->size, &d->currec, &d->fields, h) == 0;
}

// The longest record the caller must be ready for.
size_t record_buffer_size(const DataInfo& d) { return d.size > 0 ? static_cast<size_t>(d.size) : kMaxRecord; }

// What a forward walk of a data file met.
struct Walked {
    int64_t read = 0, deleted = 0;
    bool whole = false; // it read every record the file counts
};

// Walks the file from the first record forward and, for fixed lengths, from the
// last backward. A walk that reads more records than the file counts is a
// fault; with `exact` (counters the library has just made itself: a purge, a
// rebuild, an import) so is one that ends early or meets other deletions.

std::string walk_data(int16_t k, int16_t h, const DataInfo& d, uint8_t* rec, bool exact = false,
                      Walked* walked = nullptr) {
    int16_t del = 0, s = 0;
    int32_t cur = 0;
    uint16_t len = 0;
    int64_t steps = 0, deleted = 0;
    for (s = ZC(ZRGETFD, k, rec, &del, h); s == 0; s = ZC(ZRGETND, k, rec, &del, h)) {
        deleted += del;
        ZC(ZRRECD, k, &cur, &del, &len, h);
        if (++steps > d.numrec)
            return "a forward walk of the data file reads more records than it counts (" +
                   std::to_string(d.numrec) + ")";
    }
    if (walked) *walked = {steps, deleted, steps == d.numrec && s == (d.numrec ? ZR_LAST_RECORD : ZR_EMPTY_FIRST)};
    if (exact && (steps != d.numrec || deleted != d.delrec || s != (d.numrec ? ZR_LAST_RECORD : ZR_EMPTY_FIRST)))
        return "the counters do not match the records: " + std::to_string(d.numrec) + " records, " +
               std::to_string(d.delrec) + " deleted; the walk read " + std::to_string(steps) + ", " +
               std::to_string(deleted) + " deleted, and ended with " + std::to_string(s);
    ZC(ZRGETCD, k, rec, &del, h);
    steps = 0;
    for (s = ZC(ZRGETLD, k, rec, &del, h); s == 0; s = ZC(ZRGETPD, k, rec, &del, h)) {
        if (++steps > d.numrec)
            return "a backward walk of the data file reads more records than it counts (" +
                   std::to_string(d.numrec) + ")";
    }
    ZC(ZRRECD, k, &cur, &del, &len, h);
    return {};
}

// A record number near the interesting ones: the ends, beyond them, anywhere.
int32_t pick_record(Choices& c, int32_t numrec) {
    switch (c.below(6)) {
    case 0: return 1;
    case 1: return numrec;
    case 2: return numrec + 1;
    case 3: return static_cast<int32_t>(c.below(3)) - 1;
    default: return numrec > 0 ? static_cast<int32_t>(c.below(static_cast<uint32_t>(numrec))) + 1 : 1;
    }
}

// The length of a record to add or write: the file's own for fixed lengths
// (sometimes given as 0, sometimes wrong), any for variable ones.
int32_t pick_length(Choices& c, const DataInfo& d) {
    if (d.size > 0) {
        switch (c.below(8)) {
        case 0: return 0;
        case 1: return d.size + 1;
        default: return d.size;
        }
    }
    switch (c.below(8)) {
    case 0: return 0;
    case 1: return kMaxRecord;
    case 2: return static_cast<int32_t>(c.below(kMaxRecord)) + 1;
    default: return static_cast<int32_t>(c.below(64)) + 1;
    }
}

// Adds, deletes, undeletes and updates through record numbers and the current record.
void write_data(int16_t k, int16_t h, Choices& c, const DataInfo& d, const uint8_t* in, size_t n) {
    Buffer rec(std::max<size_t>(kMaxRecord, record_buffer_size(d) + 1)), dum(record_buffer_size(d));
    int16_t del = 0;
    const int rounds = 1 + static_cast<int>(c.below(3));
    for (int i = 0; i < rounds; ++i) {
        const int32_t len = pick_length(c, d);
        fill_from(in, n, c.below(static_cast<uint32_t>(n + 1)), rec.get(), static_cast<size_t>(std::max(len, 1)));
        switch (c.below(8)) {
        case 0: ZC(ZRDELD, k, pick_record(c, d.numrec), h); break;
        case 1: ZC(ZRUNDELD, k, pick_record(c, d.numrec), h); break;
        case 2: ZC(ZRDELCD, k, h); break;
        case 3: ZC(ZRUDELCD, k, h); break;
        case 4:
            ZC(ZRUPD, k, pick_record(c, d.numrec), rec.get(), len, &del, dum.get(), static_cast<int16_t>(c.below(3)),
               h);
            break;
        case 5: ZC(ZRUPCD, k, rec.get(), len, &del, dum.get(), static_cast<int16_t>(c.below(3)), h); break;
        default: ZC(ZRADD, k, rec.get(), len, c.yes(2) ? 'y' : 'n', h); break;
        }
    }
}

// ---- index walks and lookups ----

struct IndexInfo {
    uint16_t order = 0, nodesize = 0;
    _zrkeys key{};
    uint32_t keylen = 0; // the packed segments of a key
};

// The packed key segments of a record, zeros past the bytes the buffer holds.
std::vector<uint8_t> key_of(const IndexInfo& x, const uint8_t* rec, size_t reclen) {
    std::vector<uint8_t> key;
    key.reserve(x.keylen);
    for (int a = 0; a < x.key.numkey && a < 20; ++a) {
        for (uint32_t b = 0; b < x.key.keysize[a]; ++b) {
            const size_t at = size_t{x.key.offset[a]} + b;
            key.push_back(at < reclen ? rec[at] : 0);
        }
    }
    return key;
}

// The most keys a walk may meet before it must end: every key lies in a leaf
// slot of a node of the file, and a walk leaves each leaf once. In multi-user
// mode a walk may meet a leaf again for every key another program adds to it,
// so the library lets it leave leaves once for every key the file can hold.
int64_t walk_bound(const IndexInfo& x, const std::string& idx) {
    const int64_t len = file_size(idx);
    if (x.nodesize == 0 || len < kIndexHead) return 1 << 20;
    const int64_t order = int64_t{x.order} * 2, nodes = (len - kIndexHead) / x.nodesize;
    const int64_t leaves = shared_now ? nodes * (order + 1) + 1 : nodes + 1;
    return leaves * order + 2;
}

// How far a walk goes each way: to the end, or only its first keys.
enum class Reach { whole, start };
struct Ways {
    Reach forward = Reach::whole, backward = Reach::whole;
};
// The keys a walk that stays near its start meets: its first leaves.
constexpr int64_t kStartSteps = 48;

// How far the walks of a run go; each step of a long walk is most of a run's
// time. The first walk of every index, over the input's own files, goes both
// ways to the end in single-user mode. In multi-user mode, where each step
// locks the files and reads the descriptors and the root again, it stays near
// its starts, but in one run in four one index is walked one way to the end
// (the input says which, and which way). The walks after the writes and a purge
// stay near their starts: every index is walked both ways to the end, in
// single-user mode, when the files are opened again at the end of the run
// (reopen_index), unless the run was in single-user mode and wrote nothing,
// when that would only repeat the first walk.
constexpr Ways kNearStarts = {Reach::start, Reach::start};

// The first walks of a run's indexes, `count` of them.
std::vector<Ways> first_ways(Choices& c, size_t count) {
    if (!shared_now) return std::vector<Ways>(count);
    std::vector<Ways> out(count, kNearStarts);
    if (count > 0 && c.yes(4)) {
        Ways& one = out[c.below(static_cast<uint32_t>(count))];
        (c.yes(2) ? one.forward : one.backward) = Reach::whole;
    }
    return out;
}

// Walks one index first to last and last to first, as far as `ways` says;
// keeps some keys met on the way.
std::string walk_index(int16_t k, int16_t l, int16_t nl, int16_t h, const IndexInfo& x, const std::string& idx,
                       Buffer& rec, std::vector<std::vector<uint8_t>>* keys, Ways ways = {}) {
    const int64_t bound = walk_bound(x, idx);
    int16_t del = 0;
    for (int dir = 0; dir < 2; ++dir) {
        const int64_t most = (dir == 0 ? ways.forward : ways.backward) == Reach::whole ? bound : kStartSteps;
        int64_t steps = 0;
        int16_t s = dir == 0 ? ZC(ZRGETFI, k, l, nl, rec.get(), &del, h) : ZC(ZRGETLI, k, l, nl, rec.get(), &del, h);
        while (s == 0) {
            if (++steps > most) {
                if (most == bound) return "a walk of an index meets more keys than the file can hold";
                break;
            }
            if (keys && (steps == 1 || (steps & (steps - 1)) == 0) && keys->size() < 6)
                keys->push_back(key_of(x, rec.get(), rec.size));
            s = dir == 0 ? ZC(ZRGETNI, k, l, nl, rec.get(), &del, h) : ZC(ZRGETPI, k, l, nl, rec.get(), &del, h);
        }
    }
    return {};
}

// The indexes of an open index file, as ZRSTATI describes them.
std::vector<IndexInfo> stat_indexes(int16_t k, int16_t l, int16_t h) {
    std::vector<IndexInfo> xs;
    for (int16_t nl = 0; nl < kMaxIndexes; ++nl) {
        IndexInfo x;
        char ret = 0;
        if (ZC(ZRSTATI, k, l, nl, &x.order, &x.nodesize, &ret, &x.key, h) != 0) break;
        for (int a = 0; a < x.key.numkey && a < 20; ++a) x.keylen += x.key.keysize[a];
        xs.push_back(x);
    }
    return xs;
}

// A new index file filled from the records as they stand, walked, and closed.
std::string index_over_data(int16_t k, int16_t h, Choices& c, const DataInfo& d, const std::string& dir) {
    static const char kTypes[] = "scihUHlLfd";
    const std::string idx = dir + "/n.idx";
    _zrcrind cr[2] = {};
    const auto ni = static_cast<uint16_t>(1 + c.below(2));
    const uint32_t span = d.size > 0 ? static_cast<uint32_t>(d.size) : 48;
    for (uint16_t i = 0; i < ni; ++i) {
        _zrcrind& x = cr[i];
        const uint16_t orders[] = {0, 2, 3, 2};
        x.order = orders[c.below(4)];
        x.ret = c.yes(4) ? 'n' : 'y';
        x.key.numkey = static_cast<int16_t>(1 + c.below(3));
        for (int a = 0; a < x.key.numkey; ++a) {
            x.key.keytype[a] = kTypes[c.below(10)];
            x.key.keysize[a] = static_cast<uint16_t>(1 + c.below(12));
            x.key.offset[a] = static_cast<uint16_t>(c.below(span));
        }
    }
    Buffer rec(record_buffer_size(d));
    const int16_t l = ZC(ZRCRINDD, k, idx.c_str(), ni, cr, rec.get(), h);
    std::string fault;
    if (l >= 0) {
        const std::vector<IndexInfo> xs = stat_indexes(k, l, h);
        for (size_t nl = 0; nl < xs.size() && fault.empty(); ++nl)
            fault = walk_index(k, l, static_cast<int16_t>(nl), h, xs[nl], idx, rec, nullptr);
        ZC(ZRCLOSEI, k, l, h);
    }
    ::unlink(idx.c_str());
    return fault;
}

// Every read of an open data file, then perhaps writes, a purge and a walk again.
// `counted`: the counters were just counted from the records (ZRRBDBH).
std::string exercise_data(int16_t k, int16_t h, Choices& c, const std::string& dir, const uint8_t* in, size_t n,
                          bool counted) {
    DataInfo d;
    if (!stat_data(k, h, &d)) return {};
    if (d.fields > 0) {
        std::unique_ptr<_zr_field[]> fd(new _zr_field[static_cast<size_t>(d.fields)]);
        ZC(ZRFIELDS, k, fd.get(), h);
    } else {
        ZC(ZRFIELDS, k, nullptr, h);
    }
    Buffer rec(record_buffer_size(d));
    if (std::string e = walk_data(k, h, d, rec.get(), counted); !e.empty())
        return counted ? "after a header rebuild, " + e : e;
    int16_t del = 0;
    for (int i = 0; i < 4; ++i) {
        ZC(ZRGETD, k, pick_record(c, d.numrec), rec.get(), &del, h);
        if (c.yes(2)) ZC(ZRGETND, k, rec.get(), &del, h);
        else ZC(ZRGETPD, k, rec.get(), &del, h);
    }
    if (c.yes(3)) {
        if (std::string e = index_over_data(k, h, c, d, dir); !e.empty()) return e;
    }
    if (c.yes(4)) {
        // Out to dBase III through the mapping the field table gives.
        const std::string dbf = dir + "/f.dbf";
        Buffer any(record_buffer_size(d));
        ZC(ZREXPDB3, k, dbf.c_str(), nullptr, 0, any.get(), h);
        ::unlink(dbf.c_str());
    }
    if (c.yes(2)) {
        write_data(k, h, c, d, in, n);
        if (!stat_data(k, h, &d)) return {};
        Buffer again(record_buffer_size(d));
        if (std::string e = walk_data(k, h, d, again.get()); !e.empty()) return e;
    }
    if (c.yes(4)) {
        // What the records are before: a purge keeps exactly the live ones.
        Buffer any(record_buffer_size(d));
        Walked before;
        if (std::string e = walk_data(k, h, d, any.get(), false, &before); !e.empty()) return e;
        int32_t purged = 0;
        if (ZC(ZRPURGE, k, any.get(), &purged, h) == 0 && stat_data(k, h, &d)) {
            if (before.whole && (d.numrec != before.read - before.deleted || purged != before.deleted))
                return "a purge of " + std::to_string(before.read) + " records, " + std::to_string(before.deleted) +
                       " of them deleted, left " + std::to_string(d.numrec) + " and reports " +
                       std::to_string(purged) + " removed";
            Buffer after(record_buffer_size(d));
            if (std::string e = walk_data(k, h, d, after.get(), true); !e.empty()) return "after a purge, " + e;
        }
    }
    return {};
}

// Lookups by whole and partial keys, each followed by a step of the cursor,
// and the ties between the data and index cursors.
void look_up(int16_t k, int16_t l, int16_t nl, int16_t h, Choices& c, const IndexInfo& x, Buffer& rec,
             const std::vector<uint8_t>& key) {
    int16_t del = 0;
    // The caller's key buffer holds exactly the packed segments.
    Buffer whole(x.keylen);
    std::memcpy(whole.get(), key.data(), std::min<size_t>(key.size(), x.keylen));
    if (ZC(ZRGETI, k, l, nl, whole.get(), rec.get(), &del, h) == 0) {
        if (c.yes(2)) ZC(ZRGETNI, k, l, nl, rec.get(), &del, h);
        else ZC(ZRGETPI, k, l, nl, rec.get(), &del, h);
    }
    ZC(ZRGETCI, k, l, nl, rec.get(), &del, h);

    // A partial key: the leading segments, the last of them perhaps cut short.
    const auto segments = static_cast<uint32_t>(std::max<int16_t>(x.key.numkey, 1));
    const int16_t numkeys = static_cast<int16_t>(1 + c.below(segments));
    uint32_t lead = 0;
    for (int a = 0; a + 1 < numkeys && a < 20; ++a) lead += x.key.keysize[a];
    const uint16_t last = x.key.keysize[std::min(numkeys - 1, 19)];
    uint16_t lklen = last;
    if (x.key.keytype[std::min(numkeys - 1, 19)] == 's') {
        lklen = static_cast<uint16_t>(1 + c.below(std::max<uint16_t>(last, 1)));
        if (c.yes(16)) lklen = static_cast<uint16_t>(c.below(600)); // refused lengths too
    }
    Buffer partial(lead + std::max<uint32_t>(lklen, last));
    std::memcpy(partial.get(), key.data(), std::min<size_t>(key.size(), partial.size));
    if (ZC(ZRGETIP, k, l, nl, partial.get(), numkeys, lklen, rec.get(), &del, h) == 0)
        ZC(ZRGETNI, k, l, nl, rec.get(), &del, h);
    if (ZC(ZRGETIPP, k, l, nl, partial.get(), numkeys, lklen, rec.get(), &del, h) >= 0)
        ZC(ZRGETPI, k, l, nl, rec.get(), &del, h);

    int32_t r = 0;
    if (ZC(ZRSETD2I, k, l, nl, &r, h) == 0) {
        ZC(ZRGETCD, k, rec.get(), &del, h);
        ZC(ZRGETND, k, rec.get(), &del, h);
    }
    Buffer image(x.keylen + 4);
    ZC(ZRSETI2D, k, l, nl, rec.get(), image.get(), &r, h);
    ZC(ZRGETCI, k, l, nl, rec.get(), &del, h);
}

// Adds, deletes and undeletes through an index and its cursor, and updates.
void write_index(int16_t k, int16_t l, int16_t h, Choices& c, const DataInfo& d, const std::vector<IndexInfo>& xs,
                 const std::vector<std::vector<std::vector<uint8_t>>>& keys, const uint8_t* in, size_t n) {
    Buffer rec(std::max<size_t>(kMaxRecord, record_buffer_size(d) + 1)), dum(record_buffer_size(d));
    int16_t del = 0;
    const int rounds = 1 + static_cast<int>(c.below(4));
    for (int i = 0; i < rounds; ++i) {
        const int16_t nl = static_cast<int16_t>(c.below(static_cast<uint32_t>(xs.size())));
        const IndexInfo& x = xs[static_cast<size_t>(nl)];
        Buffer key(x.keylen);
        const auto& met = keys[static_cast<size_t>(nl)];
        if (!met.empty() && c.yes(4) == false) {
            const auto& m = met[c.below(static_cast<uint32_t>(met.size()))];
            std::memcpy(key.get(), m.data(), std::min<size_t>(m.size(), x.keylen));
        } else {
            fill_from(in, n, c.below(static_cast<uint32_t>(n + 1)), key.get(), x.keylen);
        }
        const int32_t len = pick_length(c, d);
        fill_from(in, n, c.below(static_cast<uint32_t>(n + 1)), rec.get(), static_cast<size_t>(std::max(len, 1)));
        switch (c.below(10)) {
        case 0: ZC(ZRDELI, k, l, nl, key.get(), h); break;
        case 1: ZC(ZRUNDELI, k, l, nl, key.get(), h); break;
        case 2: ZC(ZRDELCI, k, l, nl, h); break;
        case 3: ZC(ZRUDELCI, k, l, nl, h); break;
        case 4:
            ZC(ZRUPI, k, l, nl, key.get(), rec.get(), len, &del, dum.get(), static_cast<int16_t>(c.below(3)), h);
            break;
        case 5: ZC(ZRUPCI, k, l, nl, rec.get(), len, &del, dum.get(), static_cast<int16_t>(c.below(3)), h); break;
        default: ZC(ZRADD, k, rec.get(), len, c.yes(3) ? 'n' : 'y', h); break;
        }
    }
}

// `wrote`: whether the run wrote through the files (or tried to).
std::string exercise_index(int16_t k, int16_t l, int16_t h, Choices& c, const std::string& idx, const uint8_t* in,
                           size_t n, bool* wrote) {
    DataInfo d;
    if (!stat_data(k, h, &d)) return {};
    const std::vector<IndexInfo> xs = stat_indexes(k, l, h);
    if (xs.empty()) return {};
    Buffer rec(record_buffer_size(d));
    std::vector<std::vector<std::vector<uint8_t>>> keys(xs.size());
    const std::vector<Ways> first = first_ways(c, xs.size());
    for (size_t nl = 0; nl < xs.size(); ++nl) {
        const auto inl = static_cast<int16_t>(nl);
        if (std::string e = walk_index(k, l, inl, h, xs[nl], idx, rec, &keys[nl], first[nl]); !e.empty()) return e;
        // A key from the input's own bytes, besides the keys met.
        std::vector<uint8_t> raw(xs[nl].keylen);
        fill_from(in, n, c.below(static_cast<uint32_t>(n + 1)), raw.data(), raw.size());
        look_up(k, l, inl, h, c, xs[nl], rec, raw);
        for (size_t i = c.below(2); i < keys[nl].size(); i += 2 + c.below(3))
            look_up(k, l, inl, h, c, xs[nl], rec, keys[nl][i]);
    }
    if (c.yes(3) == false) {
        *wrote = true;
        write_index(k, l, h, c, d, xs, keys, in, n);
        if (!stat_data(k, h, &d)) return {};
        Buffer again(record_buffer_size(d));
        for (size_t nl = 0; nl < xs.size(); ++nl)
            if (std::string e =
                    walk_index(k, l, static_cast<int16_t>(nl), h, xs[nl], idx, again, nullptr, kNearStarts);
                !e.empty())
                return e;
    }
    if (c.yes(5)) {
        *wrote = true;
        Buffer any(record_buffer_size(d));
        int32_t purged = 0;
        if (ZC(ZRPURGE, k, any.get(), &purged, h) == 0 && stat_data(k, h, &d)) {
            Buffer after(record_buffer_size(d));
            if (std::string e = walk_index(k, l, 0, h, xs[0], idx, after, nullptr, kNearStarts); !e.empty())
                return e;
        }
    }
    return {};
}

// The files the library wrote to, opened again: the counters and descriptors
// it wrote back must be ones a data file and an index can have, and every
// index must still walk to its end.
// `ways`: how far each index is walked.
std::string reopen_index(int16_t h, const std::string& dat, const std::string& idx, Ways ways) {
    const int16_t k = ZC(ZROPEND, dat.c_str(), h);
    if (k == ZR_READ_HEADER) return "the library left counters no data file can have";
    if (k < 0) return {};
    std::string fault;
    char ret[kMaxIndexes + 1] = "yyyyyyyy";
    const int16_t l = ZC(ZROPENI, k, idx.c_str(), ret, h);
    if (l == ZR_READ_INDEX_HEADER) fault = "the library left index descriptors no index can have";
    DataInfo d;
    if (l >= 0 && stat_data(k, h, &d)) {
        Buffer rec(record_buffer_size(d));
        const std::vector<IndexInfo> xs = stat_indexes(k, l, h);
        for (size_t nl = 0; nl < xs.size() && fault.empty(); ++nl)
            fault = walk_index(k, l, static_cast<int16_t>(nl), h, xs[nl], idx, rec, nullptr, ways);
    }
    ZC(ZRCLOSED, k, h);
    return fault;
}

// What every run checks at its end.
std::string finish(int fd_before, std::string fault) {
    if (!fault.empty()) return fault;
    if (lowest_free_fd() != fd_before) return "a file descriptor was left open";
    return {};
}

} // namespace

std::vector<uint8_t> pack_index_input(const std::vector<uint8_t>& data, const std::vector<uint8_t>& index) {
    std::vector<uint8_t> out(4);
    const auto n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

std::string make_temp_dir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : (exists("/dev/shm") ? "/dev/shm" : "/tmp");
    std::string tmpl = root + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

std::string run_data_file(const uint8_t* in, size_t n, const std::string& dir, Trace* trace) {
    Tracing tracing(trace);
    const std::string path = dir + "/f.dat";
    if (!write_file(path, in, n)) return {};
    const int fd_before = lowest_free_fd();
    Choices c(in, n);
    std::string fault;
    {
        Client client(c);
        const int16_t h = client.h();
        if (h < 0) return "no client handle";
        int16_t k;
        const bool rebuild = c.yes(5);
        if (rebuild) {
            // Counters not trusted: counted again from the records.
            Buffer rec(kMaxRecord);
            k = ZC(ZRRBDBH, path.c_str(), rec.get(), h);
        } else {
            k = ZC(ZROPEND, path.c_str(), h);
        }
        if (k >= 0) {
            fault = exercise_data(k, h, c, dir, in, n, rebuild);
            // Whatever the records hold, the counters the library wrote back
            // must be ones a data file can have.
            if (ZC(ZRCLOSED, k, h) == 0 && fault.empty()) {
                const int16_t k2 = ZC(ZROPEND, path.c_str(), h);
                if (k2 == ZR_READ_HEADER) fault = "the library left counters no data file can have";
                if (k2 >= 0) ZC(ZRCLOSED, k2, h);
            }
        }
    }
    ::unlink(path.c_str());
    return finish(fd_before, fault);
}

std::string run_index_file(const uint8_t* in, size_t n, const std::string& dir, Trace* trace) {
    Tracing tracing(trace);
    const std::string dat = dir + "/f.dat", idx = dir + "/f.idx";
    size_t dlen = 0;
    if (n >= 4)
        dlen = std::min<size_t>(uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24,
                                n - 4);
    const uint8_t* dbytes = n >= 4 ? in + 4 : in;
    const size_t ilen = n >= 4 ? n - 4 - dlen : 0;
    if (!write_file(dat, dbytes, dlen) || !write_file(idx, dbytes + dlen, ilen)) {
        ::unlink(dat.c_str());
        ::unlink(idx.c_str());
        return {};
    }
    const int fd_before = lowest_free_fd();
    Choices c(in, n);
    std::string fault;
    {
        Client client(c);
        const int16_t h = client.h();
        if (h < 0) return "no client handle";
        const int16_t k = ZC(ZROPEND, dat.c_str(), h);
        if (k >= 0) {
            char ret[kMaxIndexes + 1] = "yyyyyyyy";
            for (char& r : ret) {
                if (!r) break;
                if (c.yes(6)) r = 'n';
                else if (c.yes(6)) r = 'Y';
            }
            const int16_t l = ZC(ZROPENI, k, idx.c_str(), ret, h);
            bool wrote = false;
            if (l >= 0) fault = exercise_index(k, l, h, c, idx, in, n, &wrote);
            if (ZC(ZRCLOSED, k, h) == 0 && l >= 0 && fault.empty()) {
                // What the run left is judged in single-user mode: the bytes
                // are the same in either mode, and a walk there may meet each
                // leaf only once (a multi-user walk, which checks the files
                // again at every step, has had its turn above).
                const bool whole = shared_now || wrote;
                client.single_user();
                fault = reopen_index(h, dat, idx, whole ? Ways{} : kNearStarts);
            }
        }
    }
    ::unlink(dat.c_str());
    ::unlink(idx.c_str());
    return finish(fd_before, fault);
}

std::string run_dbase_import(const uint8_t* in, size_t n, const std::string& dir, Trace* trace) {
    Tracing tracing(trace);
    const std::string dbf = dir + "/f.dbf", dat = dir + "/f.dat", out = dir + "/g.dbf";
    if (!write_file(dbf, in, n)) return {};
    const int fd_before = lowest_free_fd();
    Choices c(in, n);
    std::string fault;
    {
        Client client(c);
        const int16_t h = client.h();
        if (h < 0) return "no client handle";
        int32_t numrec = 0, fixsize = 0;
        const int16_t k = ZC(ZRIMPDB3, dat.c_str(), dbf.c_str(), &numrec, &fixsize, h);
        if (k < 0) {
            if (exists(dat)) fault = "a failed import left its data file behind";
        } else {
            DataInfo d;
            if (stat_data(k, h, &d)) {
                if (d.numrec != numrec || d.size != fixsize)
                    fault = "the import reports other counters than the file has";
                Buffer rec(record_buffer_size(d));
                if (fault.empty()) fault = walk_data(k, h, d, rec.get(), true);
                if (fault.empty() && c.yes(2) && d.size > 0) {
                    // Back out again as one text column.
                    _zrdb3fd col{};
                    col.db3name[0] = 'A';
                    col.db3type = 'C';
                    col.db3len = static_cast<uint8_t>(std::min<int32_t>(d.size, 254));
                    col.zrtype = 's';
                    ZC(ZREXPDB3, k, out.c_str(), &col, 1, rec.get(), h);
                }
            }
            ZC(ZRCLOSED, k, h);
            const int16_t k2 = ZC(ZROPEND, dat.c_str(), h);
            if (k2 >= 0) {
                if (fault.empty() && stat_data(k2, h, &d)) {
                    Buffer rec(record_buffer_size(d));
                    fault = walk_data(k2, h, d, rec.get(), true);
                }
                ZC(ZRCLOSED, k2, h);
            } else if (fault.empty()) {
                fault = "the imported data file cannot be opened again";
            }
        }
    }
    ::unlink(dbf.c_str());
    ::unlink(dat.c_str());
    ::unlink(out.c_str());
    return finish(fd_before, fault);
}

} // namespace zrfuzz
