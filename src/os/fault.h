// Internal to the platform layer: the check every operation makes before it runs.
#pragma once
#include "os/os.h"

namespace zr::os::detail {
// True when this operation must fail on purpose.
bool fault_hit(Op op);
} // namespace zr::os::detail
