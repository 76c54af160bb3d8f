// The lock manager: byte-range locks of multi-user mode, the per-client table of
// held ranges, and the guard through which every routine takes its locks.
//
// The lock protocol. Every lock is a byte range of one open file (os.h: it
// belongs to the open file, not the process), taken without waiting and
// tried again as _ZR_LOCK_RETRYS says. In single-user mode no range is taken:
// the open file's exclusive hold keeps every other program out.
//
//   range                     bytes                  rows of the lock table
//   data header counters      [4, 24)                k, kDataFileLockNo
//   data file, whole          [0, 2^31 - 1)          k, kDataFileLockNo
//   a record                  [loc, loc + 3 + len)   k, kDataFileLockNo
//   stamp, signature          [0, 4), [1, 4)         the file's row
//   index file, whole         [0, 2^31 - 1)          k, l
//   a node, the index table   their bytes            k, l
//   the open file's hold      byte 2^31 + 1          none: os_hold
//   a reader's mark           byte 2^31 + 2          none: os_hold_reader
//   the lock probe            byte 2^31              none: os_locks_seen
//
// Which call takes which, in this order (R read lock, W write lock; a range
// inside one the client holds already is answered from the table, so the
// node, record and table transfers below a whole-file lock ask nothing):
//
//   ZROPEND, ZROPENI          whole file: W, R through a read-only handle;
//                             stamp and header read under it; let go at the end
//   ZRCRDATA, ZRCRIND,        whole file W while it is written
//     ZRCRINDD, ZRRBDBH,
//     ZRIMPDB3
//   ZRPURGE                   data file whole W, then every open index file
//                             whole W (IndexFileLocks, increasing l)
//   ZRADD                     header W, then every open index file whole W
//                             (IndexFileLocks), then a reused record's place W;
//                             all held until the entries are in
//   ZRUPD, ZRUPCD, ZRUPI      header W for the whole update; the record W for
//                             an in-place write; for a move every open index
//                             file whole W (IndexFileLocks) before the delete
//                             and across the add
//   ZRDELD, ZRDELCD,          header W; the mark written under it
//     ZRUNDELD, ZRUDELCD
//   ZRDELI, ZRUPI             header W, then the index file whole R for the
//                             lookup (_ZRGETX), let go before the change
//   cursor calls: ZRGETCI,    CursorBracket (_ZREX36): header, then index file
//     ZRGETNI, ZRGETPI,       whole, both R for a call that only reads, W for
//     ZRSETD2I (R); ZRUPCI,   one that changes its record; let go header first
//     ZRDELCI, ZRUDELCI,      (_ZREX37)
//     ZRUNDELI (W)
//   key lookups: ZRGETI,      index file whole R, held across the descent
//     ZRGETIP, ZRGETIPP,      and the record's read
//     ZRGETFI, ZRGETLI,
//     ZRSETI2D
//   ZRSTATI                   index file whole R across the table's and the
//                             root's read (_ZREX35)
//   ZRSTATD, ZRRECD           the counters read under header R (_ZRRDDH)
//   ZRVERNUM                  the stamp's first byte R
//   record reads: ZRGETD,     the counters read under header R (_ZRRDDH, let
//     ZRGETND, ZRGETPD, ...   go after), then the prefix R and the record R
//                             (the prefix let go once the record is held);
//                             one R where the length is fixed
//   ZREXPDB3                  header R across the export
//   ZRLOCKD, ZRLOCKI,         what the caller asks: whole data file, whole
//     ZRLOCKDR and their      index file, one record, W; held until the
//     unlocks, ZRULALLD/I     matching unlock or the file's close
//
// Order: a whole data file first where one is taken; else the header
// counters first, which every call that changes a data file or its indexes
// takes, so that two such calls meet there and go one after the other; then
// index files whole, in increasing l; then record ranges. No lock waits: one
// refused is tried again, then reported (ZR_LOCKED), and everything the call
// took is let go, so a lock out of turn costs a refusal, never a hang.
//
// Helpers that assume a lock held say so where they are declared, with a
// line "// Requires: <lock> held" (multi-user mode; nothing is needed in
// single-user mode). A call's status and the unlocks at its end fold through
// first_failure.
#pragma once

#include <cstdint>

#include "client/client.h"

namespace zr {
constexpr int32_t kWholeFile = 2147483647; // from offset 0: the whole file
constexpr int16_t kDataFileLockNo = 5;     // lock-table row of a slot's data file
constexpr int kLocksPerFile = 5;

// What a lock lets other programs do: a write lock, taken to change bytes,
// shuts every other program out of them; a read lock, taken only to read,
// lets other programs read the same bytes at once and shuts out their writes.
enum class LockKind : uint8_t { write, read };
} // namespace zr

// One held range; pos -1 marks a free entry.
struct _zrlck {
    int32_t pos;
    int32_t off;
    zr::LockKind kind;
};

// A client's lock table: [data slot][index file 0-4, data file 5][held ranges].
struct _multiev {
    _zrlck lk[5][6][5];
};

// Locks (lk 1) or unlocks (lk 0) `off` bytes from `pos` of a file without waiting, row l of data slot k
// of the client's lock table: 1 taken, 0 already covered by a held range, or a status. A write lock.
int16_t _ZRLOCK(int16_t fhandle, int16_t lk, int16_t k, int16_t l, int32_t pos, int32_t off, int16_t _hh);
// Releases every lock recorded for one file, in the order taken: how many, or a status.
int16_t _ZREX40(int16_t fhandle, int16_t k, int16_t l, int16_t _hh);
// Locks or unlocks a whole data file for the caller (multi-user mode only).
int16_t _ZREX38(int16_t lk, int16_t k, int16_t _hh);
// Locks or unlocks a whole index file for the caller (multi-user mode only).
int16_t _ZREX34(int16_t lk, int16_t k, int16_t l, int16_t _hh);
// Locks or unlocks record `rec` for the caller and makes it the current record.
int16_t _ZREX39(int16_t lk, int16_t k, int32_t rec, int16_t _hh);

namespace zr {

// The status of a call whose lock is let go at its end: the call's own
// failure where it failed, else the unlock's refusal (a refused unlock leaves
// a range locked, so it turns a success into a failure), else the call's
// status. Several unlocks in a row fold the same way: the first refusal stands.
constexpr int16_t first_failure(int16_t status, int16_t unlock) {
    return status < 0 || unlock >= 0 ? status : unlock;
}

// _ZRLOCK for a lock of either kind. A request is covered by a held range of
// the same file that holds all its bytes, for reading by a range of either
// kind, for writing only by a write lock. Where the client holds some of the
// bytes already, the system is asked only where the kind must change: a read
// lock leaves the client's own write locks as they are, a write lock over a
// read lock strengthens it for its bytes, and an unlock leaves each byte as
// the ranges still held there want it (a write lock let go inside a read lock
// leaves the read lock). An unlock names the kind along with the range.
int16_t lock_range(int16_t fhandle, int16_t lk, int16_t k, int16_t l, int32_t pos, int32_t off, LockKind kind,
                   int16_t hh);

// Frees a client's lock table (if any) and leaves multi-user mode; held locks
// stay with the system until their files are closed.
void lock_table_free(int16_t hh);
// Forgets every lock recorded for one file, whose handle was closed.
void lock_row_clear(int16_t hh, int16_t k, int16_t l);
// Makes the hold of each of the client's open files shared (multi-user mode)
// or exclusive (single-user mode): 0, or ZR_OPEN_ELSEWHERE when another open
// file holds one of them so that it cannot be exclusive, ZR_LOCK_FAILED when
// the system refused for another reason; then every hold stays as it was.
int16_t convert_holds(int16_t hh, bool shared);

// When a refused lock request is tried again, up to `tries` attempts in all.
// Where an attempt is quick (a local file: a microsecond or so), they follow
// each other back to back: no pause could be shorter than the sleep the
// system grants. Where it is slow (a round trip to a file server), they go
// within the time that many attempts back to back would take, the first one
// timed, at most a quarter of a second: the first few back to back, as a
// lock is often held for a moment only, then each after a pause longer than
// the one before, from the time of one attempt up to an eighth of that
// window. That asks the server a few times where back-to-back attempts asked
// it 200 times, over the same span of time.
class RetryPacer {
public:
    RetryPacer(int tries, int64_t first_attempt_ns);
    // The pause before the next attempt, in nanoseconds (0: at once), or -1
    // when none is left; `elapsed` is the time since the first began.
    int64_t next(int64_t elapsed);

    static constexpr int kBackToBack = 4;
    static constexpr int64_t kSlowAttempt = 20'000;
    static constexpr int64_t kMostWindow = 250'000'000;

private:
    int left_;
    int made_ = 1;
    bool slow_;
    int64_t window_, pause_;
};

// The lock bracket of every read and write of a shared file. In multi-user mode
// it asks the lock manager for the range, a read lock where the bracket only
// reads; it releases at its end, or at
// release(), only a lock it took itself, not one that an enclosing lock covered.
class RangeLock {
public:
    RangeLock(int16_t fhandle, int16_t k, int16_t l, int32_t pos, int32_t off, int16_t hh,
              LockKind kind = LockKind::write)
        : fh_(fhandle), k_(k), l_(l), hh_(hh), pos_(pos), off_(off), kind_(kind) {
        if (!multi_user(hh)) return;
        int16_t r = lock_range(fhandle, 1, k, l, pos, off, kind, hh);
        if (r < 0) {
            status_ = r;
            // The lock took effect, only the position could not be set back:
            // the failure is reported, and the range released at the end.
            if (r == ZR_LOCK_RESTORE_POSITION) {
                taken_ = true;
                if (pos == -1) pos_ = __zrlkpos[hh];
            }
            return;
        }
        taken_ = r != 0;
        if (pos == -1) pos_ = __zrlkpos[hh];
    }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    ~RangeLock() { release(); }

    // Negative when the lock was refused.
    int16_t status() const { return status_; }
    bool failed() const { return status_ < 0; }
    bool taken() const { return taken_; }

    // Unlocks now if this guard took the lock; the unlock status.
    int16_t release() {
        if (!taken_) return 0;
        taken_ = false;
        return lock_range(fh_, 0, k_, l_, pos_, off_, kind_, hh_);
    }

private:
    int16_t fh_, k_, l_, hh_;
    int32_t pos_, off_;
    LockKind kind_;
    bool taken_ = false;
    int16_t status_ = 0;
};

} // namespace zr
