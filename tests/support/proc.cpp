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
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace zrtest {
namespace {
// The exit codes of a child whose body did not return.
constexpr int kBodyReturnedNothing = 100;
constexpr int kBodyThrew = 101;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The exit code of a wait status: 128 + the signal when a signal ended it.
int exit_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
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
        int code = kBodyReturnedNothing;
        try {
            code = body(*this);
        } catch (...) {
            code = kBodyThrew;
        }
        ::_exit(code);
    }
    pid_ = pid;
    started_ = true;
    close_fd(to_child_[0]);
    close_fd(to_parent_[1]);
    in_ = to_parent_[0];
    out_ = to_child_[1];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && ::testing::Test::HasFailure()) kill();
    wait();
}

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

bool ChildProcess::await_go() {
    char go = 0;
    return receive(&go, 1) && go == 'g';
}

bool ChildProcess::pause(bool* ended) {
    *ended = false;
    if (pid_ <= 0 || ::kill(static_cast<pid_t>(pid_), SIGSTOP) != 0) return false;
    int st = 0;
    pid_t r;
    do r = ::waitpid(static_cast<pid_t>(pid_), &st, WUNTRACED);
    while (r < 0 && errno == EINTR);
    if (r != static_cast<pid_t>(pid_)) return false;
    if (WIFSTOPPED(st)) return true;
    // It ended on its own before the signal came: it has been reaped here.
    *ended = true;
    pid_ = -1;
    status_ = exit_code(st);
    return true;
}

bool ChildProcess::resume() { return pid_ > 0 && ::kill(static_cast<pid_t>(pid_), SIGCONT) == 0; }

bool ChildProcess::kill() { return pid_ > 0 && ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0; }

Ending ChildProcess::reap(double seconds) {
    close_fd(out_);
    close_fd(in_);
    if (pid_ > 0) {
        // The file system's pace is measured only once the plain deadline has
        // passed: measured here, it would be what every later child inherits.
        const auto start = std::chrono::steady_clock::now();
        double limit = seconds;
        bool scaled = false;
        auto pause_for = std::chrono::milliseconds(1);
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r != 0) {
                pid_ = -1;
                status_ = r < 0 ? -1 : exit_code(st);
                break;
            }
            if (std::chrono::steady_clock::now() > start + std::chrono::duration<double>(limit)) {
                if (!scaled) {
                    scaled = true;
                    limit = seconds * slowness();
                    continue;
                }
                hung_after_ = limit;
                kill();
                wait();
                break;
            }
            std::this_thread::sleep_for(pause_for);
            pause_for = std::min(pause_for * 2, std::chrono::milliseconds(20));
        }
    }
    return ending();
}

Ending ChildProcess::ending() const {
    if (!started_) return {-1, "no child was started"};
    if (pid_ > 0) return {-1, "still running"};
    std::ostringstream o;
    if (hung_after_ > 0) o << "still running after " << hung_after_ << " s, killed";
    else if (status_ == kNoPeerMachine) o << "exit code " << status_ << ": could not enter the other machine";
    else if (status_ == kBodyThrew) o << "exit code " << status_ << ": its body threw";
    else if (status_ > 128) o << "ended by signal " << status_ - 128;
    else if (status_ < 0) o << "lost: it could not be waited for";
    else o << "exit code " << status_;
    return {status_, o.str()};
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
    status_ = r < 0 ? -1 : exit_code(st);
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
    run.status = exit_code(st);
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
