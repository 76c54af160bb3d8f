// The platform layer: the only code of the library that calls the operating system.
// Handles are small non-negative numbers; each keeps its own file position here,
// and transfers use positioned reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr::os {

// Open an existing file for reading and writing; -1 when it cannot be opened.
int os_open(const char* path);
// Open an existing file for reading only; -1 when it cannot be opened.
int os_open_read(const char* path);
// Create a new file (mode 0644) for reading and writing; fails when the path exists.
int os_create(const char* path);
// 0, or -1 when the descriptor reports a failure (it is released either way).
int os_close(int h);
bool os_exists(const char* path);
int os_remove(const char* path);

// Set the position; false when it cannot be set there (a negative position among others).
bool os_seek(int h, int64_t pos);
// Position at the end; the file length, or -1.
int64_t os_seek_end(int h);
// The current position, or -1.
int64_t os_tell(int h);
// Transfer at the current position and advance it; the count transferred, or -1.
int32_t os_read(int h, void* buf, uint32_t n);
int32_t os_write(int h, const void* buf, uint32_t n);
// Two adjacent transfers as one: n1 bytes into/from b1, then n2 into/from b2.
int32_t os_read2(int h, void* b1, uint32_t n1, void* b2, uint32_t n2);
int32_t os_write2(int h, const void* b1, uint32_t n1, const void* b2, uint32_t n2);
int os_truncate(int h, int64_t length);
// Data and file length reach the disk; 0 or -1.
int os_flush(int h);

// Byte-range locks, owned by the open file through which they were taken.
enum class LockResult { ok, conflict, unavailable, other };
LockResult os_lock_range(int h, int64_t pos, int64_t len);
LockResult os_unlock_range(int h, int64_t pos, int64_t len);
// Whether open file description locks work here.
bool os_share_available();

// Today's date in universal time.
void os_utc_date(int* year, int* month, int* day);

void* os_alloc(size_t n);
void os_free(void* p);
// The bytes the library holds now, and the most it has held since the last reset.
size_t os_alloc_live();
size_t os_alloc_peak();
void os_alloc_peak_reset();

// Test-only: make operations fail on purpose so that every failure status can be
// reached. The nth operation of a kind from now fails (1: the next one), and with
// `sticky` every later one too.
enum class Op { alloc, read, write, seek, truncate, flush, lock, close, open, count_ };
void fault_set(Op op, uint32_t nth, bool sticky = false);
void fault_clear();
// How many operations of a kind were asked for since the last fault_clear.
uint64_t fault_count(Op op);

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

} // namespace zr::os
