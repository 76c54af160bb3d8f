// Writes `datasize` bytes at the current position of a data file, in pieces of
// at most 32500 bytes, each under its own lock; one flush with auto-update.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRWRTDD(int16_t k, const void* data, uint16_t datasize, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    const auto* from = static_cast<const uint8_t*>(data);
    uint32_t left = datasize;
    if (left > kPiece) {
        RangeLock lock(f.fdata, k, kDataFileLockNo, -1, kPiece, _hh);
        if (lock.failed()) return lock.status();
        int32_t n = os::os_write(f.fdata, from, kPiece);
        int16_t s = lock.release();
        if (s < 0) return s;
        if (n != static_cast<int32_t>(kPiece)) return ZR_WRITE_RECORD_FIRST;
        left -= kPiece;
        from += kPiece;
    }
    RangeLock lock(f.fdata, k, kDataFileLockNo, -1, static_cast<int32_t>(left), _hh);
    if (lock.failed()) return lock.status();
    int32_t n = os::os_write(f.fdata, from, left);
    if (auto_update(_hh)) {
        int16_t s = _ZRAUTO(f.fdata, k, kDataFileLockNo, _hh);
        if (s) return s;
    }
    int16_t s = lock.release();
    if (s < 0) return s;
    return n == static_cast<int32_t>(left) ? ZR_OK : ZR_WRITE_RECORD_LAST;
}
