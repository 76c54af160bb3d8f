// zrtool's subcommands of everyday work on a file of a million records, run as
// a program, each followed by a check of every file.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/proc.h"

namespace {

using zrtest::read_file;
using Outcome = zrtest::ProgramRun;

class MillionTest : public zrtest::TempDirTest {
protected:
    static Outcome zrtool(std::vector<std::string> args) {
        args.insert(args.begin(), ZRTOOL_PATH);
        return zrtest::run_program(std::move(args));
    }
    static std::string show(const Outcome& r) {
        return "exit " + std::to_string(r.status) + "\nstdout:\n" + r.out.substr(0, 2000) + "stderr:\n" +
               r.err.substr(0, 2000);
    }
};

// The subcommands of everyday work on a file of a million records with two
// index files (one of two indexes), each followed by a check of all three
// files, and each refusing what it must with the files left as they were.
TEST_F(MillionTest, EverydaySubcommandsOnAMillionRecordsKeepTheFilesInStep) {
    constexpr int kRecords = 1000000;
    // name: a permutation of the numbers, so that its index is filled out of
    // storage order; qty repeats.
    auto name_of = [](int id) {
        char b[16];
        std::snprintf(b, sizeof b, "n%07d", static_cast<int>((int64_t{id} * 7919) % kRecords));
        return std::string(b);
    };
    {
        std::ofstream csv("m.csv");
        csv << "id,name,qty\n";
        for (int id = 0; id < kRecords; ++id) csv << id << ',' << name_of(id) << ',' << id % 1000 << '\n';
    }
    Outcome r = zrtool({"create", "m.dat", "--field", "id:l", "--field", "name:s:12", "--field", "qty:h"});
    ASSERT_EQ(r.status, 0) << show(r);
    ASSERT_EQ(zrtool({"load", "m.dat", "--csv", "m.csv", "-q"}).status, 0);
    std::remove("m.csv");
    const std::vector<std::string> all = {"m.dat", "id.idx", "nq.idx"};
    auto expect_clean = [&](const std::string& after, int64_t records, int64_t entries) {
        SCOPED_TRACE("after " + after);
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), all.begin(), all.end());
        const Outcome c = zrtool(args);
        EXPECT_EQ(c.status, 0) << show(c);
        EXPECT_NE(c.out.find("clean, " + std::to_string(records) + " records, " + std::to_string(entries) +
                             " index entries"),
                  std::string::npos)
            << c.out;
    };
    auto bytes_of = [&] {
        std::vector<std::vector<uint8_t>> b;
        for (const std::string& f : all) b.push_back(read_file(f));
        return b;
    };
    auto get = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = {"get", "m.dat"};
        args.insert(args.end(), tail.begin(), tail.end());
        return zrtool(args);
    };

    // index create: a unique index, and a file of two over repeating keys.
    r = zrtool({"index", "create", "m.dat", "nq.idx", "--key", "qty"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_NE(r.err.find("have the same key in index 0"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("nq.idx"));
    ASSERT_EQ(zrtool({"index", "create", "m.dat", "id.idx", "--key", "id", "-q"}).status, 0);
    ASSERT_EQ(zrtool({"index", "create", "m.dat", "nq.idx", "--key", "name", "--key", "qty+id", "--duplicates",
                      "-q"})
                  .status,
              0);
    expect_clean("index create", kRecords, 3 * int64_t{kRecords});

    // get: whole keys and a prefix, in every index.
    EXPECT_EQ(get({"id.idx", "123456"}).out, "#123457 id=123456 name=\"" + name_of(123456) + "\" qty=456\n");
    EXPECT_EQ(get({"nq.idx", name_of(999999)}).out,
              "#1000000 id=999999 name=\"" + name_of(999999) + "\" qty=999\n");
    r = get({"nq.idx", "--prefix", "n000012"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
    r = get({"nq.idx", "--nl", "1", "--prefix", "7"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kRecords / 1000) << show(r);
    EXPECT_EQ(get({"id.idx", "1000000"}).status, 1);

    // dump in key order from a key, to a key, at most so many.
    r = zrtool({"dump", "m.dat", "--index", "id.idx", "--nl", "0", "--from", "500000", "--to", "500009", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << show(r);
    std::string want = "@rec,id,name,qty\n";
    for (int id = 500000; id <= 500009; ++id)
        want += std::to_string(id + 1) + "," + std::to_string(id) + "," + name_of(id) + "," +
                std::to_string(id % 1000) + "\n";
    EXPECT_EQ(r.out, want);
    r = zrtool({"dump", "m.dat", "--index", "nq.idx", "--nl", "0", "--from", "n0999998", "--limit", "5", "--format", "csv"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << show(r);

    // delete and undelete by number and by key; the indexes keep every entry.
    std::vector<std::string> del = {"delete", "m.dat"};
    for (int n = 1; n <= kRecords; n += 1000) {
        del.push_back("--record");
        del.push_back(std::to_string(n));
    }
    ASSERT_EQ(zrtool(del).status, 0);
    r = zrtool({"delete", "m.dat", "--index", "id.idx", "--key", "777777"});
    ASSERT_EQ(r.status, 0) << show(r);
    auto before = bytes_of();
    r = zrtool({"delete", "m.dat", "--record", "1"});
    EXPECT_EQ(r.status, 1) << show(r);
    r = zrtool({"delete", "m.dat", "--record", "1000001"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_TRUE(bytes_of() == before);
    ASSERT_EQ(zrtool({"undelete", "m.dat", "--record", "1001"}).status, 0);
    expect_clean("delete and undelete", kRecords, 3 * int64_t{kRecords});

    // update: in place, moved with its keys, and refused on a taken key.
    r = zrtool({"update", "m.dat", "nq.idx", "--index", "id.idx", "--key", "42", "--set", "qty=7"});
    ASSERT_EQ(r.status, 0) << show(r);
    EXPECT_NE(r.err.find("moved to 1000001"), std::string::npos) << r.err;
    r = zrtool({"update", "m.dat", "id.idx", "--index", "nq.idx", "--key", name_of(43), "--set", "id=44"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_NE(r.err.find("is record 45's"), std::string::npos) << r.err;
    r = zrtool({"update", "m.dat", "id.idx", "nq.idx", "--index", "id.idx", "--key", "43", "--set", "name=zz"});
    ASSERT_EQ(r.status, 0) << show(r);
    expect_clean("update", kRecords + 2, 3 * int64_t{kRecords + 2});
    EXPECT_EQ(get({"nq.idx", "zz"}).out, "#1000002 id=43 name=\"zz\" qty=43\n");

    // compact: the deleted records go and every file shrinks.
    const int deleted = kRecords / 1000 - 1 + 1 + 2;
    before = bytes_of();
    r = zrtool({"compact", "m.dat", "id.idx", "nq.idx"});
    ASSERT_EQ(r.status, 0) << show(r);
    EXPECT_NE(r.err.find(std::to_string(deleted) + " deleted records removed"), std::string::npos) << r.err;
    const auto after = bytes_of();
    EXPECT_LT(after[0].size(), before[0].size());
    EXPECT_LT(after[1].size(), before[1].size());
    // Each index file is the one a new index create gives: built over the
    // records there are, with nothing behind its last node. (A tree filled in
    // no key order, as the names are, may come out a little larger or smaller
    // than before.)
    ASSERT_EQ(zrtool({"index", "create", "m.dat", "fresh.idx", "--key", "name", "--key", "qty+id", "--duplicates",
                      "-q"})
                  .status,
              0);
    EXPECT_TRUE(read_file("fresh.idx") == after[2]);
    expect_clean("compact", kRecords + 2 - deleted, 3 * int64_t{kRecords + 2 - deleted});
    EXPECT_EQ(get({"id.idx", "43"}).out, "#" + std::to_string(kRecords + 2 - deleted) + " id=43 name=\"zz\" qty=43\n");
}

} // namespace
