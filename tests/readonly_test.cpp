// A data file and an index file that this program may read but not write open
// for reading: reads work, every call that would write answers ZR_READ_ONLY
// and changes nothing, and the open keeps out every program that may write
// the file while it lasts. The reader is a forked child: under root, which may
// write any file, it takes the identity of "nobody".
#include "support/fixture.h"
#include "support/files.h"
#include "support/indexes.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <span>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "zr.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::read_file;
using zrtest::TempDirTest;

constexpr int32_t kSize = 8;
constexpr uid_t kNobody = 65534;

Bytes rec(int32_t id) {
    Bytes r(kSize, 'x');
    std::memcpy(r.data(), &id, 4);
    return r;
}

class ReadOnly : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        zrtest::reset_library();
        const int16_t h = ZRINIT();
        ASSERT_GE(h, 0);
        ASSERT_EQ(ZRCRDATA("d.dat", kSize, 0, nullptr, h), 0);
        _zrcrind c = zrtest::index_on('l', 4, 0, 2);
        ASSERT_EQ(ZRCRIND(0, "d.idx", 1, &c, h), 0);
        for (int32_t id : {1, 2, 3}) ASSERT_EQ(ZRADD(0, rec(id).data(), kSize, 'n', h), 0);
        ASSERT_EQ(ZRDELD(0, 3, h), 0);
        ASSERT_EQ(ZRCLOSED(0, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
        // Readable by everyone, writable by no one but root.
        const bool root = ::geteuid() == 0;
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        for (const char* f : {"d.dat", "d.idx"}) ASSERT_EQ(::chmod(f, root ? 0644 : 0444), 0);
        data_ = read_file("d.dat");
        index_ = read_file("d.idx");
    }

    // Runs `reader` in a child that may read the files but not write them;
    // its text ("" when all went well) comes back. `meanwhile` runs here each
    // time the child writes a byte to its pipe, and answers with a byte.
    std::string as_reader(const std::function<std::string(int to_parent, int from_parent)>& reader,
                          const std::function<void()>& meanwhile = {}) {
        int up[2], down[2], out[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0 || ::pipe(out) != 0) return "no pipes";
        const pid_t pid = ::fork();
        if (pid < 0) return "no fork";
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            ::close(out[0]);
            std::string said;
            if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) said = "setuid refused";
            zrtest::reset_library();
            if (said.empty()) said = reader(up[1], down[0]);
            if (said.empty()) said = "ok";
            (void)!::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        ::close(out[1]);
        char c;
        while (::read(up[0], &c, 1) == 1) {
            if (meanwhile) meanwhile();
            (void)!::write(down[1], "g", 1);
        }
        std::string said;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        ::close(up[0]);
        ::close(down[1]);
        ::close(out[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return said == "ok" ? "" : said.empty() ? "the reader died" : said;
    }

    Bytes data_, index_;
};

std::string expect_eq(const char* what, long got, long want) {
    return got == want ? "" : std::string(what) + ": " + std::to_string(got) + ", not " + std::to_string(want) + "\n";
}

// Asks the parent to run its part, and waits for it.
void step(int to_parent, int from_parent) {
    char c = 's';
    (void)!::write(to_parent, &c, 1);
    (void)!::read(from_parent, &c, 1);
}

TEST_F(ReadOnly, ReadsWorkAndEveryWriteIsRefusedUnchanged) {
    const std::string said = as_reader([](int, int) {
        std::string bad;
        const int16_t h = ZRINIT();
        // The read-write open is refused for permission: the file opens for reading.
        const int16_t k = ZROPEND("d.dat", h);
        if (k < 0) return expect_eq("ZROPEND", k, 0);
        char ret[8] = {'y'};
        const int16_t l = ZROPENI(k, "d.idx", ret, h);
        bad += expect_eq("ZROPENI", l, 0);
        Bytes buf(kSize), work(kSize);
        int16_t del = 0;
        int32_t n = 0;
        bad += expect_eq("ZRGETD", ZRGETD(k, 2, buf.data(), &del, h), 0);
        bad += expect_eq("ZRGETD's record", buf == rec(2), 1);
        bad += expect_eq("ZRGETI", ZRGETI(k, l, 0, rec(1).data(), buf.data(), &del, h), 0);
        bad += expect_eq("ZRGETLI", ZRGETLI(k, l, 0, buf.data(), &del, h), 0);
        bad += expect_eq("ZRGETLI's deleted mark", del, 1);
        int32_t numrec = 0;
        bad += expect_eq("ZRSTATD", ZRSTATD(k, &numrec, nullptr, nullptr, nullptr, nullptr, h), 0);
        bad += expect_eq("records", numrec, 3);
        bad += expect_eq("ZRGETD before the cursor calls", ZRGETD(k, 1, buf.data(), &del, h), 0);
        const Bytes key = rec(1), other = rec(9);
        struct Write {
            const char* name;
            std::function<int16_t()> call;
        };
        const Write writes[] = {
            {"ZRADD", [&] { return ZRADD(k, other.data(), kSize, 'n', h); }},
            {"ZRUPD", [&] { return ZRUPD(k, 1, other.data(), kSize, &del, work.data(), 1, h); }},
            {"ZRUPCD", [&] { return ZRUPCD(k, other.data(), kSize, &del, work.data(), 1, h); }},
            {"ZRUPI", [&] { return ZRUPI(k, l, 0, key.data(), other.data(), kSize, &del, work.data(), 1, h); }},
            {"ZRUPCI", [&] { return ZRUPCI(k, l, 0, other.data(), kSize, &del, work.data(), 1, h); }},
            {"ZRDELD", [&] { return ZRDELD(k, 1, h); }},
            {"ZRUNDELD", [&] { return ZRUNDELD(k, 3, h); }},
            {"ZRDELCD", [&] { return ZRDELCD(k, h); }},
            {"ZRUDELCD", [&] { return ZRUDELCD(k, h); }},
            {"ZRDELI", [&] { return ZRDELI(k, l, 0, key.data(), h); }},
            {"ZRUNDELI", [&] { return ZRUNDELI(k, l, 0, rec(3).data(), h); }},
            {"ZRDELCI", [&] { return ZRDELCI(k, l, 0, h); }},
            {"ZRUDELCI", [&] { return ZRUDELCI(k, l, 0, h); }},
            {"ZRPURGE", [&] { return ZRPURGE(k, work.data(), &n, h); }},
        };
        for (const Write& w : writes) bad += expect_eq(w.name, w.call(), ZR_READ_ONLY);
        // Reads go on as before.
        bad += expect_eq("ZRGETD after", ZRGETD(k, 1, buf.data(), &del, h), 0);
        bad += expect_eq("ZRGETD's record after", buf == rec(1) && del == 0, 1);
        bad += expect_eq("ZRCLOSED", ZRCLOSED(k, h), 0);
        // Counting the records anew would write the counters.
        bad += expect_eq("ZRRBDBH", ZRRBDBH("d.dat", work.data(), h), ZR_READ_ONLY);
        return bad;
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_file("d.dat"), data_);
    EXPECT_EQ(read_file("d.idx"), index_);
}

// Through zr.hpp: the refusal is a zr::error that compares with zr::errc::read_only.
TEST_F(ReadOnly, TheCppInterfaceThrowsTheRefusal) {
    const std::string said = as_reader([](int, int) -> std::string {
        zr::Client c;
        zr::DataFile f = c.open("d.dat");
        try {
            struct Rec {
                int32_t id;
                char fill[4];
            };
            if (f.get<Rec>(1).id != 1) return "record 1 misread\n";
            const Bytes more = rec(9);
            f.add(std::as_bytes(std::span(more)));
        } catch (const zr::error& e) {
            if (e.code() != zr::errc::read_only) return std::string("add: ") + e.what() + "\n";
            return "";
        }
        return "add: no error\n";
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_file("d.dat"), data_);
}

// While the reader has the file open, no program that may write it opens it,
// in either mode; while one has it open, the reader is refused.
TEST_F(ReadOnly, AReaderAndAWriterNeverShareTheFile) {
    std::string parent;
    const std::string said = as_reader(
        [](int up, int down) {
            std::string bad;
            const int16_t h = ZRINIT();
            const int16_t k = ZROPEND("d.dat", h);
            if (k < 0) return expect_eq("ZROPEND", k, 0);
            step(up, down); // the writers try now
            bad += expect_eq("ZRCLOSED", ZRCLOSED(k, h), 0);
            step(up, down); // a multi-user writer holds the file now
            bad += expect_eq("ZROPEND beside a multi-user writer", ZROPEND("d.dat", h), ZR_OPEN_ELSEWHERE);
            step(up, down); // a single-user writer holds it now
            bad += expect_eq("ZROPEND beside a single-user writer", ZROPEND("d.dat", h), ZR_OPEN_ELSEWHERE);
            step(up, down);
            return bad;
        },
        [&, round = 0]() mutable {
            const int16_t h = ZRINIT();
            ++round;
            if (round == 1) {
                // zrtool locks names the reader's hold.
                std::vector<zr::inspect::HeldLock> locks;
                std::string error;
                parent += expect_eq("held_locks", zr::inspect::held_locks("d.dat", {}, &locks, &error), 1);
                parent += expect_eq("the reader's hold named", locks.size() == 1 && locks[0].open_hold &&
                                        locks[0].what == "open for reading only in single-user mode", 1);
                parent += expect_eq("single-user ZROPEND", ZROPEND("d.dat", h), ZR_OPEN_ELSEWHERE);
                ZRMUSER('y', h);
                parent += expect_eq("multi-user ZROPEND", ZROPEND("d.dat", h), ZR_OPEN_ELSEWHERE);
            } else if (round == 2) {
                ZRMUSER('y', h);
                parent += expect_eq("multi-user ZROPEND alone", ZROPEND("d.dat", h), 0);
                return; // kept open, handle and all, for the reader's try
            } else if (round == 3) {
                zrtest::reset_library(); // closes the multi-user writer
                parent += expect_eq("single-user ZROPEND alone", ZROPEND("d.dat", ZRINIT()), 0);
                return;
            } else {
                zrtest::reset_library();
            }
            ZRFREE(h);
            ZRREMWIN(h);
        });
    EXPECT_EQ(said, "");
    EXPECT_EQ(parent, "");
}

// In multi-user mode a reader shares the file with the other programs, and
// its writes are refused just the same.
TEST_F(ReadOnly, AMultiUserReaderReadsAndIsRefusedWrites) {
    const std::string said = as_reader([](int, int) {
        std::string bad;
        const int16_t h = ZRINIT();
        bad += expect_eq("ZRMUSER", ZRMUSER('y', h), 0);
        const int16_t k = ZROPEND("d.dat", h);
        if (k < 0) return bad + expect_eq("ZROPEND", k, 0);
        char ret[8] = {'y'};
        const int16_t l = ZROPENI(k, "d.idx", ret, h);
        bad += expect_eq("ZROPENI", l, 0);
        Bytes buf(kSize);
        int16_t del = 0;
        bad += expect_eq("ZRGETD", ZRGETD(k, 2, buf.data(), &del, h), 0);
        bad += expect_eq("ZRGETI", ZRGETI(k, l, 0, rec(1).data(), buf.data(), &del, h), 0);
        bad += expect_eq("ZRADD", ZRADD(k, rec(9).data(), kSize, 'n', h), ZR_READ_ONLY);
        bad += expect_eq("ZRDELD", ZRDELD(k, 1, h), ZR_READ_ONLY);
        bad += expect_eq("ZRCLOSED", ZRCLOSED(k, h), 0);
        return bad;
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_file("d.dat"), data_);
    EXPECT_EQ(read_file("d.idx"), index_);
}

} // namespace
