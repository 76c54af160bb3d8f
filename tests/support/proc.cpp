#include "support/proc.h"

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zrtest {
namespace {
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
} // namespace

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
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int* fd : {&to_child_[0], &to_child_[1], &to_parent_[0], &to_parent_[1]}) close_fd(*fd);
        return;
    }
    if (pid == 0) {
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

} // namespace zrtest
