// Locks or unlocks one byte range of a file without waiting, for reading or
// for writing, keeping the client's table of held ranges; a request inside a
// held range that holds it strongly enough is answered from the table.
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

// Up to _ZR_LOCK_RETRYS attempts, paced by RetryPacer. The clock is read only
// once the first attempt was refused: the second is the one timed.
template <typename Fn>
LockResult attempts(int16_t hh, Fn call) {
    LockResult r = call();
    const int tries = _ZR_LOCK_RETRYS[hh];
    if (r == LockResult::ok || tries < 2) return r;
    const int64_t started = zr::os::os_clock_ns();
    if ((r = call()) == LockResult::ok) return r;
    zr::RetryPacer pacer(tries - 1, zr::os::os_clock_ns() - started);
    for (int64_t pause; (pause = pacer.next(zr::os::os_clock_ns() - started)) >= 0;) {
        zr::os::os_pause_ns(pause);
        if ((r = call()) == LockResult::ok) break;
    }
    return r;
}

// How strongly the client holds a byte: not at all, for reading, for writing.
int strength(zr::LockKind kind) { return kind == zr::LockKind::write ? 2 : 1; }

// One system call, retried, that makes the client hold bytes [from, to) as
// strongly as `want` says: locked for writing, for reading, or not at all.
LockResult hold_bytes(int16_t fh, int64_t from, int64_t to, int want, int16_t hh) {
    return attempts(hh, [&] {
        switch (want) {
        case 2: return zr::os::os_lock_range(fh, from, to - from);
        case 1: return zr::os::os_read_lock_range(fh, from, to - from);
        default: return zr::os::os_unlock_range(fh, from, to - from);
        }
    });
}

// A part of a range, and how strongly the row's other entries hold it.
struct Piece {
    int64_t from, to;
    int held;
};

// Splits [pos, end) where an entry of the row other than `skip` begins or
// ends, each part with the strongest kind among the entries that hold it, and
// neighbours held alike joined: one part where no other entry meets the range.
int pieces_of(const _zrlck* row, int skip, int64_t pos, int64_t end, Piece* out) {
    int64_t cuts[2 * zr::kLocksPerFile + 2];
    int n = 0;
    cuts[n++] = pos;
    cuts[n++] = end;
    for (int i = 0; i < zr::kLocksPerFile && row[i].pos != -1; ++i) {
        if (i == skip) continue;
        for (int64_t edge : {int64_t{row[i].pos}, end_of(row[i].pos, row[i].off)})
            if (edge > pos && edge < end) cuts[n++] = edge;
    }
    for (int i = 1; i < n; ++i) { // at most twelve: insertion sort
        for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
    }
    n = static_cast<int>(std::unique(cuts, cuts + n) - cuts);
    int pieces = 0;
    for (int c = 0; c + 1 < n; ++c) {
        int held = 0;
        for (int i = 0; i < zr::kLocksPerFile && row[i].pos != -1; ++i) {
            if (i != skip && row[i].pos <= cuts[c] && end_of(row[i].pos, row[i].off) >= cuts[c + 1])
                held = std::max(held, strength(row[i].kind));
        }
        if (pieces > 0 && out[pieces - 1].held == held)
            out[pieces - 1].to = cuts[c + 1];
        else
            out[pieces++] = {cuts[c], cuts[c + 1], held};
    }
    return pieces;
}

// Takes a new lock of strength `want` over [pos, end), asking the system once
// for each run of parts held no more strongly than that (asking again for
// bytes already held so changes nothing), and never over a part held more
// strongly, which would weaken it. When one is refused, the parts already
// taken go back to what they were.
LockResult take(int16_t fh, const _zrlck* row, int64_t pos, int64_t end, int want, int16_t hh) {
    Piece pieces[2 * zr::kLocksPerFile + 1];
    const int n = pieces_of(row, -1, pos, end, pieces);
    struct Run {
        int first, last; // pieces
    } runs[zr::kLocksPerFile + 1];
    int made = 0;
    for (int p = 0; p < n;) {
        if (pieces[p].held > want) {
            ++p;
            continue;
        }
        int q = p;
        bool needed = false;
        for (; q < n && pieces[q].held <= want; ++q) needed = needed || pieces[q].held < want;
        if (needed) runs[made++] = {p, q - 1};
        p = q;
    }
    for (int r = 0; r < made; ++r) {
        const LockResult got = hold_bytes(fh, pieces[runs[r].first].from, pieces[runs[r].last].to, want, hh);
        if (got == LockResult::ok) continue;
        while (--r >= 0) {
            for (int p = runs[r].first; p <= runs[r].last; ++p)
                if (pieces[p].held < want) hold_bytes(fh, pieces[p].from, pieces[p].to, pieces[p].held, hh);
        }
        return got;
    }
    return LockResult::ok;
}

// Lets go of entry `skip`: each part of its range is left as the row's other
// entries hold it (locks of one owner merge, so the system would otherwise
// free or weaken bytes that another entry still holds).
LockResult let_go(int16_t fh, const _zrlck* row, int skip, int16_t hh) {
    const _zrlck& e = row[skip];
    const int had = strength(e.kind);
    Piece pieces[2 * zr::kLocksPerFile + 1];
    const int n = pieces_of(row, skip, e.pos, end_of(e.pos, e.off), pieces);
    for (int p = 0; p < n; ++p) {
        if (pieces[p].held >= had) continue;
        const LockResult r = hold_bytes(fh, pieces[p].from, pieces[p].to, pieces[p].held, hh);
        if (r != LockResult::ok) return r;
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
    return zr::lock_range(fhandle, lk, k, l, pos, off, zr::LockKind::write, _hh);
}

int16_t zr::lock_range(int16_t fhandle, int16_t lk, int16_t k, int16_t l, int32_t pos, int32_t off, LockKind kind,
                       int16_t hh) {
    const int64_t savepos = zr::os::os_tell(fhandle);
    if (pos == -1) {
        pos = static_cast<int32_t>(savepos);
        __zrlkpos[hh] = pos;
    }
    const bool known = savepos >= 0 && savepos <= INT32_MAX;
    // A range is never left locked for want of the position: the unlock goes
    // on and reports the failure after it.
    if (lk && !known) return ZR_LOCK_NO_POSITION;
    _zrlck* row = __zrms[hh]->lk[k][l];
    const int want = strength(kind);

    int i = 0;
    if (lk) {
        for (; i < kLocksPerFile && row[i].pos != -1; ++i) {
            if (row[i].pos <= pos && end_of(row[i].pos, row[i].off) >= end_of(pos, off) &&
                strength(row[i].kind) >= want)
                return 0;
        }
        if (i == kLocksPerFile) return ZR_LOCK_TABLE_FULL;
        LockResult r = take(fhandle, row, pos, end_of(pos, off), want, hh);
        if (r != LockResult::ok) return refusal(r);
        row[i] = {pos, off, kind};
    } else {
        for (; i < kLocksPerFile; ++i) {
            if (row[i].pos == -1) return ZR_UNLOCK_NOT_HELD;
            if (row[i].pos == pos && row[i].off == off && row[i].kind == kind) break;
        }
        if (i == kLocksPerFile) return ZR_UNLOCK_NOT_HELD_FULL;
        LockResult r = let_go(fhandle, row, i, hh);
        if (r != LockResult::ok) return refusal(r);
        for (int j = i; j < kLocksPerFile - 1; ++j) row[j] = row[j + 1];
        row[kLocksPerFile - 1].pos = -1;
        if (!known) return ZR_LOCK_NO_POSITION;
    }
    if (zr::os::os_seek(fhandle, savepos) != 0) return ZR_LOCK_RESTORE_POSITION;
    return lk;
}
