/*
 * Runs a call with one system operation set to fail and notes whether the call got that far, which
 * tells the sweep when to stop raising n. The plan and counters sit in zr::os, not in the
 * Injection.
 */
#include "support/sweep.h"

#include <gtest/gtest.h>

namespace zrtest {

using zr::os::Op;

const char* op_name(Op op) {
    static const char* const names[] = {"alloc", "read", "write", "seek", "truncate",
                                        "flush", "lock", "close", "open"};
    // An Op added without a name stops the build here; the order of the names is not checked.
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(Op::count_));
    const auto i = static_cast<size_t>(op);
    return i < static_cast<size_t>(Op::count_) ? names[i] : "no operation";
}

std::string Injection::what() const {
    return std::string(op_name(op)) + " number " + std::to_string(nth) +
           (sticky ? " and every later one fails" : " alone fails");
}

int16_t Injection::inject(const std::function<int16_t()>& call) {
    zr::os::fault_clear();
    zr::os::fault_set(op, nth, sticky);
    const int16_t st = call();
    // With nth 3 and two operations counted, taken stays false and the sweep leaves this n loop.
    taken = zr::os::fault_count(op) >= nth;
    absorbed = zr::os::fault_absorbed();
    zr::os::fault_clear();
    return st;
}

void sweep_failures(const std::vector<Op>& ops, uint32_t limit, const std::function<bool(Injection&)>& run) {
    for (Op op : ops) {
        for (bool sticky : {false, true}) {
            for (uint32_t n = 1;; ++n) {
                Injection in{op, n, sticky};
                SCOPED_TRACE(in.what());
                ASSERT_LT(n, limit) << "the call never runs out of operations";
                const bool go_on = run(in);
                // A fatal assertion inside run returns only from run, so it is looked for here.
                if (!go_on || ::testing::Test::HasFatalFailure()) return;
                if (!in.taken) break;
            }
        }
    }
}

} // namespace zrtest
