// dBase III export: the file layout, the text of every value, the mapping built
// from the field table, and the refusals.
#include "support/fixture.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zrtest::read_file;
using zrtest::write_file;
using zrtest::TempDirTest;

#pragma pack(push, 1)
struct Row {
    char name[10];
    int16_t small;
    int32_t big;
    double amount;
};
#pragma pack(pop)
static_assert(sizeof(Row) == 24);

class DbaseTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h_ = ZRINIT();
        _zr_field fd[4] = {};
        const char* names[] = {"name", "small", "big", "amount"};
        const char types[] = {'s', 'i', 'l', 'd'};
        for (int i = 0; i < 4; ++i) {
            fd[i].f_type = types[i];
            std::strcpy(fd[i].f_desc, names[i]);
        }
        fd[0].f_length = 10;
        k_ = ZRCRDATA("e.dat", sizeof(Row), 4, fd, h_);
        ASSERT_EQ(k_, 0);
    }
    void add(const char* name, int16_t small, int32_t big, double amount) {
        Row r{};
        std::memcpy(r.name, name, std::min(std::strlen(name), sizeof r.name));
        r.small = small;
        r.big = big;
        r.amount = amount;
        ASSERT_EQ(ZRADD(k_, &r, 0, 'y', h_), 0);
    }
    static std::string text(const std::vector<uint8_t>& b, size_t at, size_t n) {
        return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    }
    int16_t h_ = -1, k_ = -1;
};

TEST_F(DbaseTest, MappingFromTheFieldTable) {
    add("abc", -5, 123456, 1.5);
    add("gone", 1, 2, 3.0);
    add("x", 32767, -2147483647 - 1, -0.25);
    ASSERT_EQ(ZRDELD(k_, 2, h_), 0);
    Row buf;
    ASSERT_EQ(ZREXPDB3(k_, "e.dbf", nullptr, 0, &buf, h_), 0);
    const std::vector<uint8_t> b = read_file("e.dbf");
    ASSERT_EQ(b.size(), 161u + 2 * 44);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], tm.tm_year);
    EXPECT_EQ(b[2], tm.tm_mon + 1);
    EXPECT_EQ(b[3], tm.tm_mday);
    EXPECT_EQ(zrtest::le32_at(b, 4), 2);    // live records only
    EXPECT_EQ(zrtest::le16_at(b, 8), 161);  // 4 x 32 + 33
    EXPECT_EQ(zrtest::le16_at(b, 10), 44);  // 1 + 10 + 6 + 11 + 16
    for (size_t i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
    struct Col {
        const char* name;
        char type;
        uint8_t len, dec;
    } cols[] = {{"NAME", 'C', 10, 0}, {"SMALL", 'N', 6, 0}, {"BIG", 'N', 11, 0}, {"AMOUNT", 'N', 16, 5}};
    for (int c = 0; c < 4; ++c) {
        const size_t at = 32 + 32 * static_cast<size_t>(c);
        EXPECT_EQ(text(b, at, std::strlen(cols[c].name)), cols[c].name);
        EXPECT_EQ(b[at + 11], cols[c].type);
        EXPECT_EQ(b[at + 16], cols[c].len);
        EXPECT_EQ(b[at + 17], cols[c].dec);
    }
    EXPECT_EQ(b[160], 0x0D);
    EXPECT_EQ(text(b, 161, 44), std::string(" abc       ") + "    -5" + "     123456" + "         1.50000");
    EXPECT_EQ(text(b, 205, 44), std::string(" x         ") + " 32767" + "-2147483648" + "        -0.25000");
}

TEST_F(DbaseTest, GivenMappingWidthsAndTooWideNumbers) {
    add("abcdefghij", 7, 1, 1e300);
    _zrdb3fd m[3] = {};
    std::memcpy(m[0].db3name, "flag", 4);
    m[0].db3type = 'l'; // a logical column is one character wide
    m[0].db3len = 5;
    m[0].zroffset = 0;
    m[0].zrtype = 'c';
    std::memcpy(m[1].db3name, "huge", 4);
    m[1].db3type = 'N';
    m[1].db3len = 12;
    m[1].db3dec = 2;
    m[1].zroffset = 16;
    m[1].zrtype = 'd';
    std::memcpy(m[2].db3name, "namelonger1", 11); // all eleven bytes taken
    m[2].db3type = 'c';
    m[2].db3len = 4;
    m[2].zroffset = 0;
    m[2].zrtype = 's';
    Row buf;
    // One value, the double, is too wide for its column.
    ASSERT_EQ(ZREXPDB3(k_, "g.dbf", m, 3, &buf, h_), 1);
    EXPECT_EQ(m[0].db3len, 1);
    const std::vector<uint8_t> b = read_file("g.dbf");
    // A column name keeps ten characters and its closing zero byte.
    EXPECT_EQ(text(b, 32 + 2 * 32, 11), std::string("NAMELONGER") + '\0');
    EXPECT_EQ(zrtest::le16_at(b, 10), 1 + 1 + 12 + 4);
    const size_t rec = 32 * 3 + 33;
    // A number longer than its column fills it with '*' (cut, it would read as
    // another number); no buffer overflows.
    EXPECT_EQ(text(b, rec, 18), std::string(" a") + "************" + "abcd");
}

// A number that fits its column keeps its text to the last character; one
// character more and the column is all '*', each such value counted in the
// result. Deleted records are not written, so not counted.
TEST_F(DbaseTest, NumbersTooWideForTheirColumnAreStarsAndCounted) {
    struct Case {
        int32_t big;
        double amount;
        const char* big_text;    // N(5)
        const char* amount_text; // N(6,2)
    } cases[] = {
        {-9999, 999.99, "-9999", "999.99"},
        {99999, -99.99, "99999", "-99.99"},
        {-10000, 1000.0, "*****", "******"},
        {100000, -100.0, "*****", "******"},
        {0, 98765432109876544.0, "    0", "******"},
    };
    for (const Case& c : cases) add("n", 0, c.big, c.amount);
    add("gone", 0, 1234567, 1e18);
    ASSERT_EQ(ZRDELD(k_, 6, h_), 0);
    _zrdb3fd m[2] = {};
    std::memcpy(m[0].db3name, "big", 3);
    m[0].db3type = 'N';
    m[0].db3len = 5;
    m[0].zroffset = offsetof(Row, big);
    m[0].zrtype = 'l';
    std::memcpy(m[1].db3name, "amount", 6);
    m[1].db3type = 'N';
    m[1].db3len = 6;
    m[1].db3dec = 2;
    m[1].zroffset = offsetof(Row, amount);
    m[1].zrtype = 'd';
    Row buf;
    ASSERT_EQ(ZREXPDB3(k_, "w.dbf", m, 2, &buf, h_), 5);
    const std::vector<uint8_t> b = read_file("w.dbf");
    const size_t first = 32 * 2 + 33, size = 1 + 5 + 6;
    ASSERT_EQ(b.size(), first + 5 * size);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(b, first + i * size, size), std::string(" ") + cases[i].big_text + cases[i].amount_text);
    }
}

TEST_F(DbaseTest, Refusals) {
    add("a", 1, 2, 3.0);
    Row buf;
    write_file("there.dbf", {1, 2, 3});
    EXPECT_EQ(ZREXPDB3(k_, "there.dbf", nullptr, 0, &buf, h_), ZR_DB3_EXISTS);
    EXPECT_EQ(read_file("there.dbf"), (std::vector<uint8_t>{1, 2, 3}));

    _zrdb3fd m[1] = {};
    m[0].db3type = 'N';
    m[0].db3len = 6;
    m[0].zrtype = 'l';
    m[0].zroffset = 22; // four bytes from 22 reach past the 24-byte record
    EXPECT_EQ(ZREXPDB3(k_, "out.dbf", m, 1, &buf, h_), ZR_DB3_BAD_FIELD_TYPE);
    m[0].zroffset = 0;
    m[0].zrtype = 'x';
    EXPECT_EQ(ZREXPDB3(k_, "out.dbf", m, 1, &buf, h_), ZR_DB3_BAD_FIELD_TYPE);
    m[0].zrtype = 'l';
    m[0].db3type = 'Q';
    EXPECT_EQ(ZREXPDB3(k_, "out.dbf", m, 1, &buf, h_), ZR_DB3_BAD_COLUMN_TYPE);
    EXPECT_EQ(ZREXPDB3(k_, "out.dbf", m, 129, &buf, h_), ZR_DB3_BAD_COLUMNS);
    EXPECT_EQ(ZREXPDB3(k_, "out.dbf", m, -1, &buf, h_), ZR_DB3_BAD_COLUMNS);
    EXPECT_FALSE(exists("out.dbf"));

    ASSERT_EQ(ZRCRDATA("v.dat", -1, 0, nullptr, h_), 1);
    EXPECT_EQ(ZREXPDB3(1, "out.dbf", m, 1, &buf, h_), ZR_DB3_VARIABLE);

    // A mapping built from 128 fields or more would have no columns: refused.
    std::vector<_zr_field> many(130);
    for (_zr_field& f : many) f.f_type = 'c';
    ASSERT_EQ(ZRCRDATA("m.dat", 130, 130, many.data(), h_), 2);
    std::vector<uint8_t> big(130);
    EXPECT_EQ(ZREXPDB3(2, "out.dbf", nullptr, 0, big.data(), h_), ZR_DB3_BAD_COLUMNS);
    EXPECT_FALSE(exists("out.dbf"));

    // No mapping and no field table to build one from: a file without columns
    // is refused, and none is made.
    ASSERT_EQ(ZRCRDATA("n.dat", 24, 0, nullptr, h_), 3);
    ASSERT_GE(ZRADD(3, &buf, sizeof buf, 'n', h_), 0);
    EXPECT_EQ(ZREXPDB3(3, "out.dbf", nullptr, 0, &buf, h_), ZR_DB3_BAD_COLUMNS);
    EXPECT_FALSE(exists("out.dbf"));
}

} // namespace

namespace {

class ImportTest : public DbaseTest {};

TEST_F(ImportTest, ReadsWhatTheExportWrote) {
    add("abc", -5, 123456, 1.5);
    add("gone", 1, 2, 3.0);
    add("def", 6, 7, 8.0);
    add("ghi", 9, 10, 11.0);
    ASSERT_EQ(ZRDELD(k_, 2, h_), 0);
    Row buf;
    ASSERT_EQ(ZREXPDB3(k_, "e.dbf", nullptr, 0, &buf, h_), 0);
    // One more record, marked deleted in the dBase file itself.
    std::vector<uint8_t> b = read_file("e.dbf");
    b[4] = 4;
    std::vector<uint8_t> extra(44, ' ');
    extra[0] = '*';
    b.insert(b.end(), extra.begin(), extra.end());
    write_file("e.dbf", b);

    int32_t numrec = -1, fixsize = -1;
    const int16_t k = ZRIMPDB3("i.dat", "e.dbf", &numrec, &fixsize, h_);
    ASSERT_GE(k, 0);
    EXPECT_EQ(numrec, 3);
    EXPECT_EQ(fixsize, 43);
    char rec[43];
    int16_t del;
    ASSERT_EQ(ZRGETD(k, 1, rec, &del, h_), 0);
    EXPECT_EQ(std::string(rec, 43), std::string("abc       ") + "    -5" + "     123456" + "         1.50000");
    ASSERT_EQ(ZRGETD(k, 3, rec, &del, h_), 0);
    EXPECT_EQ(std::string(rec, 10), "ghi       ");
    ASSERT_EQ(ZRCLOSED(k, h_), 0);
    EXPECT_EQ(read_file("i.dat").size(), 24u + 3 * 46);
}

TEST_F(ImportTest, FailuresLeaveNothingBehind) {
    add("abc", 1, 2, 3.0);
    Row buf;
    ASSERT_EQ(ZREXPDB3(k_, "e.dbf", nullptr, 0, &buf, h_), 0);
    int32_t n, size;
    EXPECT_EQ(ZRIMPDB3("i.dat", "missing.dbf", &n, &size, h_), ZR_DB3_OPEN);
    write_file("short.dbf", {3, 1, 2});
    EXPECT_EQ(ZRIMPDB3("i.dat", "short.dbf", &n, &size, h_), ZR_DB3_READ_HEADER);
    // A header that counts more records than the file holds.
    std::vector<uint8_t> b = read_file("e.dbf");
    b[4] = 9;
    write_file("more.dbf", b);
    EXPECT_EQ(ZRIMPDB3("i.dat", "more.dbf", &n, &size, h_), ZR_DB3_READ_RECORD);
    EXPECT_FALSE(exists("i.dat"));
    // An existing data file is refused by the creation and left as it was.
    EXPECT_EQ(ZRIMPDB3("e.dat", "e.dbf", &n, &size, h_), ZR_FILE_EXISTS);
    // A record length the data file cannot have.
    b = read_file("e.dbf");
    b[10] = 0;
    b[11] = 0;
    write_file("zero.dbf", b);
    EXPECT_EQ(ZRIMPDB3("i.dat", "zero.dbf", &n, &size, h_), ZR_BAD_RECORD_SIZE);
    b[10] = 1; // a record of the delete flag alone
    write_file("one.dbf", b);
    EXPECT_EQ(ZRIMPDB3("i.dat", "one.dbf", &n, &size, h_), ZR_BAD_RECORD_SIZE);
    // A header length past the end of the file.
    b = read_file("e.dbf");
    b[8] = 0xFF;
    b[9] = 0x7F;
    write_file("far.dbf", b);
    EXPECT_EQ(ZRIMPDB3("i.dat", "far.dbf", &n, &size, h_), ZR_DB3_READ_RECORD);
    EXPECT_FALSE(exists("i.dat"));
    // The slot of every failed import is free again.
    EXPECT_EQ(ZRCRDATA("next.dat", 8, 0, nullptr, h_), 1);
}

} // namespace
