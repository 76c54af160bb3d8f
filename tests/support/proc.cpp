#include "support/proc.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zrtest {
namespace {
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In a forked child: onto the other machine, when the suite runs across two.
bool enter_peer_machine() {
    const char* ns = std::getenv("ZR_TEST_PEER_MNTNS");
    if (!ns || !*ns) return true;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return false;
    const int fd = ::open(ns, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNS) == 0;
    ::close(fd);
    // The directory is looked up again, now through the other mount.
    return entered && ::chdir(here) == 0;
}
} // namespace

double slowness() {
    static const double measured = [] {
        // A local disk does one round in a few microseconds; 50 is taken as
        // the pace the tests' deadlines were set for.
        constexpr int kRounds = 20;
        constexpr double kLocalRoundUs = 50;
        const std::string path = ".slowness." + std::to_string(::getpid());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1.0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 8;
            ::fcntl(fd, F_OFD_SETLK, &fl);
            const char b[8] = {};
            if (::pwrite(fd, b, sizeof b, 0) < 0) break;
            fl.l_type = F_UNLCK;
            ::fcntl(fd, F_OFD_SETLK, &fl);
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
        ::close(fd);
        ::unlink(path.c_str());
        return std::max(1.0, us / kLocalRoundUs);
    }();
    return measured;
}

ChildProcess::ChildProcess(std::function<int(ChildProcess&)> body) {
    // A write to a child that has gone reports failure instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(to_child_) != 0) return;
    if (::pipe(to_parent_) != 0) {
        close_fd(to_child_[0]);
        close_fd(to_child_[1]);
        return;
    }
    // Nothing buffered may be written twice.
    std::fflush(nullptr);
    // Across two machines the children take turns: the first, third... run
    // on the other machine, the second, fourth... on this one, so that
    // programs adding at once meet on both.
    static int children = 0;
    const bool on_peer = children++ % 2 == 0;
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int* fd : {&to_child_[0], &to_child_[1], &to_parent_[0], &to_parent_[1]}) close_fd(*fd);
        return;
    }
    if (pid == 0) {
        if (on_peer && !enter_peer_machine()) ::_exit(kNoPeerMachine);
        close_fd(to_child_[1]);
        close_fd(to_parent_[0]);
        in_ = to_child_[0];
        out_ = to_parent_[1];
        int code = 100;
        try {
            code = body(*this);
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    pid_ = pid;
    close_fd(to_child_[0]);
    close_fd(to_parent_[1]);
    in_ = to_parent_[0];
    out_ = to_child_[1];
}

ChildProcess::~ChildProcess() { wait(); }

bool ChildProcess::send(const void* p, size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t r = ::write(out_, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool ChildProcess::receive(void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::read(in_, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int ChildProcess::wait() {
    close_fd(out_);
    close_fd(in_);
    if (pid_ <= 0) return status_;
    int st = 0;
    pid_t r;
    do r = ::waitpid(static_cast<pid_t>(pid_), &st, 0);
    while (r < 0 && errno == EINTR);
    pid_ = -1;
    if (r < 0) status_ = -1;
    else if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) status_ = 128 + WTERMSIG(st);
    else status_ = -1;
    return status_;
}

ProgramRun run_program(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "reader.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "reader.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProgramRun run;
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.err = std::string("posix_spawn: ") + std::strerror(rc);
        return run;
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            run.err = std::string("waitpid: ") + std::strerror(errno);
            return run;
        }
    }
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    auto slurp = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run.out = slurp("reader.out");
    run.err = slurp("reader.err");
    return run;
}

} // namespace zrtest
