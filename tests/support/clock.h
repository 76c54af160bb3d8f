// The library's clock held still for a test: every lock attempt then seems to
// take no time, so a refused lock is tried again back to back exactly as often
// as the retry count says. Tests that count the attempts hold it; without it
// their count would depend on how busy the machine is (slow attempts are
// spread over time, and fewer are made).
#pragma once

#include "os/os.h"
#include "os/test_hooks.h"

namespace zrtest {

class HeldClock {
public:
    HeldClock() { zr::os::fault_hold_clock(true); }
    ~HeldClock() { zr::os::fault_hold_clock(false); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
};

} // namespace zrtest
