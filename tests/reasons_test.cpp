// The system's reason comes with a failure: a status that a failed system call
// caused gives its errno (zr_last_error, zr_status_reason, zr.hpp's what()),
// kept per client handle, and a failure that is no system call's gives none.
#include "support/fixture.h"
#include "support/indexes.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zr.hpp"

namespace {

using zrtest::TempDirTest;

// TearDown also runs when SetUp fails an assertion, so h may then still be -1 or hold ZRINIT's
// negative status when it is passed on.
class Reasons : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        zrtest::reset_library();
        h = ZRINIT();
        ASSERT_GE(h, 0);
    }
    void TearDown() override {
        // Closes numbers 0 to 4 whether or not the test opened them and ignores the answers, so a
        // test may leave its data files open.
        for (int16_t k = 0; k < 5; ++k) ZRCLOSED(k, h);
        ZRFREE(h);
        ZRREMWIN(h);
        TempDirTest::TearDown();
    }
    int16_t h = -1;
};

TEST_F(Reasons, EachStatusOfAFailedSystemCallGivesItsErrno) {
    std::filesystem::create_directory("dir");
    std::vector<uint8_t> rec(8, 0);
    // Stays open through all the rows: the index and dBase rows need a valid data file so that
    // only their path can fail.
    const int16_t k = ZRCRDATA("d.dat", 8, 0, nullptr, h);
    ASSERT_GE(k, 0);
    struct Case {
        const char* what;
        // Wrapped in a function so that the call runs inside the loop, after the earlier failure
        // has been set up, and not while the table is built.
        std::function<int16_t()> call;
        int16_t status;
        int error; // 0: the failure is no system call's
    };
    const Case cases[] = {
        {"create in a missing directory", [&] { return ZRCRDATA("no/such.dat", 8, 0, nullptr, h); }, ZR_CREATE_DATA,
         ENOENT},
        {"open a directory", [&] { return ZROPEND("dir", h); }, ZR_OPEN_DATA, EISDIR},
        {"open a missing file", [&] { return ZROPEND("missing.dat", h); }, ZR_NO_DATA_FILE, 0},
        {"open a file of another program", [&] {
             // The text must be closed, and so flushed, before ZROPEND reads it. Opening and
             // reading then succeed and only the content is wrong, hence no errno.
             std::FILE* f = std::fopen("text.dat", "w");
             std::fputs("name,born\n", f);
             std::fclose(f);
             return ZROPEND("text.dat", h);
         }, ZR_BAD_SIGNATURE, 0},
        {"an index file in a missing directory", [&] {
             _zrcrind d = zrtest::index_on('l', 4, 0, 2);
             return ZRCRIND(k, "no/such.idx", 1, &d, h);
         }, ZR_CREATE_INDEX, ENOENT},
        {"a dBase file in a missing directory", [&] {
             _zrdb3fd m{};
             std::memcpy(m.db3name, "n", 1);
             m.db3type = 'N';
             m.db3len = 6;
             m.zrtype = 'l';
             return ZREXPDB3(k, "no/such.dbf", &m, 1, rec.data(), h);
         }, ZR_DB3_CREATE, ENOENT},
        {"a refused argument", [&] { return ZRAUTOUP('x', h); }, ZR_BAD_AUTOUP_FLAG, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // A reason left by a failure before is forgotten by the next call.
        ASSERT_EQ(ZRCRDATA("no/such.dat", 8, 0, nullptr, h), ZR_CREATE_DATA);
        // Proves that a stale ENOENT is really there. The rows that expect 0 or EISDIR then show
        // that the call under test replaced it; a row that expects ENOENT itself could not tell
        // the two apart.
        ASSERT_EQ(zr_last_error(h), ENOENT);
        EXPECT_EQ(t.call(), t.status);
        EXPECT_EQ(zr_last_error(h), t.error);
        EXPECT_EQ(zr_thread_last_error(), t.error);
        char text[512];
        // With errno 0 the text is the status text alone, with no colon after it. The result is
        // the length without the terminating zero.
        const size_t n = zr_status_reason(t.status, zr_last_error(h), text, sizeof text);
        const std::string want = t.error ? std::string(zr_status_text(t.status)) + ": " + std::strerror(t.error)
                                         : std::string(zr_status_text(t.status));
        EXPECT_EQ(std::string(text), want);
        EXPECT_EQ(n, want.size());
    }
    // A call that succeeds leaves no reason behind.
    ASSERT_EQ(ZRCRDATA("no/such.dat", 8, 0, nullptr, h), ZR_CREATE_DATA);
    ASSERT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    EXPECT_EQ(zr_last_error(h), 0);
    EXPECT_EQ(zr_last_error(-1), 0);
    EXPECT_EQ(zr_last_error(10), 0);
}

TEST_F(Reasons, TheReasonTextIsCutToTheBufferAndEnded) {
    const std::string whole = std::string(zr_status_text(ZR_CREATE_DATA)) + ": " + std::strerror(ENOENT);
    char small[10];
    // Filled with a visible byte so that a missing terminator would show up in the comparison
    // below.
    std::memset(small, 'x', sizeof small);
    // The full length is returned even when the text is cut, so a result not below the buffer size
    // tells the caller of the cut. Here 9 characters and the zero fill the 10 bytes.
    EXPECT_EQ(zr_status_reason(ZR_CREATE_DATA, ENOENT, small, sizeof small), whole.size());
    EXPECT_EQ(std::string(small), whole.substr(0, 9));
    EXPECT_EQ(zr_status_reason(ZR_CREATE_DATA, ENOENT, nullptr, 0), whole.size());
    char one[1] = {'x'};
    // With size 0 not even the terminator may be written.
    EXPECT_EQ(zr_status_reason(ZR_CREATE_DATA, ENOENT, one, 0), whole.size());
    EXPECT_EQ(one[0], 'x');
}

// A write the system refuses (here: past the size a program may write, EFBIG)
// answers a write status with the system's reason, whichever call meets it.
TEST_F(Reasons, AWriteTheSystemRefusesGivesItsReason) {
    // The size limit and the ignored signal apply to a whole process, so a child takes them and
    // the test runner stays unaffected.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child answers through its exit code alone: 2 no data file, 3 no limit set, 4 nothing
    // refused, 5 another errno. Leaving by _exit keeps it from running the fixture's teardown on
    // the shared directory.
    if (pid == 0) {
        // By default this signal ends the process; ignored, the write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const int16_t c = ZRINIT();
        const int16_t k = ZRCRDATA("big.dat", 1000, 0, nullptr, c);
        if (k < 0) ::_exit(2);
        // A hundred records of 1000 bytes need at least 100000 bytes, so the limit is sure to be
        // passed.
        struct rlimit lim{20000, 20000};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
        std::vector<uint8_t> rec(1000, 'r');
        int16_t s = 0;
        for (int i = 0; i < 100 && s >= 0; ++i) s = ZRADD(k, rec.data(), 1000, 'y', c);
        // Should the adds all succeed, the refusal may still come while closing.
        if (s >= 0) s = ZRCLOSED(k, c);
        if (s >= 0) ::_exit(4);
        ::_exit(zr_last_error(c) == EFBIG ? 0 : 5);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Threads on their own handles each see their own reason.
TEST_F(Reasons, ThreadsOnTheirOwnHandlesKeepTheirOwnReasons) {
    std::filesystem::create_directory("dir");
    std::atomic<int> wrong{0};
    auto work = [&](const char* path, int16_t status, int error) {
        const int16_t c = ZRINIT();
        if (c < 0) {
            ++wrong;
            return;
        }
        for (int i = 0; i < 2000; ++i) {
            // The expected status also selects the call: create for ZR_CREATE_DATA, open for the
            // other thread.
            const int16_t s = status == ZR_CREATE_DATA ? ZRCRDATA(path, 8, 0, nullptr, c) : ZROPEND(path, c);
            // The two threads expect different errnos, so a value shared between them would be
            // counted here as wrong.
            if (s != status || zr_last_error(c) != error || zr_thread_last_error() != error) ++wrong;
        }
        ZRFREE(c);
        ZRREMWIN(c);
    };
    std::thread a(work, "no/such.dat", ZR_CREATE_DATA, ENOENT);
    std::thread b(work, "dir", ZR_OPEN_DATA, EISDIR);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Reasons, TheCppErrorEndsWithTheSystemsReason) {
    zr::Client c;
    try {
        c.create("no/such.dat", 8);
        ADD_FAILURE() << "no error";
    } catch (const zr::error& e) {
        EXPECT_EQ(e.status(), ZR_CREATE_DATA);
        EXPECT_EQ(e.system_errno(), ENOENT);
        const std::string what = e.what();
        const std::string tail = "(-1000): " + std::string(std::strerror(ENOENT));
        // Stops before the subtraction below could wrap around on a message shorter than the tail.
        ASSERT_GE(what.size(), tail.size()) << what;
        EXPECT_EQ(what.substr(what.size() - tail.size()), tail) << what;
    }
    // A failure that is no system call's has none.
    try {
        c.open("missing.dat");
        ADD_FAILURE() << "no error";
    } catch (const zr::error& e) {
        EXPECT_EQ(e.system_errno(), 0);
        const std::string what = e.what();
        // The message must end with the status in brackets, with no colon or reason after it.
        EXPECT_EQ(what.substr(what.size() - 4), "(-2)") << what;
    }
}

} // namespace
