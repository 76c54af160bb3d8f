// One read or write of a shared file under the byte-range lock of its bytes:
// the seek, the lock, the transfer, the auto-update flush of a write, the
// release and the routine's own status for a transfer that fell short.
#pragma once

#include <cstdint>

#include "client/client.h"

namespace zr {

// A transfer at the file's current position: no seek, and the lock taken from
// there. No position a caller gives is this far below 0, a bad one included.
constexpr int64_t kHere = INT64_MIN;

// Whether the seek goes before the lock is taken or after. The lock manager
// reads and sets the file position too, so the order decides which failure a
// routine reports first; each keeps its own.
enum class SeekOrder : uint8_t { before_lock, after_lock };

struct Transfer {
    int16_t fh;           // the file
    int16_t k, l;         // its row of the lock table: data slot, index file or kDataFileLockNo
    int64_t pos;          // first byte, or kHere
    uint32_t len;         // bytes moved, and locked
    SeekOrder order = SeekOrder::before_lock; // both unused with kHere
    int16_t seek_failed = ZR_OK;              // status when the seek fails
    int16_t fell_short;   // status when fewer than len bytes move
    bool flush = false;   // a write: flushed before the release when auto-update is on
};

// A read goes under a read lock, a write under a write lock. Each gives the
// lock's refusal, the seek's status, the flush's, a refused
// release, or fell_short, in the order they happen; ZR_OK when all went.
int16_t locked_read(const Transfer& t, void* to, int16_t hh);
int16_t locked_write(const Transfer& t, const void* from, int16_t hh);
// Two adjacent pieces written as one transfer of t.len = n1 + n2 bytes; `moved`
// gets the count written, for a caller that tells which piece fell short.
int16_t locked_write2(const Transfer& t, const void* b1, uint32_t n1, const void* b2, uint32_t n2, int16_t hh,
                      int32_t* moved);

} // namespace zr
