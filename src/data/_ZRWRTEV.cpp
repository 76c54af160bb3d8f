// Writes the stamp at the head of a file: the version byte and three signature letters.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRWRTEV(int16_t fd, const char* t, int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    const uint8_t stamp[kStampLen] = {kVersionByte, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]),
                                      static_cast<uint8_t>(t[2])};
    if (!os::os_seek(fd, kStampPos)) return ZR_SEEK_STAMP;
    RangeLock lock(fd, k, l, kStampPos, kStampLen, _hh);
    if (lock.failed()) return lock.status();
    int32_t n = os::os_write(fd, stamp, kStampLen);
    int16_t s = lock.release();
    if (s < 0) return s;
    return n == kStampLen ? ZR_OK : ZR_WRITE_STAMP;
}
