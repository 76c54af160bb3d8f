// Deliberate failures for tests: a countdown per kind of operation.
#include "os/fault.h"

namespace zr::os {
namespace {
struct Plan {
    uint64_t seen = 0;
    uint64_t fail_at = 0; // 0: no failure planned
    bool sticky = false;
};
Plan plans[static_cast<int>(Op::count_)];
int absorbing = 0;     // absorbed work under way
uint64_t absorbed = 0; // failures made inside it
} // namespace

AbsorbedWork::AbsorbedWork() { ++absorbing; }
AbsorbedWork::~AbsorbedWork() { --absorbing; }
uint64_t fault_absorbed() { return absorbed; }

void fault_set(Op op, uint32_t nth, bool sticky) {
    Plan& p = plans[static_cast<int>(op)];
    p.fail_at = nth ? p.seen + nth : 0;
    p.sticky = sticky;
}

void fault_clear() {
    for (Plan& p : plans) p = Plan{};
    absorbed = 0;
}

uint64_t fault_count(Op op) { return plans[static_cast<int>(op)].seen; }

namespace detail {
bool fault_hit(Op op) {
    Plan& p = plans[static_cast<int>(op)];
    ++p.seen;
    if (p.fail_at == 0) return false;
    const bool hit = p.seen == p.fail_at || (p.sticky && p.seen > p.fail_at);
    if (hit && absorbing > 0) ++absorbed;
    return hit;
}
} // namespace detail
} // namespace zr::os
