// dBase files this library writes, as other software reads them: GDAL (its
// ogr2ogr writing the records out as GeoJSON) and Python's dbfread.
#include "support/fixture.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/proc.h"
#include "zr.hpp"

namespace {

using json = nlohmann::json;
using zrtest::TempDirTest;

// The values of every record, in column order, as a reader gives them.
using Rows = std::vector<std::vector<json>>;

class ReadersTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (access(ZR_OGR2OGR, X_OK) != 0)
            ZR_SKIP_OR_FAIL("GDAL's ogr2ogr is not installed (Debian: gdal-bin; ./dev install test)");
        if (access(ZR_DBFREAD, R_OK) != 0)
            ZR_SKIP_OR_FAIL("Python's dbfread is not installed (Debian: python3-dbfread; ./dev install test)");
    }

    static Rows gdal(const std::string& dbf) {
        const zrtest::ProgramRun r = zrtest::run_program({ZR_OGR2OGR, "-f", "GeoJSON", "/vsistdout/", dbf});
        EXPECT_EQ(r.status, 0) << r.err;
        // Properties in column order, as GDAL writes them.
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out, nullptr, false);
        Rows rows;
        if (j.is_discarded() || !j.contains("features")) {
            ADD_FAILURE() << "ogr2ogr printed no GeoJSON:\n" << r.out.substr(0, 500) << r.err;
            return rows;
        }
        for (const auto& f : j.at("features")) {
            std::vector<json> values;
            for (const auto& [name, value] : f.at("properties").items()) values.push_back(json::parse(value.dump()));
            rows.push_back(values);
        }
        return rows;
    }

    static Rows dbfread(const std::string& dbf) {
        const zrtest::ProgramRun r = zrtest::run_program({ZR_PYTHON, std::string(ZR_INTEROP_DIR) + "/read_dbfread.py", dbf});
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        Rows rows;
        if (j.is_discarded() || !j.contains("records")) {
            ADD_FAILURE() << "dbfread printed no JSON:\n" << r.out.substr(0, 500) << r.err;
            return rows;
        }
        for (const json& rec : j.at("records")) rows.push_back(rec.get<std::vector<json>>());
        return rows;
    }
};

#pragma pack(push, 1)
struct Amounts {
    int32_t count;
    double amount;
};
#pragma pack(pop)

// A number too wide for its column is written as '*', which both readers
// take for no value; the numbers that fit read back as written, and the
// export counts the others.
TEST_F(ReadersTest, ANumberTooWideForItsColumnReadsAsNoValue) {
    zr::Client client;
    zr::DataFile file = client.create<Amounts>("a.dat", zr::Fields().int32("count").float64("amount"));
    const Amounts rows[] = {{-9999, 999.99}, {10000, 98765432109876544.0}, {-10000, -1e18}, {42, -99.99}};
    for (const Amounts& a : rows) ASSERT_TRUE(file.add(a));
    _zrdb3fd columns[2] = {};
    std::memcpy(columns[0].db3name, "COUNT", 5);
    columns[0].db3type = 'N';
    columns[0].db3len = 5;
    columns[0].zroffset = offsetof(Amounts, count);
    columns[0].zrtype = 'l';
    std::memcpy(columns[1].db3name, "AMOUNT", 6);
    columns[1].db3type = 'N';
    columns[1].db3len = 6;
    columns[1].db3dec = 2;
    columns[1].zroffset = offsetof(Amounts, amount);
    columns[1].zrtype = 'd';
    EXPECT_EQ(file.export_dbase("a.dbf", columns), 3);

    const Rows want = {{-9999, 999.99}, {10000, nullptr}, {nullptr, nullptr}, {42, -99.99}};
    EXPECT_EQ(gdal(dir_ + "/a.dbf"), want) << "GDAL";
    EXPECT_EQ(dbfread(dir_ + "/a.dbf"), want) << "dbfread";
}

} // namespace
