// Locks or unlocks one byte range of a file without waiting, keeping the
// client's table of held ranges; a request inside a held range is answered from
// the table.
#include <algorithm>
#include <utility>

#include "lock/lock.h"
#include "os/os.h"

namespace {

using zr::os::LockResult;

int16_t refusal(LockResult r) {
    switch (r) {
    case LockResult::conflict: return ZR_LOCKED;
    case LockResult::unavailable: return ZR_NO_LOCKING;
    default: return ZR_LOCK_FAILED;
    }
}

// Lengths are unsigned 32-bit; sums are taken in 64 bits so that no range wraps.
int64_t end_of(int32_t pos, int32_t off) { return int64_t{pos} + static_cast<uint32_t>(off); }

// Up to _ZR_LOCK_RETRYS attempts, paced by RetryPacer.
template <typename Fn>
LockResult attempts(int16_t hh, Fn call) {
    const int64_t started = zr::os::os_clock_ns();
    LockResult r = call();
    if (r == LockResult::ok) return r;
    zr::RetryPacer pacer(_ZR_LOCK_RETRYS[hh], zr::os::os_clock_ns() - started);
    for (int64_t pause; (pause = pacer.next(zr::os::os_clock_ns() - started)) >= 0;) {
        zr::os::os_pause_ns(pause);
        if ((r = call()) == LockResult::ok) break;
    }
    return r;
}

// Unlocking at the system also frees bytes that other held entries of the same
// file overlap (locks of one owner merge), so only the parts of the range that
// no other entry covers are released.
LockResult unlock_uncovered(int16_t fh, const _zrlck* row, int skip, int32_t pos, int32_t off, int16_t hh) {
    struct Span {
        int64_t from, to;
    } others[zr::kLocksPerFile];
    int n = 0;
    for (int i = 0; i < zr::kLocksPerFile && row[i].pos != -1; ++i) {
        if (i != skip) others[n++] = {row[i].pos, end_of(row[i].pos, row[i].off)};
    }
    for (int i = 1; i < n; ++i) { // at most four: insertion sort by start
        for (int j = i; j > 0 && others[j].from < others[j - 1].from; --j) std::swap(others[j], others[j - 1]);
    }
    int64_t at = pos;
    const int64_t end = end_of(pos, off);
    for (int i = 0; i <= n && at < end; ++i) {
        int64_t gap_end = i < n ? std::min(others[i].from, end) : end;
        if (gap_end > at) {
            LockResult r = attempts(hh, [&] { return zr::os::os_unlock_range(fh, at, gap_end - at); });
            if (r != LockResult::ok) return r;
        }
        if (i < n) at = std::max(at, others[i].to);
    }
    return LockResult::ok;
}

} // namespace

zr::RetryPacer::RetryPacer(int tries, int64_t first_attempt_ns)
    : left_(tries - 1), slow_(first_attempt_ns >= kSlowAttempt),
      window_(std::min(first_attempt_ns * tries, kMostWindow)), pause_(first_attempt_ns) {}

int64_t zr::RetryPacer::next(int64_t elapsed) {
    if (left_ <= 0) return -1;
    --left_;
    if (!slow_ || made_++ < kBackToBack) return 0;
    const int64_t rest = window_ - elapsed;
    if (rest <= 0) {
        left_ = 0;
        return -1;
    }
    const int64_t pause = std::min(pause_, rest);
    pause_ = std::min(pause_ * 2, window_ / 8);
    return pause;
}

int16_t _ZRLOCK(int16_t fhandle, int16_t lk, int16_t k, int16_t l, int32_t pos, int32_t off, int16_t _hh) {
    const int64_t savepos = zr::os::os_tell(fhandle);
    if (pos == -1) {
        pos = static_cast<int32_t>(savepos);
        __zrlkpos[_hh] = pos;
    }
    const bool known = savepos >= 0 && savepos <= INT32_MAX;
    // A range is never left locked for want of the position: the unlock goes
    // on and reports the failure after it.
    if (lk && !known) return ZR_LOCK_NO_POSITION;
    _zrlck* row = __zrms[_hh]->lk[k][l];

    int i = 0;
    if (lk) {
        for (; i < zr::kLocksPerFile && row[i].pos != -1; ++i) {
            if (row[i].pos <= pos && end_of(row[i].pos, row[i].off) >= end_of(pos, off)) return 0;
        }
        if (i == zr::kLocksPerFile) return ZR_LOCK_TABLE_FULL;
        LockResult r = attempts(_hh, [&] { return zr::os::os_lock_range(fhandle, pos, static_cast<uint32_t>(off)); });
        if (r != LockResult::ok) return refusal(r);
        row[i] = {pos, off};
    } else {
        for (; i < zr::kLocksPerFile; ++i) {
            if (row[i].pos == -1) return ZR_UNLOCK_NOT_HELD;
            if (row[i].pos == pos && row[i].off == off) break;
        }
        if (i == zr::kLocksPerFile) return ZR_UNLOCK_NOT_HELD_FULL;
        LockResult r = unlock_uncovered(fhandle, row, i, pos, off, _hh);
        if (r != LockResult::ok) return refusal(r);
        for (int j = i; j < zr::kLocksPerFile - 1; ++j) row[j] = row[j + 1];
        row[zr::kLocksPerFile - 1].pos = -1;
        if (!known) return ZR_LOCK_NO_POSITION;
    }
    if (!zr::os::os_seek(fhandle, savepos)) return ZR_LOCK_RESTORE_POSITION;
    return lk;
}
