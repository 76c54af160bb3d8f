// dBase III interchange checked with independent software: the files the export
// writes are read back by the dbffile package for Node.js, and files written by
// that package are loaded by the import. The scripts live in tests/interop; the
// suite is skipped where Node.js or the package is missing.
#include "support/fixture.h"
#include "support/proc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using zrtest::read_file;
using zrtest::TempDirTest;

const std::string kInterop = ZR_INTEROP_DIR;
const std::string kNode = ZR_NODE;

bool interop_ready() {
    return access(kNode.c_str(), X_OK) == 0 && access((kInterop + "/node_modules/dbffile/package.json").c_str(), R_OK) == 0;
}

// Runs one of the interop scripts with fixed arguments (paths only).
zrtest::ProgramRun run_script(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> words = {kNode, kInterop + "/" + script};
    words.insert(words.end(), args.begin(), args.end());
    return zrtest::run_program(words);
}

// dbffile reads and writes texts as latin-1; JSON carries them as UTF-8.
std::string utf8_from_latin1(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utc_date_iso() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Reports the first mismatches of a long comparison and how many there were.
class Mismatches {
public:
    void check(const json& got, const json& want, const std::string& where) {
        if (got == want) return;
        if (++count_ <= 25) ADD_FAILURE() << where << ": read " << got.dump() << ", expected " << want.dump();
    }
    ~Mismatches() {
        if (count_ > 25) ADD_FAILURE() << count_ << " mismatches in all";
    }

private:
    int count_ = 0;
};

// A small generator whose sequence is the same everywhere (the standard
// distributions are not).
class Rng {
public:
    explicit Rng(uint32_t seed) : g_(seed) {}
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(g_() % n); }
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(((uint64_t{g_()} << 32) | g_()) % static_cast<uint64_t>(hi - lo + 1));
    }
    double unit() { return static_cast<double>(g_()) / 4294967296.0; }

private:
    std::mt19937 g_;
};

// ---------------------------------------------------------------------------
// Export: a data file with every field type the export turns into a column.

#pragma pack(push, 1)
struct Item {
    char name[12];  // s
    char code;      // c
    char full[5];   // s
    int16_t h16;    // H
    uint16_t u16;   // U
    int16_t i16;    // i
    int16_t hh;     // h
    int32_t l32;    // l
    uint32_t ul32;  // L
    float flt;      // f
    double dbl;     // d
    double rate;    // d
    char flag;      // c
    char born[8];   // s
};
#pragma pack(pop)
static_assert(sizeof(Item) == 63);

struct FieldDef {
    char type;
    const char* desc;
    uint16_t length; // for "s" only
};

// In the order of the members of Item.
const FieldDef kFields[] = {
    {'s', "name", 12}, {'c', "Code", 0}, {'s', "FULL", 5},       {'H', "h16", 0},  {'U', "u16", 0},
    {'i', "i16", 0},   {'h', "hh", 0},   {'l', "l32", 0},        {'L', "ul32", 0}, {'f', "flt", 0},
    {'d', "amount_dbl", 0},              {'d', "rate", 0},       {'c', "flag", 0}, {'s', "born", 8},
};

// A dBase column as the reader should report it, and where its value comes from.
struct Column {
    std::string name;
    char type;
    int size, dec;
    char zrtype;
    int32_t offset;
};

template <class T>
T value_at(const Item& r, int32_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + offset, sizeof v);
    return v;
}

// The characters of a text value: up to its first zero byte, at most `most`.
std::string chars_at(const Item& r, int32_t offset, int most) {
    const char* p = reinterpret_cast<const char*>(&r) + offset;
    std::string s;
    for (int i = 0; i < most && p[i] != 0; ++i) s += p[i];
    return s;
}

double number_at(const Item& r, const Column& c) {
    switch (c.zrtype) {
    case 'H': case 'h': case 'i': return value_at<int16_t>(r, c.offset);
    case 'U': return value_at<uint16_t>(r, c.offset);
    case 'l': return value_at<int32_t>(r, c.offset);
    case 'L': return value_at<uint32_t>(r, c.offset);
    case 'f': return static_cast<double>(value_at<float>(r, c.offset));
    case 'd': return value_at<double>(r, c.offset);
    }
    ADD_FAILURE() << "no number type " << c.zrtype;
    return 0;
}

// The value rounded to `dec` decimals. The values are chosen so that this is
// exact: either they have no more than `dec` decimals, or they are small and
// clear of a half-way point (see clear_of_halfway).
double rounded(double v, int dec) {
    const double scale = std::pow(10.0, dec);
    if (std::fabs(v) * scale >= 0x1p52) return v;
    return std::round(v * scale) / scale;
}

bool clear_of_halfway(double v, std::initializer_list<int> decs) {
    for (int dec : decs) {
        const double t = std::fabs(v) * std::pow(10.0, dec);
        if (std::fabs(t - std::floor(t) - 0.5) < 0.001) return false;
    }
    return true;
}

// What the reader should return for the column: the value given to the library
// as the column's text represents it.
json expected_value(const Item& r, const Column& c) {
    const bool text = c.zrtype == 'c' || c.zrtype == 's';
    switch (c.type) {
    case 'C': {
        std::string s;
        if (text) {
            s = chars_at(r, c.offset, c.zrtype == 'c' ? 1 : c.size);
        } else { // an integer right-aligned in the column
            s = std::to_string(static_cast<long long>(number_at(r, c)));
            if (static_cast<int>(s.size()) < c.size) s.insert(0, static_cast<size_t>(c.size) - s.size(), ' ');
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return utf8_from_latin1(s);
    }
    case 'N': return rounded(number_at(r, c), c.dec);
    case 'L': {
        const std::string s = chars_at(r, c.offset, 1);
        if (s.size() == 1 && std::strchr("TtYy", s[0])) return true;
        if (s.size() == 1 && std::strchr("FfNn", s[0])) return false;
        return nullptr;
    }
    case 'D': {
        const std::string s = chars_at(r, c.offset, 8);
        if (s.empty()) return nullptr;
        return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
    }
    }
    ADD_FAILURE() << "no column type " << c.type;
    return nullptr;
}

void put_text(char* out, size_t room, const std::string& s) {
    std::memset(out, 0, room);
    std::memcpy(out, s.data(), std::min(room, s.size()));
}

// Texts with blanks at either end, latin-1 letters, a zero byte inside and
// values that fill the whole width.
std::string some_text(Rng& rng, size_t width) {
    static const std::string alphabet = "abcxyzABCXYZ0189 -.,'#&/\xE9\xFC\xDF\xC4\xF1\xB0";
    std::string s;
    switch (rng.below(6)) {
    case 0: return s;                              // empty
    case 1: s.assign(width, 'W'); break;           // fills the column
    case 2: s = "  x"; break;                      // leading blanks stay
    case 3: s = "ab   "; break;                    // trailing blanks go
    case 4: s = std::string("ab\0zz", 5); break;   // text ends at the zero byte
    default:
        for (uint32_t n = 1 + rng.below(static_cast<uint32_t>(width)); n > 0; --n) s += alphabet[rng.below(static_cast<uint32_t>(alphabet.size()))];
    }
    return s.substr(0, width);
}

Item random_item(Rng& rng) {
    Item r{};
    put_text(r.name, sizeof r.name, some_text(rng, sizeof r.name));
    r.code = rng.below(8) == 0 ? '\0' : "aZ9 #\xE9"[rng.below(6)];
    put_text(r.full, sizeof r.full, some_text(rng, sizeof r.full));
    r.h16 = static_cast<int16_t>(rng.between(-32768, 32767));
    r.u16 = static_cast<uint16_t>(rng.between(0, 65535));
    r.i16 = static_cast<int16_t>(rng.between(-32768, 32767));
    r.hh = static_cast<int16_t>(rng.between(-300, 300));
    r.l32 = static_cast<int32_t>(rng.between(INT32_MIN, INT32_MAX));
    r.ul32 = static_cast<uint32_t>(rng.between(0, UINT32_MAX));
    // Quarters up to a million (exact in a float), or any small float clear of
    // a half-way point at 2 and 5 decimals.
    do {
        r.flt = rng.below(2) ? static_cast<float>(rng.between(-3999999, 3999999)) / 4.0f
                             : static_cast<float>((rng.unit() - 0.5) * 2000.0);
    } while (!clear_of_halfway(static_cast<double>(r.flt), {2, 5}));
    // Quarters below a thousand million: exact at every number of decimals from 2 on.
    r.dbl = static_cast<double>(rng.between(-3999999999, 3999999999)) / 4.0;
    do {
        r.rate = (rng.unit() - 0.5) * 2000.0;
    } while (!clear_of_halfway(r.rate, {0, 5}));
    r.flag = "TtYyFfNn? "[rng.below(10)];
    if (rng.below(10) == 0) r.flag = '\0';
    if (rng.below(8) != 0) {
        char d[40];
        std::snprintf(d, sizeof d, "%04d%02d%02d", static_cast<int>(rng.between(1900, 2099)),
                      static_cast<int>(rng.between(1, 12)), static_cast<int>(rng.between(1, 28)));
        std::memcpy(r.born, d, 8);
    }
    return r;
}

// The rows that hold the extremes, then varied ones.
std::vector<Item> export_items(int count) {
    std::vector<Item> items;
    Item a{};
    a.h16 = -32768; a.u16 = 0; a.i16 = 32767; a.hh = -1;
    a.l32 = INT32_MIN; a.ul32 = 0;
    a.flt = 0.0f; a.dbl = 0.0; a.rate = -0.000001; // a small negative rounds to zero
    a.flag = 'T';
    std::memcpy(a.born, "19000101", 8);
    items.push_back(a);
    Item b{};
    put_text(b.name, sizeof b.name, "ABCDEFGHIJKL");
    b.code = 'z';
    put_text(b.full, sizeof b.full, "\xC4\xD6\xDC\xE4\xF6");
    b.h16 = 32767; b.u16 = 65535; b.i16 = -32768; b.hh = 0;
    b.l32 = INT32_MAX; b.ul32 = UINT32_MAX;
    b.flt = -999999.75f;
    b.dbl = -999999999.75; // sixteen characters with five decimals: the whole column
    b.rate = 999.99999;
    b.flag = 'F';
    std::memcpy(b.born, "20240229", 8);
    items.push_back(b);
    Item c{};
    put_text(c.name, sizeof c.name, " lead&trail ");
    c.code = ' ';
    put_text(c.full, sizeof c.full, "     ");
    c.h16 = 1; c.u16 = 1; c.i16 = -1; c.hh = 300;
    c.l32 = -1; c.ul32 = 2147483648u;
    c.flt = 0.5f; c.dbl = 999999999.75; c.rate = -999.4;
    c.flag = 'y';
    std::memcpy(c.born, "19991231", 8);
    items.push_back(c);
    Rng rng(20240229);
    while (static_cast<int>(items.size()) < count) items.push_back(random_item(rng));
    return items;
}

class DbffileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!interop_ready())
            ZR_SKIP_OR_FAIL("Node.js (" << kNode << ") or the dbffile package is missing: run ./dev install test "
                            "(or npm ci --prefix tests/interop)");
        h_ = ZRINIT();
        ASSERT_GE(h_, 0);
    }

    // Reads a dBase file with dbffile; empty when the reader fails (the failure is reported).
    json read_dbf(const std::string& path) {
        const zrtest::ProgramRun run = run_script("read_dbf.mjs", {dir_ + "/" + path});
        if (run.status != 0) {
            ADD_FAILURE() << "read_dbf.mjs exited with " << run.status << ":\n" << run.err;
            return {};
        }
        json j = json::parse(run.out, nullptr, false);
        if (j.is_discarded()) ADD_FAILURE() << "read_dbf.mjs printed no JSON:\n" << run.out.substr(0, 500);
        return j;
    }

    int16_t h_ = -1;
};

// Creates the data file of Items with its field table, adds the items, deletes
// every seventh and the last, and returns the items that stay live.
std::vector<Item> make_item_file(int16_t h, int count) {
    std::vector<_zr_field> fd;
    for (const FieldDef& f : kFields) {
        _zr_field x{};
        x.f_type = f.type;
        std::strncpy(x.f_desc, f.desc, sizeof x.f_desc - 1);
        x.f_length = f.length;
        fd.push_back(x);
    }
    const int16_t k = ZRCRDATA("items.dat", sizeof(Item), static_cast<uint16_t>(fd.size()), fd.data(), h);
    EXPECT_EQ(k, 0);
    const std::vector<Item> items = export_items(count);
    std::vector<Item> live;
    for (const Item& r : items) EXPECT_EQ(ZRADD(k, &r, 0, 'y', h), 0);
    for (int n = 1; n <= count; ++n) {
        if (n % 7 == 4 || n == count) {
            EXPECT_EQ(ZRDELD(k, n, h), 0) << n;
        } else {
            live.push_back(items[static_cast<size_t>(n - 1)]);
        }
    }
    return live;
}

// Compares what dbffile read with the columns and the live records.
void compare_export(const json& got, const std::vector<Column>& cols, const std::vector<Item>& live,
                    const std::string& before, const std::string& after) {
    ASSERT_TRUE(got.is_object());
    const json& date = got.at("dateOfLastUpdate");
    EXPECT_TRUE(date == before || date == after) << date;
    EXPECT_EQ(got.at("recordCount"), live.size());
    const json& fields = got.at("fields");
    ASSERT_EQ(fields.size(), cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
        const json& f = fields.at(c);
        EXPECT_EQ(f.at("name"), cols[c].name) << c;
        EXPECT_EQ(f.at("type"), std::string(1, cols[c].type)) << cols[c].name;
        EXPECT_EQ(f.at("size"), cols[c].size) << cols[c].name;
        EXPECT_EQ(f.at("decimalPlaces"), cols[c].dec) << cols[c].name;
    }
    // The script reads deleted records too: none may be there.
    const json& records = got.at("records");
    ASSERT_EQ(records.size(), live.size());
    Mismatches bad;
    for (size_t n = 0; n < live.size(); ++n) {
        const json& rec = records.at(n);
        bad.check(rec.at("deleted"), false, "record " + std::to_string(n + 1) + " deleted flag");
        const json& values = rec.at("values");
        ASSERT_EQ(values.size(), cols.size());
        for (size_t c = 0; c < cols.size(); ++c)
            bad.check(values.at(c), expected_value(live[n], cols[c]),
                      "record " + std::to_string(n + 1) + " column " + cols[c].name);
    }
}

TEST_F(DbffileTest, ExportWithTheMappingFromTheFieldTable) {
    const std::vector<Item> live = make_item_file(h_, 420);
    const std::vector<Column> cols = {
        {"NAME", 'C', 12, 0, 's', offsetof(Item, name)},       {"CODE", 'C', 1, 0, 'c', offsetof(Item, code)},
        {"FULL", 'C', 5, 0, 's', offsetof(Item, full)},        {"H16", 'N', 6, 0, 'H', offsetof(Item, h16)},
        {"U16", 'N', 6, 0, 'U', offsetof(Item, u16)},          {"I16", 'N', 6, 0, 'i', offsetof(Item, i16)},
        {"HH", 'N', 6, 0, 'h', offsetof(Item, hh)},            {"L32", 'N', 11, 0, 'l', offsetof(Item, l32)},
        {"UL32", 'N', 11, 0, 'L', offsetof(Item, ul32)},       {"FLT", 'N', 16, 5, 'f', offsetof(Item, flt)},
        {"AMOUNT_DBL", 'N', 16, 5, 'd', offsetof(Item, dbl)},  {"RATE", 'N', 16, 5, 'd', offsetof(Item, rate)},
        {"FLAG", 'C', 1, 0, 'c', offsetof(Item, flag)},        {"BORN", 'C', 8, 0, 's', offsetof(Item, born)},
    };
    std::vector<uint8_t> work(sizeof(Item)); // exactly one record: a read past it is caught
    const std::string before = utc_date_iso();
    ASSERT_EQ(ZREXPDB3(0, "auto.dbf", nullptr, 0, work.data(), h_), 0);
    const std::string after = utc_date_iso();
    compare_export(read_dbf("auto.dbf"), cols, live, before, after);
}

TEST_F(DbffileTest, ExportWithAGivenMapping) {
    const std::vector<Item> live = make_item_file(h_, 300);
    struct Entry {
        const char* name;
        char db3type;
        uint8_t len, dec;
        char zrtype;
        int32_t offset;
        const char* column; // the column as the reader should see it
        char type;
        int size, decimals;
    };
    const Entry entries[] = {
        {"qty", 'N', 11, 0, 'l', offsetof(Item, l32), "QTY", 'N', 11, 0},
        {"nm", 'c', 6, 0, 's', offsetof(Item, name), "NM", 'C', 6, 0},         // the first six characters
        {"ok", 'l', 0, 0, 'c', offsetof(Item, flag), "OK", 'L', 1, 0},         // a logical is one wide
        {"born", 'D', 3, 0, 's', offsetof(Item, born), "BORN", 'D', 8, 0},     // a date is eight wide
        {"price", 'N', 20, 8, 'd', offsetof(Item, dbl), "PRICE", 'N', 20, 8},
        {"flt2", 'N', 10, 2, 'f', offsetof(Item, flt), "FLT2", 'N', 10, 2},    // rounded to cents
        {"rate0", 'N', 8, 0, 'd', offsetof(Item, rate), "RATE0", 'N', 8, 0},   // rounded to whole numbers
        {"utext", 'C', 6, 0, 'U', offsetof(Item, u16), "UTEXT", 'C', 6, 0},    // a number in a text column
        {"Code", 'C', 1, 0, 'c', offsetof(Item, code), "CODE", 'C', 1, 0},
        {"h", 'n', 7, 0, 'h', offsetof(Item, hh), "H", 'N', 7, 0},
        {"sixteen", 'N', 16, 0, 'L', offsetof(Item, ul32), "SIXTEEN", 'N', 16, 0},
    };
    std::vector<_zrdb3fd> map;
    std::vector<Column> cols;
    for (const Entry& e : entries) {
        _zrdb3fd m{};
        std::memcpy(m.db3name, e.name, std::min(std::strlen(e.name), sizeof m.db3name)); // zero-filled behind
        m.db3type = e.db3type;
        m.db3len = e.len;
        m.db3dec = e.dec;
        m.zroffset = e.offset;
        m.zrtype = e.zrtype;
        map.push_back(m);
        cols.push_back({e.column, e.type, e.size, e.decimals, e.zrtype, e.offset});
    }
    std::vector<uint8_t> work(sizeof(Item));
    const std::string before = utc_date_iso();
    ASSERT_EQ(ZREXPDB3(0, "given.dbf", map.data(), static_cast<int16_t>(map.size()), work.data(), h_), 0);
    const std::string after = utc_date_iso();
    for (size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i].db3len, cols[i].size) << cols[i].name;
    compare_export(read_dbf("given.dbf"), cols, live, before, after);
}

// A logical or date column is written one or eight characters wide whatever
// width the mapping gives; a text value for it must then lie inside the record
// for that width, or the mapping is refused.
TEST_F(DbffileTest, ExportFixedWidthColumnsStayInsideTheRecord) {
#pragma pack(push, 1)
    struct Short {
        char flag;
        char born[8];
    };
#pragma pack(pop)
    ASSERT_EQ(ZRCRDATA("s.dat", sizeof(Short), 0, nullptr, h_), 0);
    Short r{'T', {'2', '0', '0', '0', '0', '2', '2', '9'}};
    ASSERT_EQ(ZRADD(0, &r, 0, 'y', h_), 0);
    struct Case {
        const char* what;
        char db3type;
        uint8_t len;
        int32_t offset;
        int16_t status;
        json value;
    } cases[] = {
        {"date from the start of its text", 'D', 1, 1, ZR_OK, "2000-02-29"},
        {"date from the last byte of the record", 'D', 1, 8, ZR_DB3_BAD_FIELD_TYPE, nullptr},
        {"logical given no width", 'L', 0, 0, ZR_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _zrdb3fd m{};
        std::memcpy(m.db3name, "v", 1);
        m.db3type = c.db3type;
        m.db3len = c.len;
        m.zroffset = c.offset;
        m.zrtype = 's';
        std::vector<uint8_t> work(sizeof(Short)); // exactly one record: a read past it is caught
        std::remove("s.dbf");
        ASSERT_EQ(ZREXPDB3(0, "s.dbf", &m, 1, work.data(), h_), c.status);
        if (c.status != ZR_OK) {
            EXPECT_FALSE(exists("s.dbf"));
            continue;
        }
        const json got = read_dbf("s.dbf");
        ASSERT_TRUE(got.is_object());
        ASSERT_EQ(got.at("records").size(), 1u);
        EXPECT_EQ(got.at("records").at(0).at("values").at(0), c.value);
    }
}

// ---------------------------------------------------------------------------
// Import: dBase files written by dbffile.

struct DbfColumn {
    std::string name;
    char type;
    int size, dec;
};

// The text dbffile writes for a number: the shortest text that reads back as
// the same number, its first `size` characters, right-aligned.
std::string number_text(double v, int size) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    s = s.substr(0, static_cast<size_t>(size));
    return std::string(static_cast<size_t>(size) - s.size(), ' ') + s;
}

// The column's text in the record: what the import must store for it.
std::string column_text(const DbfColumn& c, const json& v) {
    const size_t n = static_cast<size_t>(c.size);
    if (v.is_null()) return std::string(n, ' ');
    switch (c.type) {
    case 'C': {
        std::string s = v.get<std::string>();
        std::string latin1; // back from UTF-8: every character here is below 256
        for (size_t i = 0; i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                latin1 += static_cast<char>(b);
            } else {
                latin1 += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
            }
        }
        latin1 = latin1.substr(0, n);
        return latin1 + std::string(n - latin1.size(), ' ');
    }
    case 'N': return number_text(v.get<double>(), c.size);
    case 'L': return v.get<bool>() ? "T" : "F";
    case 'D': {
        const std::string s = v.get<std::string>();
        return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
    }
    }
    ADD_FAILURE() << "no column type " << c.type;
    return {};
}

std::vector<DbfColumn> typed_columns() {
    return {{"NAME", 'C', 20, 0}, {"TAG", 'C', 1, 0}, {"QTY", 'N', 9, 0},   {"PRICE", 'N', 12, 2},
            {"RATIO", 'N', 18, 6}, {"OK", 'L', 1, 0}, {"DAY", 'D', 8, 0}, {"NOTE", 'C', 254, 0}};
}

std::vector<DbfColumn> wide_columns() {
    std::vector<DbfColumn> cols;
    for (int i = 0; i < 100; ++i) cols.push_back({"T" + std::to_string(i), 'C', 255, 0});
    return cols;
}

json value_for(Rng& rng, const DbfColumn& c, int row) {
    if (row > 2 && rng.below(12) == 0) return nullptr;
    static const std::string alphabet = "abcXYZ0189 -.,#\xE9\xFC\xDF\xC4\xF1";
    switch (c.type) {
    case 'C': {
        std::string s;
        if (row == 0) s.assign(static_cast<size_t>(c.size), 'M');        // fills the column
        else if (row == 1) s = "";
        else if (row == 2) s = "  lead trail  ";
        else for (uint32_t n = rng.below(static_cast<uint32_t>(c.size) + 1); n > 0; --n)
            s += alphabet[rng.below(static_cast<uint32_t>(alphabet.size()))];
        return utf8_from_latin1(s.substr(0, static_cast<size_t>(c.size)));
    }
    case 'N': {
        if (c.dec == 0) {
            const int64_t fixed[] = {-99999999, 999999999, 0};
            return row < 3 ? fixed[row] : rng.between(-99999999, 999999999);
        }
        if (c.dec == 2) {
            const double fixed[] = {-99999999.99, 999999999.99, 0.5};
            return row < 3 ? fixed[row] : static_cast<double>(rng.between(-99999999999, 99999999999)) / 100.0;
        }
        const double fixed[] = {1.0 / 3.0, -1.0 / 3.0, 0.000001}; // longer than the column: cut
        return row < 3 ? fixed[row] : static_cast<double>(rng.between(-999999999, 999999999)) / 1e6;
    }
    case 'L': return row < 3 ? row == 0 : rng.below(2) == 1;
    case 'D': {
        if (row < 3) return std::string(row == 0 ? "1900-01-01" : row == 1 ? "2000-02-29" : "2099-12-31");
        char d[40];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", static_cast<int>(rng.between(1900, 2099)),
                      static_cast<int>(rng.between(1, 12)), static_cast<int>(rng.between(1, 28)));
        return std::string(d);
    }
    }
    return nullptr;
}

struct ImportCase {
    const char* what;
    std::function<std::vector<DbfColumn>()> columns;
    int records;
};

TEST_F(DbffileTest, ImportOfFilesTheOtherSoftwareWrote) {
    const ImportCase cases[] = {
        {"every column type", typed_columns, 350},
        {"no records", typed_columns, 0},
        {"one hundred full text columns", wide_columns, 12},
    };
    int round = 0;
    for (const ImportCase& ic : cases) {
        SCOPED_TRACE(ic.what);
        const std::string tag = std::to_string(round++);
        const std::vector<DbfColumn> cols = ic.columns();
        json desc = {{"fields", json::array()}, {"records", json::array()}};
        size_t reclen = 1;
        for (const DbfColumn& c : cols) {
            desc["fields"].push_back({{"name", c.name}, {"type", std::string(1, c.type)}, {"size", c.size}, {"decimalPlaces", c.dec}});
            reclen += static_cast<size_t>(c.size);
        }
        Rng rng(7 + static_cast<uint32_t>(round));
        std::vector<std::string> expected;
        for (int row = 0; row < ic.records; ++row) {
            json values = json::array();
            std::string text;
            for (const DbfColumn& c : cols) {
                const json v = value_for(rng, c, row);
                text += column_text(c, v);
                values.push_back(v);
            }
            ASSERT_EQ(text.size(), reclen - 1);
            desc["records"].push_back(values);
            expected.push_back(text);
        }
        const std::string descfile = "desc" + tag + ".json", dbf = "in" + tag + ".dbf", dat = "in" + tag + ".dat";
        std::ofstream(descfile) << desc.dump();
        const zrtest::ProgramRun run = run_script("write_dbf.mjs", {dir_ + "/" + descfile, dir_ + "/" + dbf});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> file = read_file(dbf);
        ASSERT_GE(file.size(), 12u);
        ASSERT_EQ(zrtest::le16_at(file, 10), reclen);

        int32_t numrec = -1, fixsize = -1;
        const int16_t k = ZRIMPDB3(dat.c_str(), dbf.c_str(), &numrec, &fixsize, h_);
        ASSERT_GE(k, 0);
        EXPECT_EQ(numrec, ic.records);
        EXPECT_EQ(fixsize, static_cast<int32_t>(reclen - 1));
        int32_t count = -1, deleted = -1, size = -1, fields = -1;
        ASSERT_EQ(ZRSTATD(k, &count, &deleted, &size, nullptr, &fields, h_), 0);
        EXPECT_EQ(count, ic.records);
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(size, static_cast<int32_t>(reclen - 1));
        EXPECT_EQ(fields, 0);
        std::vector<char> rec(reclen - 1);
        Mismatches bad;
        for (int n = 1; n <= ic.records; ++n) {
            int16_t del = -1;
            ASSERT_EQ(ZRGETD(k, n, rec.data(), &del, h_), 0) << n;
            bad.check(del, 0, "record " + std::to_string(n) + " deleted flag");
            // Both sides as UTF-8 from latin-1, which keeps every byte apart, so that they print.
            bad.check(utf8_from_latin1(std::string(rec.begin(), rec.end())),
                      utf8_from_latin1(expected[static_cast<size_t>(n - 1)]), "record " + std::to_string(n));
        }
        int16_t del;
        EXPECT_EQ(ZRGETD(k, ic.records + 1, rec.data(), &del, h_), ZR_BAD_RECORD_NUMBER) << "a record past the count";
        ASSERT_EQ(ZRCLOSED(k, h_), 0);
    }
}

} // namespace
