// Test support: a child process joined to the test by two pipes, for tests in
// which a second program shares the files: started running a function, held
// at a go-signal until the test lets it on, reaped within a deadline, and
// killed when the test fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zrtest {

constexpr int kNoPeerMachine = 102;

// How much slower than a local disk the file system of the current directory
// is at what the multi-user tests do (a byte-range lock, a write, an unlock),
// measured once: 1 on a local disk, more on a network file system. Deadlines
// of the tests are scaled by it, so that they catch a hang, not a slow server.
double slowness();

// Another program run to its end: its exit status (128 + the signal when a
// signal ended it, -1 when it could not be run) and what it wrote.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs words[0] (a path) with the other words as its arguments, no shell in
// between: standard input from /dev/null, its output and errors through files
// of the current directory (reader.out, reader.err), so that no pipe can fill.
ProgramRun run_program(std::vector<std::string> words);

// How a child ended: its exit code as ChildProcess::wait() gives it, and the
// same in words for a failure message. It compares equal to an exit code, so
// that EXPECT_EQ(child.reap(), 0) names a child that hung or could not start.
struct Ending {
    int code = -1;
    std::string text;
    bool operator==(int c) const { return code == c; }
    friend std::ostream& operator<<(std::ostream& o, const Ending& e) { return o << e.code << " (" << e.text << ")"; }
};

// Forks at construction. The child runs `body` and leaves with _exit(its
// result), so no test machinery or library state of the child runs at exit.
// Either side talks to the other with send() and receive(). When the test ends
// early, the destructor closes the parent's ends, so that a child waiting in
// receive() sees the end of the pipe and returns, and then reaps the child;
// when the test has failed, it kills the child first: a failed test never
// leaves a child behind nor hangs.
//
// The child stands for another program, and with ZR_TEST_PEER_MNTNS for one on
// another machine: set to a mount namespace (/proc/PID/ns/mnt) in which the
// test's directory is the same directory seen through another mount of a
// shared file system, the children take turns, the first on the other
// machine, the second on this one, and so on. One on the other machine
// enters that namespace before its body runs (root only) and works in the
// test's directory by the same path; one that cannot enter it leaves at
// once with kNoPeerMachine.
class ChildProcess {
public:
    explicit ChildProcess(std::function<int(ChildProcess&)> body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether the fork and the pipes were made.
    bool started() const { return pid_ > 0; }

    // Whole messages; false when the other side has gone.
    bool send(const void* p, size_t n);
    bool receive(void* p, size_t n);

    template <typename T>
    bool send_value(const T& v) {
        return send(&v, sizeof v);
    }
    // The value received, or `fallback` when the other side has gone.
    template <typename T>
    T receive_value(T fallback) {
        T v;
        return receive(&v, sizeof v) ? v : fallback;
    }

    // Parent: one request and its answer; `fallback` when the child has gone.
    template <typename Answer, typename Request>
    Answer ask(const Request& request, Answer fallback) {
        return send_value(request) ? receive_value(fallback) : fallback;
    }

    // The signal that lets a child go on: the parent gives it, the child
    // waits for it (false when the test went away first).
    bool go() { return send("g", 1); }
    bool await_go();

    // Parent: stops the child and waits until it has stopped; `*ended` tells
    // that it had ended instead (it is then reaped). False when the signal or
    // the wait failed.
    bool pause(bool* ended);
    // Parent: lets a paused child run on.
    bool resume();
    // Parent: ends the child at once; wait() or reap() collects it.
    bool kill();

    // Parent: closes its ends, waits for the child and returns its exit code
    // (128 + signal number when a signal ended it, -1 when there is no child).
    int wait();
    // Parent: the same, but a child still running `seconds` (scaled by
    // slowness()) after the call is killed and reaped, and said to have hung.
    Ending reap(double seconds = kReapSeconds);
    // How the child ended, so far.
    Ending ending() const;

    static constexpr double kReapSeconds = 120;

private:
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
    int out_ = -1; // this side's write end
    int in_ = -1;  // this side's read end
    long pid_ = -1;
    int status_ = -1;
    bool started_ = false;
    double hung_after_ = 0; // seconds after which reap() killed it, 0 when it did not
};

// Children that are to start at once: each sends one value when it is ready
// (or its failure) and then waits for the go-signal. Every child is told to go
// whatever the others answered, so that none is left waiting. The values
// received, `fallback` for a child that has gone.
template <typename T>
std::vector<T> gather_then_go(const std::vector<std::unique_ptr<ChildProcess>>& children, T fallback) {
    std::vector<T> ready;
    for (const auto& c : children) ready.push_back(c->receive_value<T>(fallback));
    for (const auto& c : children) c->go();
    return ready;
}

} // namespace zrtest
