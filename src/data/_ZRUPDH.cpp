// Writes a data file's header counters from its slot.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRUPDH(int16_t k, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    if (!os::os_seek(f.fdata, kHeaderPos)) return ZR_SEEK_HEADER_WRITE;
    RangeLock lock(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (lock.failed()) return lock.status();
    uint8_t raw[kHeaderLen];
    encode_header(f._dat, raw);
    int32_t n = os::os_write(f.fdata, raw, kHeaderLen);
    if (auto_update(_hh)) {
        int16_t s = _ZRAUTO(f.fdata, k, kDataFileLockNo, _hh);
        if (s) return s;
    }
    int16_t s = lock.release();
    if (s < 0) return s;
    return n == kHeaderLen ? ZR_OK : ZR_WRITE_HEADER;
}
