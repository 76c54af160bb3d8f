// The platform layer's answers: a call that acts gives 0 or -1, one that
// yields gives its number or -1, a lock its LockResult; and where a system
// call failed, the reason stays with the client's call, while a refusal of
// the layer's own (a bad handle, a negative position) or another program's
// lock keeps none.
#include "support/fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "os/os.h"

namespace {

using namespace zr::os;

class Seam : public zrtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::FILE* f = std::fopen("file.bin", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789", f);
        std::fclose(f);
        rw = os_open("file.bin");
        ro = os_open_read("file.bin");
        ASSERT_GE(rw, 0);
        ASSERT_GE(ro, 0);
    }
    void TearDown() override {
        os_close(rw);
        os_close(ro);
        TempDirTest::TearDown();
    }
    int rw = -1, ro = -1;
};

TEST_F(Seam, EachFailureKeepsTheSystemsReasonAndNoOtherDoes) {
    // A descriptor this process never opened: every system call on it fails.
    constexpr int kNeverOpened = 30000;
    LockFound found;
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        int64_t answer;
        int error; // 0: no system call failed
    };
    const Case cases[] = {
        {"remove a missing file", [] { return os_remove("missing.bin"); }, -1, ENOENT},
        {"open a missing file", [] { return os_open("missing.bin"); }, -1, ENOENT},
        {"ask for locks through a descriptor never opened",
         [&] { return os_lock_query(kNeverOpened, 0, 1, &found); }, -1, EBADF},
        {"cut a file through a handle that only reads", [&] { return os_truncate(ro, 0); }, -1, EINVAL},
        {"seek to a negative position", [&] { return os_seek(rw, -1); }, -1, 0},
        {"seek through a handle out of range", [] { return os_seek(-1, 0); }, -1, 0},
        {"seek", [&] { return os_seek(rw, 4); }, 0, 0},
        {"the length", [&] { return os_seek_end(rw); }, 10, 0},
        {"remove a file", [] {
             std::FILE* f = std::fopen("gone.bin", "w");
             std::fclose(f);
             return os_remove("gone.bin");
         }, 0, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        ReasonScope scope(0);
        EXPECT_EQ(t.call(), t.answer);
        EXPECT_EQ(os_reason(0), t.error);
        EXPECT_EQ(os_thread_reason(), t.error);
    }
}

TEST_F(Seam, AConflictIsNoFailureOfTheSystem) {
    ASSERT_EQ(os_lock_range(rw, 0, 4), LockResult::ok);
    ReasonScope scope(0);
    EXPECT_EQ(os_read_lock_range(ro, 2, 4), LockResult::conflict);
    EXPECT_EQ(os_reason(0), 0);
    EXPECT_EQ(os_unlock_range(rw, 0, 4), LockResult::ok);
}

} // namespace
