// Writes the seed corpus of the fuzz targets: sound files made through the
// library. make_seeds DIR fills DIR/data_file, DIR/index_file and DIR/dbase_import.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers.h"
#include "zr.h"

namespace {

// Only check() raises this, and nothing stops at a failure: the remaining seeds are still made,
// and main turns a nonzero count into exit status 1.
int failures = 0;

void check(bool ok, const char* what, int status) {
    if (!ok) {
        std::fprintf(stderr, "make_seeds: %s failed (%d)\n", what, status);
        ++failures;
    }
}

// A file that can't be opened reads as an empty vector, just like an empty file, and isn't counted
// as a failure.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    check(out.good(), path.c_str(), 0);
}

// The record of most seeds: one field of every type.
#pragma pack(push, 1)
struct Row {
    char name[8];   // s
    int16_t i;      // i
    uint16_t u;     // U
    int32_t l;      // l
    float f;        // f
    double d;       // d
    char c;         // c
    uint32_t big;   // L
    int16_t h;      // h
    uint16_t hh;    // H
};
#pragma pack(pop)
// 8+2+2+4+4+8+1+4+2+2 = 37 only holds while the struct is packed; with padding, the offsets below
// (kS to kHH) would no longer match the fields.
static_assert(sizeof(Row) == 37);

struct Field {
    char type;
    const char* name;
    uint16_t length;
};
// Entries follow the field order of Row. create() copies exactly ten, so a new field also means
// changing its array, its loop bound and the count it passes.
const Field kRowFields[] = {{'s', "name", 8}, {'i', "i", 0}, {'U', "u", 0}, {'l', "l", 0}, {'f', "f", 0},
                            {'d', "d", 0},    {'c', "c", 0}, {'L', "big", 0}, {'h', "h", 0}, {'H', "hh", 0}};

// The values depend only on the arguments, so each run builds the same records. The key decides
// every field but h, which takes the insertion position n.
Row row(uint32_t n, uint32_t key) {
    Row r{};
    char text[16];
    // Seven digits and the terminator fill the eight bytes of name exactly: key 42 gives
    // "0000042". The leading zeros make text order agree with numeric order.
    std::snprintf(text, sizeof text, "%07u", key);
    std::memcpy(r.name, text, sizeof r.name);
    // The product is unsigned and wraps below zero before the cast: key 13 gives -19, key 14 gives
    // 18, so small keys already yield both signs.
    r.i = static_cast<int16_t>(key * 37 - 500);
    r.u = static_cast<uint16_t>(key * 101);
    r.l = static_cast<int32_t>(key * 7919u) - 100000;
    r.f = static_cast<float>(key) / 8.0f - 3.0f;
    r.d = static_cast<double>(key) * 1.25 - 40.0;
    r.c = static_cast<char>('a' + key % 26);
    // Key 1 already gives a value above the signed 32-bit range, so signed and unsigned comparison
    // of this field would order records differently.
    r.big = key * 2654435761u;
    r.h = static_cast<int16_t>(n);
    r.hh = static_cast<uint16_t>(key % 7);
    return r;
}

// Key order of the records: ascending, descending, scattered or with many equal keys.
enum class Order { up, down, scattered, equal };
// Maps insertion position n, counted from 0, to a key. For `down` the keys run from count to 1,
// not to 0.
uint32_t key_at(Order o, uint32_t n, uint32_t count) {
    switch (o) {
    case Order::up: return n;
    case Order::down: return count - n;
    // 7919 is prime and larger than the modulus for the counts used here, so no key repeats. With
    // count 60 the modulus is 73 and the keys start 0, 35, 70, 32.
    case Order::scattered: return (n * 7919u) % (count + 13);
    case Order::equal: return n % 5;
    }
    return n;
}

// Owns one library handle, used by every call, and moves each seed from the work directory to the
// output. The order per seed is create, add, close, take, put; the files are read back only once
// closed.
class Seeds {
public:
    Seeds(std::string work, std::string out) : work_(std::move(work)), out_(std::move(out)) {
        h_ = ZRINIT();
        check(h_ >= 0, "ZRINIT", h_);
    }
    ~Seeds() {
        ZRFREE(h_);
        ZRREMWIN(h_);
    }

    // A new data file: fixed rows (or variable-length cuts of them), perhaps a field table.
    int16_t create(const std::string& name, bool fixed, bool fields) {
        // Zeroed first, so members not set below stay zero. The table is filled in either case but
        // passed on only when `fields` is set.
        _zr_field fd[10] = {};
        for (int i = 0; i < 10; ++i) {
            fd[i].f_type = kRowFields[i].type;
            std::snprintf(fd[i].f_desc, sizeof fd[i].f_desc, "%s", kRowFields[i].name);
            fd[i].f_length = kRowFields[i].length;
        }
        // Variable-length files are asked for with a record length of -1. A negative result is
        // counted here and returned, and callers skip that seed.
        const int16_t k = ZRCRDATA(path(name).c_str(), fixed ? int32_t{sizeof(Row)} : -1, fields ? 10 : 0,
                                   fields ? fd : nullptr, h_);
        check(k >= 0, "ZRCRDATA", k);
        return k;
    }

    // Adds all records first, then deletes by record number, counting from 1. Row is passed whole
    // even for variable files; only the length given limits what is stored.
    void add(int16_t k, Order o, uint32_t count, bool fixed, uint32_t delete_every) {
        for (uint32_t n = 0; n < count; ++n) {
            const Row r = row(n, key_at(o, n, count));
            // Variable lengths: from a single byte to the whole row.
            const int32_t len = fixed ? 0 : static_cast<int32_t>(1 + (n * 11) % sizeof(Row));
            // Fixed files pass length 0. Otherwise n = 0 gives 1 byte and n = 10 gives 1 + 110 %
            // 37 = 37, the whole row; since 11 and 37 share no factor, 37 records in a row cover
            // every length once.
            const int16_t s = ZRADD(k, &r, len, 'y', h_);
            check(s == 0, "ZRADD", s);
        }
        // Zero means no deletions, and without this test a step of zero would loop forever. A step
        // of 4 over 24 records deletes 1, 5, 9, 13, 17 and 21; a step of 1 deletes them all.
        if (delete_every)
            for (uint32_t n = 1; n <= count; n += delete_every) {
                const int16_t s = ZRDELD(k, static_cast<int32_t>(n), h_);
                check(s == 0, "ZRDELD", s);
            }
    }

    void close(int16_t k) {
        const int16_t s = ZRCLOSED(k, h_);
        check(s == 0, "ZRCLOSED", s);
    }

    std::string path(const std::string& name) const { return work_ + "/" + name; }
    // Removes the file after reading it, which leaves the work directory empty for the rmdir in
    // main.
    std::vector<uint8_t> take(const std::string& name) {
        std::vector<uint8_t> b = read_file(path(name));
        ::unlink(path(name).c_str());
        return b;
    }
    // The target directory must exist already, since opening the stream doesn't create it; main
    // makes all three.
    void put(const char* target, const std::string& name, const std::vector<uint8_t>& b) {
        write_file(out_ + "/" + target + "/" + name, b);
    }
    int16_t h() const { return h_; }

private:
    std::string work_, out_;
    int16_t h_ = -1;
};

// One index: its segments as (type, size, offset) and the order given (0: the default).
struct Seg {
    char type;
    uint16_t size, offset;
};
struct IndexPlan {
    uint16_t order;
    std::vector<Seg> segs;
};

// Segments keep the order of the plan. The caller must keep their number within the key arrays;
// the longest plan here has ten.
_zrcrind crind_of(const IndexPlan& x) {
    _zrcrind c{};
    c.order = x.order;
    c.ret = 'y';
    c.key.numkey = static_cast<int16_t>(x.segs.size());
    for (size_t i = 0; i < x.segs.size(); ++i) {
        c.key.keytype[i] = x.segs[i].type;
        c.key.keysize[i] = x.segs[i].size;
        c.key.offset[i] = x.segs[i].offset;
    }
    return c;
}

// Byte offsets of the fields in the packed Row, each the previous offset plus that field's size:
// kC 28 + 1 = kBig 29. Reordering Row without changing these would pass the size assertion
// unnoticed.
constexpr uint16_t kS = 0, kI = 8, kU = 10, kL = 12, kF = 16, kD = 20, kC = 28, kBig = 29, kH = 33, kHH = 35;

struct IndexSeed {
    const char* name;
    bool fixed;
    Order order;
    uint32_t count;
    uint32_t delete_every;
    bool after_records; // the index made over records already there
    bool purge;
    std::vector<IndexPlan> indexes;
};

void data_seeds(Seeds& s) {
    struct D {
        const char* name;
        bool fixed, fields;
        uint32_t count, delete_every;
    } table[] = {
        {"fixed", true, false, 24, 4},         {"fixed-fields", true, true, 12, 3},
        {"variable", false, false, 30, 5},     {"variable-fields", false, true, 9, 2},
        {"fixed-empty", true, false, 0, 0},    {"variable-empty-fields", false, true, 0, 0},
        {"fixed-one", true, true, 1, 0},       {"variable-all-deleted", false, false, 6, 1},
    };
    for (const D& d : table) {
        const int16_t k = s.create("d.dat", d.fixed, d.fields);
        if (k < 0) continue;
        s.add(k, Order::scattered, d.count, d.fixed, d.delete_every);
        s.close(k);
        s.put("data_file", d.name, s.take("d.dat"));
    }
}

// Builds each index one of two ways: made empty, so that every add and delete happens with it
// open, or made by ZRCRINDD over records already stored. Both files are then packed into one
// input.
void index_seeds(Seeds& s) {
    // In "variable" the keys cover bytes 0 to 11 and 2 to 5 while a record may be a single byte,
    // so a key can reach past the end of its record.
    const std::vector<IndexSeed> table = {
        {"deep-string", true, Order::scattered, 120, 0, false, false, {{2, {{'s', 8, kS}}}, {2, {{'l', 4, kL}}}}},
        {"descending", true, Order::down, 60, 7, false, false, {{2, {{'s', 8, kS}}}}},
        {"equal-keys", true, Order::equal, 90, 4, false, false, {{2, {{'c', 1, kC}}}, {3, {{'H', 2, kHH}}}}},
        {"segments", true, Order::scattered, 60, 5, false, false,
         {{3, {{'i', 2, kI}, {'s', 8, kS}}}, {2, {{'d', 8, kD}}}, {0, {{'f', 4, kF}, {'c', 1, kC}}}}},
        {"every-type", true, Order::scattered, 50, 6, false, false,
         {{2,
           {{'s', 8, kS}, {'i', 2, kI}, {'U', 2, kU}, {'l', 4, kL}, {'f', 4, kF}, {'d', 8, kD}, {'c', 1, kC},
            {'L', 4, kBig}, {'h', 2, kH}, {'H', 2, kHH}}}}},
        {"eight", true, Order::scattered, 40, 3, false, false,
         {{2, {{'s', 8, kS}}}, {2, {{'i', 2, kI}}}, {2, {{'U', 2, kU}}}, {2, {{'l', 4, kL}}},
          {2, {{'f', 4, kF}}}, {2, {{'d', 8, kD}}}, {2, {{'L', 4, kBig}}}, {2, {{'h', 2, kH}}}}},
        {"empty", true, Order::up, 0, 0, false, false, {{2, {{'s', 8, kS}}}, {0, {{'l', 4, kL}}}}},
        {"variable", false, Order::scattered, 80, 6, false, false, {{2, {{'s', 12, kS}}}, {2, {{'L', 4, 2}}}}},
        {"after-records", true, Order::scattered, 70, 9, true, false, {{2, {{'s', 8, kS}}}}},
        {"purged", true, Order::scattered, 60, 3, false, true, {{2, {{'s', 8, kS}}}, {2, {{'i', 2, kI}}}}},
        {"default-order", true, Order::up, 400, 0, false, false, {{0, {{'s', 8, kS}}}}},
    };
    for (const IndexSeed& x : table) {
        const int16_t k = s.create("d.dat", x.fixed, false);
        if (k < 0) continue;
        std::vector<_zrcrind> c;
        for (const IndexPlan& plan : x.indexes) c.push_back(crind_of(plan));
        const auto ni = static_cast<uint16_t>(c.size());
        int16_t l = 0;
        if (x.after_records) {
            // Deletions are held back with a step of 0 and done below, once the index exists.
            s.add(k, x.order, x.count, x.fixed, 0);
            // The call gets this pointer without a size, so check what the library needs before
            // shrinking the buffer.
            std::vector<uint8_t> buf(65000);
            l = ZRCRINDD(k, s.path("d.idx").c_str(), ni, c.data(), buf.data(), s.h());
            check(l >= 0, "ZRCRINDD", l);
            // The step is tested in the condition because zero would keep n at 1 forever. For 70
            // records and a step of 9 this deletes 1, 10 and so on up to 64.
            for (uint32_t n = 1; x.delete_every && n <= x.count; n += x.delete_every)
                ZRDELD(k, static_cast<int32_t>(n), s.h());
        } else {
            l = ZRCRIND(k, s.path("d.idx").c_str(), ni, c.data(), s.h());
            check(l >= 0, "ZRCRIND", l);
            s.add(k, x.order, x.count, x.fixed, x.delete_every);
        }
        // Runs after the deletions, with the data file still open, so there are deleted records to
        // purge: 20 of the 60 in "purged".
        if (x.purge) {
            std::vector<uint8_t> buf(65000);
            int32_t purged = 0;
            const int16_t r = ZRPURGE(k, buf.data(), &purged, s.h());
            check(r == 0, "ZRPURGE", r);
        }
        s.close(k);
        const std::vector<uint8_t> data = s.take("d.dat"), index = s.take("d.idx");
        s.put("index_file", x.name, zrfuzz::pack_index_input(data, index));
    }
}

// The data file is only a source for the export; the exported file alone becomes the seed.
void dbase_seeds(Seeds& s) {
    struct B {
        const char* name;
        uint32_t count, delete_every;
        bool mapping; // an explicit mapping instead of the one the field table gives
    } table[] = {{"fields", 12, 4, false}, {"none", 0, 0, false}, {"mapping", 8, 3, true}, {"one", 1, 0, false}};
    for (const B& b : table) {
        const int16_t k = s.create("d.dat", true, true);
        if (k < 0) continue;
        s.add(k, Order::scattered, b.count, true, b.delete_every);
        Row buf;
        // Zeroed so that the names copied below without a terminator are followed by zero bytes,
        // and so that lengths and decimals not set are 0.
        _zrdb3fd m[4] = {};
        std::memcpy(m[0].db3name, "NAME", 4);
        m[0].db3type = 'C';
        m[0].db3len = 8;
        m[0].zroffset = kS;
        m[0].zrtype = 's';
        std::memcpy(m[1].db3name, "WHEN", 4);
        m[1].db3type = 'D';
        // The date field reads the same bytes as NAME, so its source is digits such as "0000042",
        // not a calendar date.
        m[1].zroffset = kS;
        m[1].zrtype = 's';
        std::memcpy(m[2].db3name, "YES", 3);
        m[2].db3type = 'L';
        m[2].zroffset = kC;
        m[2].zrtype = 'c';
        std::memcpy(m[3].db3name, "AMOUNT", 6);
        m[3].db3type = 'N';
        m[3].db3len = 12;
        m[3].db3dec = 3;
        m[3].zroffset = kD;
        m[3].zrtype = 'd';
        const int16_t r = ZREXPDB3(k, s.path("d.dbf").c_str(), b.mapping ? m : nullptr, b.mapping ? 4 : 0, &buf, s.h());
        check(r == 0, "ZREXPDB3", r);
        s.close(k);
        // Called only to remove the file; the bytes are dropped.
        s.take("d.dat");
        s.put("dbase_import", b.name, s.take("d.dbf"));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    ::mkdir(out.c_str(), 0755);
    // Results are ignored because the directories may exist from an earlier run; one that is
    // really missing shows up as a failed write.
    for (const char* t : {"data_file", "index_file", "dbase_import"}) ::mkdir((out + "/" + t).c_str(), 0755);
    const std::string work = zrfuzz::make_temp_dir("zrseeds");
    if (work.empty()) {
        std::perror("make_seeds: no temporary directory");
        return 1;
    }
    {
        // The inner block ends the life of `s`, and with it the library handle, before the work
        // directory is removed.
        Seeds s(work, out);
        data_seeds(s);
        index_seeds(s);
        dbase_seeds(s);
    }
    ::rmdir(work.c_str());
    return failures ? 1 : 0;
}
