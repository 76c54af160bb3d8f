// Internal to the platform layer: the check every operation makes before it runs.
#pragma once
#include "os/os.h"

namespace zr::os::detail {
// True when this operation must fail on purpose.
bool fault_hit(Op op);
// An allocation counted like os_alloc's that no planned failure reaches: the
// platform layer's own bookkeeping, whose failure a caller could not tell apart.
void* alloc_counted(size_t n);
// Whether a test holds the clock still (fault_hold_clock).
bool clock_held();
} // namespace zr::os::detail
