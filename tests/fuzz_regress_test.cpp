// Inputs the fuzz targets found faults with, replayed through the targets' own
// drivers: each must now run through without a fault of the driver's (a walk
// that does not end, a descriptor left open) or of the sanitizers, and the call
// that went wrong must answer with the status of a damaged file. Then the
// guard against circling walks is held to sound indexes, which it must never refuse.
#include "support/fixture.h"
#include "support/layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "drivers.h"

namespace {

using zrtest::read_file;
using zrtest::TempDirTest;

enum class Target { data_file, index_file, dbase_import };

struct Case {
    Target target;
    const char* file;      // below tests/fuzz_cases/<target>/
    const char* call;      // the call that went wrong
    int16_t status;        // what it answers now
    const char* showed;    // what the input showed
};

const Case kCases[] = {
    {Target::data_file, "header-counts-every-record-deleted", "ZRDELD", ZR_READ_HEADER,
     "a header counting every record deleted took one more deletion (more deleted than records), and a purge "
     "then trusted the counters: -1 records left, and live records dropped from the count"},
    {Target::data_file, "purge-stops-before-deletions-counted", "ZRPURGE", ZR_READ_PREFIX,
     "a purge stopped by a damaged record, in a file with more deletions marked than counted, left -1 "
     "deleted records in the header, and the file could not be opened again"},
    {Target::index_file, "entry-before-first-record", "ZRSETD2I", ZR_BAD_RECORD_NUMBER,
     "an index entry of a fixed-length file pointing before the first record overflowed the record number"},
    {Target::index_file, "separator-leads-back-to-its-leaf", "ZRGETPI", ZR_READ_NODE,
     "a branch whose children both lead to one leaf sent a backward walk round that leaf for ever"},
    {Target::index_file, "shared-walk-meets-its-leaf-again", "ZRGETNI", ZR_READ_NODE,
     "in multi-user mode two leaves holding each other's edge keys sent a walk from one to the other for ever"},
    {Target::index_file, "float-walk-at-coarse-precision", "ZRGETNI", ZR_READ_NODE,
     "a sound float index walked at a coarser precision than it was built with went round in a circle"},
};

const char* target_dir(Target t) {
    switch (t) {
    case Target::data_file: return "data_file";
    case Target::index_file: return "index_file";
    case Target::dbase_import: return "dbase_import";
    }
    return "";
}

void PrintTo(const Case& c, std::ostream* os) { *os << target_dir(c.target) << "/" << c.file; }

std::vector<uint8_t> read_case(const Case& c) {
    const std::string path = std::string(ZR_FUZZ_CASES) + "/" + target_dir(c.target) + "/" + c.file;
    EXPECT_GE(zrtest::file_length(path), 0) << path;
    return read_file(path);
}

class FuzzRegressTest : public TempDirTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FuzzRegressTest, RunsThroughAndAnswersWithAStatus) {
    const Case& c = GetParam();
    const std::vector<uint8_t> in = read_case(c);
    ASSERT_FALSE(in.empty());
    zrfuzz::Trace trace;
    std::string fault;
    switch (c.target) {
    case Target::data_file: fault = zrfuzz::run_data_file(in.data(), in.size(), dir_, &trace); break;
    case Target::index_file: fault = zrfuzz::run_index_file(in.data(), in.size(), dir_, &trace); break;
    case Target::dbase_import: fault = zrfuzz::run_dbase_import(in.data(), in.size(), dir_, &trace); break;
    }
    EXPECT_EQ(fault, "") << c.showed;
    const bool answered = std::any_of(trace.begin(), trace.end(), [&](const auto& e) {
        return std::strcmp(e.first, c.call) == 0 && e.second == c.status;
    });
    EXPECT_TRUE(answered) << c.call << " never answered " << c.status << "; " << c.showed;
}

INSTANTIATE_TEST_SUITE_P(KeptInputs, FuzzRegressTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = std::string(target_dir(i.param.target)) + "_" + i.param.file;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A deep sound index (order 2: four entries a node) over 8-byte records with a
// 32-bit key: long walks, walks that end and start again, lookups between
// steps; in single-user mode and in multi-user mode.
class SoundWalkTest : public TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kRecords = 300;

    void SetUp() override {
        TempDirTest::SetUp();
        h_ = ZRINIT();
        ASSERT_GE(h_, 0);
        if (GetParam()) {
            ASSERT_EQ(ZRMUSER('y', h_), 0);
        }
        k_ = ZRCRDATA("w.dat", 8, 0, nullptr, h_);
        ASSERT_EQ(k_, 0);
        _zrcrind c = zrtest::index_on('l', 4, 0, 2);
        ASSERT_EQ(ZRCRIND(k_, "w.idx", 1, &c, h_), 0);
        for (int i = 0; i < kRecords; ++i) {
            const int32_t rec[2] = {(i * 7919) % kRecords, i};
            ASSERT_EQ(ZRADD(k_, rec, 0, 'y', h_), 0);
        }
        const std::vector<uint8_t> idx = read_file("w.idx");
        nodes_ = static_cast<int>((idx.size() - zrtest::layout::kFirstNode) / (4 * 12 + 3));
        ASSERT_GT(nodes_, 100); // many leaves, several levels
    }

    // Steps in one direction until the end; the keys met.
    std::vector<int32_t> walk(int dir) {
        std::vector<int32_t> keys;
        int32_t rec[2];
        int16_t del;
        int16_t s = dir > 0 ? ZRGETFI(k_, 0, 0, rec, &del, h_) : ZRGETLI(k_, 0, 0, rec, &del, h_);
        while (s == 0) {
            keys.push_back(rec[0]);
            s = dir > 0 ? ZRGETNI(k_, 0, 0, rec, &del, h_) : ZRGETPI(k_, 0, 0, rec, &del, h_);
        }
        EXPECT_EQ(s, dir > 0 ? ZR_END_OF_INDEX : ZR_BEGIN_OF_INDEX);
        return keys;
    }

    int16_t h_ = -1, k_ = -1;
    int nodes_ = 0;
};

TEST_P(SoundWalkTest, WalksOverEveryKeyAgainAndAgain) {
    std::vector<int32_t> sorted;
    for (int i = 0; i < kRecords; ++i) sorted.push_back(i);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(walk(1), sorted);
        std::vector<int32_t> back = walk(-1);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, sorted);
    }
}

TEST_P(SoundWalkTest, StepsAtTheEndsKeepAnsweringTheEnd) {
    int32_t rec[2];
    int16_t del;
    walk(-1); // the cursor is on the first key now
    for (int i = 0; i < 3 * nodes_; ++i) ASSERT_EQ(ZRGETPI(k_, 0, 0, rec, &del, h_), ZR_BEGIN_OF_INDEX) << i;
    EXPECT_EQ(walk(1).size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < 3 * nodes_; ++i) ASSERT_EQ(ZRGETNI(k_, 0, 0, rec, &del, h_), ZR_END_OF_INDEX) << i;
    EXPECT_EQ(walk(-1).size(), static_cast<size_t>(kRecords));
}

TEST_P(SoundWalkTest, LookupsBetweenStepsAreNoEndlessWalk) {
    int32_t rec[2];
    int16_t del;
    // A walk that looks its own key up again before every step reaches the end.
    ASSERT_EQ(ZRGETFI(k_, 0, 0, rec, &del, h_), 0);
    int met = 1;
    for (int16_t s = 0; s == 0;) {
        const int32_t key = rec[0];
        ASSERT_EQ(ZRGETI(k_, 0, 0, &key, rec, &del, h_), 0);
        if ((s = ZRGETNI(k_, 0, 0, rec, &del, h_)) == 0) ++met;
        ASSERT_TRUE(s == 0 || s == ZR_END_OF_INDEX) << s;
    }
    EXPECT_EQ(met, kRecords);
    // Back and forth over leaf boundaries after the same lookup, many more
    // times than the file has nodes.
    for (int i = 0; i < 3 * nodes_; ++i) {
        const int32_t key = 100;
        ASSERT_EQ(ZRGETI(k_, 0, 0, &key, rec, &del, h_), 0);
        for (int j = 0; j < 4; ++j) ASSERT_EQ(ZRGETNI(k_, 0, 0, rec, &del, h_), 0) << i;
        EXPECT_EQ(rec[0], 104);
        for (int j = 0; j < 4; ++j) ASSERT_EQ(ZRGETPI(k_, 0, 0, rec, &del, h_), 0) << i;
        EXPECT_EQ(rec[0], 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundWalkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "multi_user" : "single_user";
                         });

} // namespace
