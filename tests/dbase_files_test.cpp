// dBase files that other software wrote, through zrtool and back: import,
// dump, export and import of the export again. What GDAL (its ogr2ogr writing
// the records out as GeoJSON) and Python's dbfread read from the original must
// be what they read from the export: the same columns, names and values. The
// files are shapefiles' attribute tables out of Debian packages (fetched by
// ./dev install test, see .ci/debian-data) and files that GDAL and python-dbf
// write while the test runs.
#include "support/fixture.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/proc.h"

namespace {

using json = nlohmann::ordered_json;
using zrtest::ProgramRun;
using zrtest::run_program;
using zrtest::read_text;
using zrtest::TempDirTest;
using zrtest::write_text;

std::string show(const ProgramRun& r) { return "status " + std::to_string(r.status) + "\n" + r.out + r.err; }

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The rows of CSV text as zrtool dump writes it: cells quoted when they hold
// a comma, a quote or a line break, a quote in them doubled.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n') {
            row.push_back(cell);
            rows.push_back(row);
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    return rows;
}

// A file as dbfread reads it: its columns, its records as objects from the
// column names to the values, and each column's bytes.
struct DbfreadTable {
    json fields = json::array();
    std::vector<json> records;
    std::vector<std::vector<std::string>> raw;
};

// Where a file of the table comes from.
enum class Source {
    debian,     // a file of a Debian package, under ZR_DBASE_FILES
    gdal,       // written by ogr2ogr from a CSV file
    python_dbf, // written by python-dbf: dBase III with a deleted record
};

struct DbaseFile {
    const char* name;
    Source source;
    const char* path; // under ZR_DBASE_FILES for a Debian package's
    uint32_t counted; // records the header counts, deleted ones too
    size_t live;      // records not marked deleted
    size_t columns;
    int mark; // the code page mark (byte 29); 0 none
};

// A row by its name in gtest's messages.
void PrintTo(const DbaseFile& f, std::ostream* os) { *os << f.name; }

class DbaseFilesTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (access(ZR_OGR2OGR, X_OK) != 0)
            ZR_SKIP_OR_FAIL("GDAL's ogr2ogr is not installed (Debian: gdal-bin; ./dev install test)");
        if (access(ZR_DBFREAD, R_OK) != 0)
            ZR_SKIP_OR_FAIL("Python's dbfread is not installed (Debian: python3-dbfread; ./dev install test)");
    }

    static ProgramRun zrtool(std::vector<std::string> args) {
        args.insert(args.begin(), ZRTOOL_PATH);
        return run_program(args);
    }

    static ProgramRun python(const char* script, const std::string& arg) {
        return run_program({ZR_PYTHON, std::string(ZR_INTEROP_DIR) + "/" + script, arg});
    }

    // The properties of each record, in column order, as GDAL writes them:
    // a column GDAL reads as unset is left out.
    static std::vector<json> gdal(const std::string& dbf) {
        const ProgramRun r = run_program({ZR_OGR2OGR, "-f", "GeoJSON", "/vsistdout/", dbf});
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        std::vector<json> rows;
        if (j.is_discarded() || !j.contains("features")) {
            ADD_FAILURE() << "ogr2ogr printed no GeoJSON for " << dbf << ":\n" << r.out.substr(0, 500) << r.err;
            return rows;
        }
        for (const json& f : j.at("features")) rows.push_back(f.at("properties"));
        return rows;
    }

    static DbfreadTable dbfread(const std::string& dbf) {
        const ProgramRun r = python("read_dbfread_columns.py", dbf);
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        DbfreadTable t;
        if (j.is_discarded() || !j.contains("records")) {
            ADD_FAILURE() << "dbfread printed no JSON for " << dbf << ":\n" << r.out.substr(0, 500) << r.err;
            return t;
        }
        t.fields = j.at("fields");
        for (const json& values : j.at("records")) {
            json rec = json::object();
            for (size_t i = 0; i < t.fields.size(); ++i) rec[t.fields[i].at("name").get<std::string>()] = values.at(i);
            t.records.push_back(rec);
        }
        for (const json& columns : j.at("raw")) {
            std::vector<std::string> bytes;
            for (const json& hex : columns) bytes.push_back(unhex(hex.get<std::string>()));
            t.raw.push_back(bytes);
        }
        return t;
    }

    // Record by record, column by column: the same names in the same order and
    // the same values, a number as the same number of the same kind (17 and
    // 17.0 differ). Names the first differences.
    static void expect_same_records(const char* reader, const std::vector<json>& original,
                                    const std::vector<json>& exported) {
        ASSERT_EQ(exported.size(), original.size()) << reader << ": records";
        int told = 0;
        for (size_t n = 0; n < original.size() && told < 5; ++n) {
            const json& a = original[n];
            const json& b = exported[n];
            std::vector<std::string> names_a, names_b;
            for (const auto& [name, value] : a.items()) names_a.push_back(name);
            for (const auto& [name, value] : b.items()) names_b.push_back(name);
            if (names_a != names_b) {
                ADD_FAILURE() << reader << ", record " << n + 1 << ": the columns " << a.dump() << " came back as "
                              << b.dump();
                ++told;
                continue;
            }
            for (const std::string& name : names_a)
                if (a.at(name).dump() != b.at(name).dump() && told++ < 5)
                    ADD_FAILURE() << reader << ", record " << n + 1 << ", column " << name << ": "
                                  << a.at(name).dump() << " came back as " << b.at(name).dump();
        }
    }

    // The dump of an imported file, CSV: a cell per column, the column's
    // bytes as they are in the file (the dBase text, its blanks too).
    static void expect_dump_is_the_columns(const std::string& dump, const DbfreadTable& t) {
        const std::vector<std::vector<std::string>> rows = csv_rows(dump);
        ASSERT_EQ(rows.size(), t.raw.size() + 1) << dump.substr(0, 500);
        std::vector<std::string> head{"@rec"};
        for (const json& f : t.fields) head.push_back(f.at("name").get<std::string>());
        EXPECT_EQ(rows[0], head);
        int told = 0;
        for (size_t n = 0; n < t.raw.size() && told < 5; ++n) {
            std::vector<std::string> want{std::to_string(n + 1)};
            want.insert(want.end(), t.raw[n].begin(), t.raw[n].end());
            if (rows[n + 1] != want && told++ < 5)
                ADD_FAILURE() << "dump, record " << n + 1 << ": " << csv_line(rows[n + 1]) << "\n  the file has "
                              << csv_line(want);
        }
    }

    static std::string csv_line(const std::vector<std::string>& cells) {
        std::string s;
        for (const std::string& c : cells) s += (s.empty() ? "[" : "|") + c;
        return s + "]";
    }

    // Makes the file a row names, in the test's folder; its path, or empty
    // (the test has failed or been skipped) when it cannot be had.
    std::string make(const DbaseFile& f) {
        switch (f.source) {
        case Source::debian: {
            const std::string path = std::string(ZR_DBASE_FILES) + "/" + f.path;
            if (access(path.c_str(), R_OK) != 0) {
                [&] {
                    ZR_SKIP_OR_FAIL(path << " is not there: run ./dev install test, which fetches it from its "
                                            "Debian package (.ci/debian-data)");
                }();
                return {};
            }
            return path;
        }
        case Source::gdal: return gdal_file();
        case Source::python_dbf: return python_dbf_files() ? "db3.dbf" : "";
        }
        return {};
    }

    // ogr2ogr writes a dBase file from a CSV file whose .csvt gives the
    // columns' types: text (accents, a comma, quotes), a date, a number with
    // decimals, an integer. The second record has none but its text, which
    // GDAL writes as a date of zeros and numbers of '*'.
    static std::string gdal_file() {
        write_text("made.csv",
             "name,born,amount,count\n"
             "\"Zo\xc3\xab\",1999-12-31,-12.5,-7\n"
             "Ana,,,\n"
             "\"\xc3\x89mile, Jr.\",2024-02-29,12345.678,42\n"
             "\"say \"\"hi\"\"\",1970-01-01,0.001,-99999\n");
        write_text("made.csvt", "\"String(20)\",\"Date\",\"Real(10.3)\",\"Integer(6)\"\n");
        const ProgramRun r = run_program({ZR_OGR2OGR, "-f", "ESRI Shapefile", "gdal.dbf", "made.csv"});
        EXPECT_EQ(r.status, 0) << show(r);
        return r.status == 0 ? "gdal.dbf" : "";
    }

    bool python_dbf_files() {
        if (access(ZR_PYTHON_DBF, R_OK) != 0) {
            [&] { ZR_SKIP_OR_FAIL("python-dbf is not installed (Debian: python3-dbf; ./dev install test)"); }();
            return false;
        }
        const ProgramRun r = python("write_pydbf.py", dir_);
        EXPECT_EQ(r.status, 0) << show(r);
        return r.status == 0;
    }

    static uint32_t counted(const std::string& dbf) {
        const std::string b = read_text(dbf);
        if (b.size() < 8) return 0;
        return static_cast<uint32_t>(static_cast<unsigned char>(b[4]) | static_cast<unsigned char>(b[5]) << 8 |
                                     static_cast<unsigned char>(b[6]) << 16 |
                                     static_cast<uint32_t>(static_cast<unsigned char>(b[7])) << 24);
    }

    static std::string hex_mark(int mark) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", mark);
        return hex;
    }

    // import, dump, export (with the code page mark import reported) and
    // import of the export: what each said and wrote. A .cpg beside the
    // original, which zrtool does not read, is put beside the export as a
    // user carries it along.
    struct Trip {
        ProgramRun import, dump, exported, dump_back;
    };
    static Trip round_trip(const std::string& dbf, int mark) {
        Trip t;
        t.import = zrtool({"import", dbf, "in.dat"});
        EXPECT_EQ(t.import.status, 0) << show(t.import);
        t.dump = zrtool({"dump", "in.dat", "--format", "csv"});
        EXPECT_EQ(t.dump.status, 0) << show(t.dump);
        std::vector<std::string> args{"export", "in.dat", "out.dbf"};
        if (mark) args.insert(args.end(), {"--codepage", hex_mark(mark)});
        t.exported = zrtool(args);
        EXPECT_EQ(t.exported.status, 0) << show(t.exported);
        const std::string cpg = std::filesystem::path(dbf).replace_extension(".cpg").string();
        if (access(cpg.c_str(), R_OK) == 0 && access("out.cpg", F_OK) != 0) write_text("out.cpg", read_text(cpg));
        const ProgramRun back = zrtool({"import", "out.dbf", "back.dat"});
        EXPECT_EQ(back.status, 0) << show(back);
        t.dump_back = zrtool({"dump", "back.dat", "--format", "csv"});
        EXPECT_EQ(t.dump_back.status, 0) << show(t.dump_back);
        return t;
    }
};

class DbaseFileTrip : public DbaseFilesTest, public ::testing::WithParamInterface<DbaseFile> {};

// Each file through import, dump, export and import again: the dump shows
// each column's bytes, the export reads in GDAL and dbfread as the original
// does, and the export imported again dumps as the original imported.
TEST_P(DbaseFileTrip, ReadsTheSameInGdalAndDbfreadAfterImportAndExport) {
    const DbaseFile& f = GetParam();
    const std::string dbf = make(f);
    if (dbf.empty()) return;
    ASSERT_EQ(counted(dbf), f.counted);
    const std::vector<json> gdal_original = gdal(dbf);
    const DbfreadTable dbfread_original = dbfread(dbf);
    ASSERT_EQ(dbfread_original.fields.size(), f.columns) << dbfread_original.fields.dump();
    // Both readers, like the import, take the live records only.
    ASSERT_EQ(dbfread_original.records.size(), f.live);
    ASSERT_EQ(gdal_original.size(), f.live);

    const Trip t = round_trip(dbf, f.mark);
    EXPECT_NE(t.import.err.find("in.dat: " + std::to_string(f.live) + " records of "), std::string::npos)
        << t.import.err;
    EXPECT_NE(t.import.err.find("a text field per dBase column"), std::string::npos) << t.import.err;
    if (f.mark) {
        EXPECT_NE(t.import.err.find("code page mark " + hex_mark(f.mark)), std::string::npos) << t.import.err;
    }
    expect_dump_is_the_columns(t.dump.out, dbfread_original);
    EXPECT_EQ(t.exported.err.find("too wide"), std::string::npos) << t.exported.err;

    expect_same_records("GDAL", gdal_original, gdal("out.dbf"));
    const DbfreadTable dbfread_export = dbfread("out.dbf");
    EXPECT_EQ(dbfread_export.fields, dbfread_original.fields) << "dbfread: the columns";
    expect_same_records("dbfread", dbfread_original.records, dbfread_export.records);
    EXPECT_EQ(dbfread_export.raw, dbfread_original.raw) << "dbfread: the columns' bytes";
    EXPECT_EQ(t.dump_back.out, t.dump.out) << "the export imported again";
}

const DbaseFile kFiles[] = {
    // name, source, path, counted, live, columns, code page mark
    {"columbus", Source::debian, "usr/lib/R/site-library/spData/shapes/columbus.dbf", 49, 49, 20, 0x57},
    {"eire", Source::debian, "usr/lib/R/site-library/spData/shapes/eire.dbf", 26, 26, 10, 0},
    {"world", Source::debian, "usr/lib/R/site-library/spData/shapes/world.dbf", 177, 177, 10, 0x57},
    {"boston_tracts", Source::debian, "usr/lib/R/site-library/spData/shapes/boston_tracts.dbf", 506, 506, 36, 0x57},
    {"sids", Source::debian, "usr/lib/R/library/foreign/files/sids.dbf", 100, 100, 14, 0x57},
    {"olinda1", Source::debian, "usr/lib/R/site-library/sf/shape/olinda1.dbf", 470, 470, 6, 0x57},
    {"naturalearth_cities", Source::debian,
     "usr/lib/python3/dist-packages/geopandas/datasets/naturalearth_cities/naturalearth_cities.dbf", 243, 243, 1, 0},
    {"gdal", Source::gdal, "", 4, 4, 4, 0x57},
    {"python_dbf", Source::python_dbf, "", 4, 3, 5, 0x03},
};

const DbaseFile& file_named(const std::string& name) {
    for (const DbaseFile& f : kFiles)
        if (name == f.name) return f;
    throw std::invalid_argument("no file " + name + " in the table");
}

INSTANTIATE_TEST_SUITE_P(Files, DbaseFileTrip, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<DbaseFile>& p) { return std::string(p.param.name); });

// A real file with accented text and the mark of code page 1252: export
// --codepage writes the mark and the .cpg file naming the code page, and GDAL
// and dbfread decode the accents of the export.
TEST_F(DbaseFilesTest, ExportWithTheCodePageMarkKeepsTheAccentsReadable) {
    const std::string dbf = make(file_named("olinda1"));
    if (dbf.empty()) return;
    const Trip t = round_trip(dbf, 0x57);
    EXPECT_NE(t.import.err.find("code page mark 0x57 (code page 1252)"), std::string::npos) << t.import.err;
    const std::string out = read_text("out.dbf");
    ASSERT_GT(out.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(out[29]), 0x57);
    EXPECT_EQ(read_text("out.cpg"), "1252\n");
    const std::string nacao = "Alto da Na\xc3\xa7\xc3\xa3o"; // ç and ã in UTF-8
    // Some records have no NM_BAIR (null).
    const auto named = [&](const json& r) { return r.contains("NM_BAIR") && r.at("NM_BAIR") == nacao; };
    size_t in_gdal = 0, in_dbfread = 0;
    for (const json& r : gdal("out.dbf")) in_gdal += named(r);
    for (const json& r : dbfread("out.dbf").records) in_dbfread += named(r);
    EXPECT_EQ(in_gdal, 5u);
    EXPECT_EQ(in_dbfread, 5u);
}

// A FoxPro file with a memo (version byte 0xF5) comes back as dBase III: its
// F column as N of the same width and decimals, its memo column as the C
// column of its block numbers (the memo text stays in the .fpt file, which
// the export has not). GDAL reads a memo column as its block numbers, so it
// reads the export as the original; dbfread reads the original's memo text.
TEST_F(DbaseFilesTest, AFoxProFileComesBackAsDbaseIIIWithTheMemoBlockNumbers) {
    if (!python_dbf_files()) return;
    const Trip t = round_trip("fox.dbf", 0x02);
    for (const char* said : {"FoxPro with memo (version byte 0xF5)", "memo columns NOTE",
                             "code page mark 0x02 (code page 850)"})
        EXPECT_NE(t.import.err.find(said), std::string::npos) << t.import.err;
    for (const char* said : {"RATE: a dBase F column, written as N", "NOTE: a dBase M column, written as C"})
        EXPECT_NE(t.exported.err.find(said), std::string::npos) << t.exported.err;
    EXPECT_EQ(read_text("out.dbf").substr(0, 1), "\x03");

    const DbfreadTable original = dbfread("fox.dbf");
    ASSERT_EQ(original.records.size(), 2u);
    expect_dump_is_the_columns(t.dump.out, original);
    expect_same_records("GDAL", gdal("fox.dbf"), gdal("out.dbf"));
    EXPECT_EQ(t.dump_back.out, t.dump.out);

    const DbfreadTable exported = dbfread("out.dbf");
    json fields = original.fields;
    fields[1]["type"] = "N";
    fields[5]["type"] = "C";
    EXPECT_EQ(exported.fields, fields);
    EXPECT_EQ(exported.raw, original.raw);
    std::vector<json> want = original.records;
    EXPECT_EQ(want[0]["NOTE"], "first note");
    for (size_t n = 0; n < want.size(); ++n) want[n]["NOTE"] = original.raw[n][5];
    expect_same_records("dbfread", want, exported.records);
}

} // namespace
