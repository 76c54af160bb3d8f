// The locked transfer that every read and write of a file's header, stamp,
// records and nodes goes through.
#include "lock/transfer.h"

#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

namespace zr {
namespace {

bool seek_to(const Transfer& t) { return t.pos == kHere || os::os_seek(t.fh, t.pos) == 0; }

// `move` makes the transfer and gives its count. A status that ends the
// transfer early leaves the lock to the guard, whose release is not reported.
template <typename Move>
int16_t transfer(const Transfer& t, LockKind kind, int16_t hh, Move move) {
    if (t.order == SeekOrder::before_lock && !seek_to(t)) return t.seek_failed;
    // The lock manager takes -1 for the current position; the positions given
    // are all of 32 bits.
    const int32_t at = t.pos == kHere ? -1 : static_cast<int32_t>(t.pos);
    RangeLock lock(t.fh, t.k, t.l, at, static_cast<int32_t>(t.len), hh, kind);
    if (lock.failed()) return lock.status();
    if (t.order == SeekOrder::after_lock && !seek_to(t)) return t.seek_failed;
    const int32_t n = move();
    if (t.flush && auto_update(hh)) {
        if (int16_t s = _ZRAUTO(t.fh, t.k, t.l, hh); s != 0) return s;
    }
    if (int16_t s = lock.release(); s < 0) return s;
    return n == static_cast<int32_t>(t.len) ? int16_t{ZR_OK} : t.fell_short;
}

} // namespace

int16_t locked_read(const Transfer& t, void* to, int16_t hh) {
    return transfer(t, LockKind::read, hh, [&] { return os::os_read(t.fh, to, t.len); });
}

int16_t locked_write(const Transfer& t, const void* from, int16_t hh) {
    return transfer(t, LockKind::write, hh, [&] { return os::os_write(t.fh, from, t.len); });
}

int16_t locked_write2(const Transfer& t, const void* b1, uint32_t n1, const void* b2, uint32_t n2, int16_t hh,
                      int32_t* moved) {
    *moved = 0;
    return transfer(t, LockKind::write, hh, [&] { return *moved = os::os_write2(t.fh, b1, n1, b2, n2); });
}

} // namespace zr
