// What the tests (and the benchmark and the fuzz drivers) ask of the platform
// layer besides the seam itself: planned failures, pauses at named points of
// the library's work, and what the layer knows of its files and memory. The
// library includes this only at its pause points and absorbed work; the
// installed library answers "no failure" and passes every point at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os.h"

namespace zr::os {

// Planned failures, so that every failure status can be reached: the nth
// operation of a kind from now fails (1: the next one), and with `sticky`
// every later one too.
enum class Op { alloc, read, write, seek, truncate, flush, lock, close, open, count_ };
void fault_set(Op op, uint32_t nth, bool sticky = false);
void fault_clear();
// How many operations of a kind were asked for since the last fault_clear.
uint64_t fault_count(Op op);
// The next n lock and unlock requests are refused as though
// another program held their bytes (until fault_clear).
void fault_conflicts(uint32_t n);
// While held, the clock stands still, so that every lock attempt
// seems to take no time and a refused lock is tried again back to back as
// often as the retry count says, however busy the machine is.
void fault_hold_clock(bool held);

// Named points of the library's work at which a test runs code of
// its own, to let another program change the files at exactly that moment.
// The nth pass from now (1: the next) calls fn(context) once; a later
// pause_set of the same point replaces it. Installed libraries pass by.
enum class Pause {
    root_read,     // a walk to an end of an index: its root read, before the descent
    entry_found,   // a key-order call: its entry found, before its record is read
    prefix_read,   // a record read: its prefix read, before its data
    edge_reached,  // a step past an end of an index: before the cursor is placed on that end's key again
    bracket_begun, // a multi-user cursor call: before it locks the header counters and reads them
    count_
};
using PauseFn = void (*)(void* context);
void pause_set(Pause at, uint32_t nth, PauseFn fn, void* context);
void pause_clear();
// Called by the library at each pass of a point.
void pause_point(Pause at);

// Marks work whose failure a call absorbs by design, once its change is made
// (the search for the next deleted record to offer for reuse). Failures made
// on purpose while one is alive are counted apart, so that a test can tell
// them from failures that went unreported.
class AbsorbedWork {
public:
    AbsorbedWork();
    ~AbsorbedWork();
    AbsorbedWork(const AbsorbedWork&) = delete;
    AbsorbedWork& operator=(const AbsorbedWork&) = delete;
};
// Failures made on purpose inside absorbed work since the last fault_clear.
uint64_t fault_absorbed();

// What the platform layer knows, for tests that look behind the seam.
// Whether this build maps and gathers at all (ZR_MAP); without, every access
// is positioned.
bool os_maps_files();
// How h reaches its file now (positioned for a handle that is not open).
Access os_get_access(int h);
// For a program that reads or changes its open files by other means as well
// (the tests do): writes out what every file of the process has gathered, and
// takes each file's length from the system again. Returns -1 when something
// gathered could not be written.
int os_settle_files();
// The bytes the library holds now, and the most it has held since the last reset.
size_t os_alloc_live();
size_t os_alloc_peak();
void os_alloc_peak_reset();

} // namespace zr::os
