// Test support: the sweep of deliberate failures. A call runs again and again
// with one kind of system operation failing at its 1st, 2nd, ... use, once or
// from then on, until the call no longer reaches that many.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/test_hooks.h"

namespace zrtest {

// The name of an operation kind: "read", "alloc", ...
const char* op_name(zr::os::Op op);

// One run of a sweep: the failure it plans, and what the call made of it.
struct Injection {
    zr::os::Op op;
    uint32_t nth;  // the nth operation of the kind fails (1: the first)
    bool sticky;   // and every later one
    // Set by inject: the call reached the nth operation, and how many failures
    // fell inside work the call absorbs by design (zr::os::AbsorbedWork).
    bool taken = false;
    uint64_t absorbed = 0;

    // "read number 3 and every later one fails"
    std::string what() const;
    // Runs `call` with the failure planned, and none planned once it returns.
    int16_t inject(const std::function<int16_t()>& call);
};

// For each kind in `ops`, failing once and then from then on, runs `run` with
// n = 1, 2, ... until the call no longer reaches the nth operation (inject
// left `taken` false). `run` sets the call up, calls inject once, and checks
// what followed; it returns false to end the whole sweep. The sweep also ends
// at a fatal failure, and fails when n reaches `limit`. Each run is traced
// with Injection::what.
void sweep_failures(const std::vector<zr::os::Op>& ops, uint32_t limit, const std::function<bool(Injection&)>& run);

} // namespace zrtest
