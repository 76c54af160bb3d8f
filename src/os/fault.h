// Internal to the platform layer: the check every operation makes before it
// runs, and the layer's own bookkeeping.
#pragma once
#include "os/os.h"
#include "os/test_hooks.h"

namespace zr::os::detail {
// True when this operation must fail on purpose.
bool fault_hit(Op op);
// True when this lock request must be refused as held elsewhere (fault_conflicts).
bool conflict_hit();
// An allocation counted like os_alloc's that no planned failure reaches: the
// platform layer's own bookkeeping, whose failure a caller could not tell apart.
void* alloc_counted(size_t n);
// Whether a test holds the clock still (fault_hold_clock).
bool clock_held();
// Lets go of the hold of an open file (os_hold) that is being closed: a map
// made through it would otherwise keep it, and its hold, until the process's
// last handle on the file closes.
void drop_hold(int h);
// A byte-range lock was taken through h: a handle with shared_map access
// learns the file's length again before it next reads through the map.
void lock_taken(int h);
} // namespace zr::os::detail
