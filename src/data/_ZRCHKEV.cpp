// Verifies a file's stamp: version 2.0 and the expected signature.
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRCHKEV(int16_t fd, const char* stamp, int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    int16_t major = 0, minor = 0;
    int16_t s = ZRVERNUM(l == kDataFileLockNo ? 1 : 2, &major, &minor, k, l, _hh);
    if (s) return s;
    if (major != kVersionMajor) return ZR_BAD_MAJOR_VERSION;
    if (minor != kVersionMinor) return ZR_BAD_MINOR_VERSION;
    if (!os::os_seek(fd, kSignaturePos)) return ZR_SEEK_SIGNATURE;
    char sig[kSignatureLen];
    RangeLock lock(fd, k, l, kSignaturePos, kSignatureLen, _hh);
    if (lock.failed()) return lock.status();
    int32_t n = os::os_read(fd, sig, kSignatureLen);
    s = lock.release();
    if (s < 0) return s;
    if (n != kSignatureLen) return ZR_READ_SIGNATURE;
    return std::strncmp(sig, stamp, kSignatureLen) == 0 ? ZR_OK : ZR_BAD_SIGNATURE;
}
