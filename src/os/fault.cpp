// Deliberate failures and pauses for tests: a countdown per kind of operation,
// and code a test runs at a named point. Compiled in only for the tests
// (ZR_TEST_HOOKS); the installed library answers "no failure" and passes every
// point at once. The counters are atomic: threads of one process may run the
// library at once on their own client handles.
#include <atomic>

#include "os/fault.h"

namespace zr::os {
#if ZR_TEST_HOOKS
namespace {
struct Plan {
    std::atomic<uint64_t> seen{0};
    std::atomic<uint64_t> fail_at{0}; // 0: no failure planned
    std::atomic<bool> sticky{false};
};
Plan plans[static_cast<int>(Op::count_)];
std::atomic<int> absorbing{0};     // absorbed work under way
std::atomic<uint64_t> absorbed{0}; // failures made inside it
std::atomic<bool> clock_stopped{false};
std::atomic<uint32_t> conflicts{0}; // lock requests still to refuse as held elsewhere

struct PausePlan {
    std::atomic<uint64_t> seen{0};
    std::atomic<uint64_t> run_at{0}; // 0: nothing planned
    std::atomic<PauseFn> fn{nullptr};
    std::atomic<void*> context{nullptr};
};
PausePlan pauses[static_cast<int>(Pause::count_)];
} // namespace

void pause_set(Pause at, uint32_t nth, PauseFn fn, void* context) {
    PausePlan& p = pauses[static_cast<int>(at)];
    p.run_at = 0;
    p.fn = fn;
    p.context = context;
    p.run_at = fn && nth ? p.seen.load() + nth : 0;
}

void pause_clear() {
    for (PausePlan& p : pauses) {
        p.run_at = 0;
        p.fn = nullptr;
        p.context = nullptr;
        p.seen = 0;
    }
}

void fault_hold_clock(bool held) { clock_stopped = held; }

AbsorbedWork::AbsorbedWork() { absorbing.fetch_add(1, std::memory_order_relaxed); }
AbsorbedWork::~AbsorbedWork() { absorbing.fetch_sub(1, std::memory_order_relaxed); }
uint64_t fault_absorbed() { return absorbed.load(); }

void fault_set(Op op, uint32_t nth, bool sticky) {
    Plan& p = plans[static_cast<int>(op)];
    p.fail_at = nth ? p.seen.load() + nth : 0;
    p.sticky = sticky;
}

void fault_clear() {
    for (Plan& p : plans) {
        p.seen = 0;
        p.fail_at = 0;
        p.sticky = false;
    }
    absorbed = 0;
    conflicts = 0;
}

uint64_t fault_count(Op op) { return plans[static_cast<int>(op)].seen.load(); }

void fault_conflicts(uint32_t n) { conflicts = n; }

void pause_point(Pause at) {
    PausePlan& p = pauses[static_cast<int>(at)];
    const uint64_t seen = p.seen.fetch_add(1) + 1;
    uint64_t due = seen;
    // Once: the pass that claims the plan runs it.
    if (!p.run_at.compare_exchange_strong(due, 0)) return;
    if (PauseFn fn = p.fn.load()) fn(p.context.load());
}

namespace detail {
bool clock_held() { return clock_stopped.load(std::memory_order_relaxed); }

bool conflict_hit() {
    uint32_t left = conflicts.load(std::memory_order_relaxed);
    while (left > 0 && !conflicts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left > 0;
}

bool fault_hit(Op op) {
    Plan& p = plans[static_cast<int>(op)];
    const uint64_t seen = p.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = p.fail_at.load(std::memory_order_relaxed);
    if (at == 0) return false;
    const bool hit = seen == at || (p.sticky.load(std::memory_order_relaxed) && seen > at);
    if (hit && absorbing.load(std::memory_order_relaxed) > 0) absorbed.fetch_add(1, std::memory_order_relaxed);
    return hit;
}
} // namespace detail
#else
AbsorbedWork::AbsorbedWork() {}
AbsorbedWork::~AbsorbedWork() {}
uint64_t fault_absorbed() { return 0; }
void fault_set(Op, uint32_t, bool) {}
void fault_clear() {}
uint64_t fault_count(Op) { return 0; }
void fault_conflicts(uint32_t) {}
void fault_hold_clock(bool) {}
void pause_set(Pause, uint32_t, PauseFn, void*) {}
void pause_clear() {}
void pause_point(Pause) {}
namespace detail {
bool clock_held() { return false; }
bool fault_hit(Op) { return false; }
bool conflict_hit() { return false; }
} // namespace detail
#endif
} // namespace zr::os
