// Verifies a file's stamp: version 2.0 and the expected signature.
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"

// Compares the version first, then the signature. ZRVERNUM finds the file through slot k, not
// through fd, so the slot must already be marked open and hold the handle, as ZROPEND arranges
// before calling.
int16_t _ZRCHKEV(int16_t fd, const char* stamp, int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    int16_t major = 0, minor = 0;
    int16_t s = ZRVERNUM(l == kDataFileLockNo ? 1 : 2, &major, &minor, k, l, _hh);
    if (s) return s;
    if (major != kVersionMajor) return ZR_BAD_MAJOR_VERSION;
    if (minor != kVersionMinor) return ZR_BAD_MINOR_VERSION;
    char sig[kSignatureLen];
    s = locked_read({.fh = fd, .k = k, .l = l, .pos = kSignaturePos, .len = kSignatureLen,
                     .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_SIGNATURE,
                     .fell_short = ZR_READ_SIGNATURE},
                    sig, _hh);
    if (s) return s;
    // The bytes read carry no added terminator, so the comparison is bounded by kSignatureLen.
    return std::strncmp(sig, stamp, kSignatureLen) == 0 ? ZR_OK : ZR_BAD_SIGNATURE;
}
