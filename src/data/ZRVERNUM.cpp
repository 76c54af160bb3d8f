// Reports a version: the library's own (type 0), a data file's (1) or an index file's (2).
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "lock/transfer.h"

// Picks the file handle and lock number for the requested type, reads the one-byte stamp under
// that lock and splits it into major and minor. The outputs stay untouched on failure, and either
// may be null.
extern "C" ZR_API int16_t ZRVERNUM(int16_t type, int16_t* major, int16_t* minor, int16_t k, int16_t l,
                                   int16_t _hh) {
    using namespace zr;
    // Answered before the client check, so the library's version can be asked for without a handle
    // from ZRINIT.
    if (type == 0) {
        if (major) *major = kVersionMajor;
        if (minor) *minor = kVersionMinor;
        return ZR_OK;
    }
    ZR_CHECK_CLIENT(_hh);
    int16_t handle, lockno;
    int16_t s;
    if (type == 1) {
        if ((s = _ZRCHKST(k, _hh)) != 0) return s;
        handle = __zr[_hh][k].fdata;
        lockno = kDataFileLockNo;
    } else if (type == 2) {
        // Flag 0 skips the index-number check; the 0 passed for nl is not looked at.
        if ((s = _ZRCHKDI(k, l, 0, 0, _hh)) != 0) return s;
        handle = __zr[_hh][k]._inval[l]->findex;
        lockno = l;
    } else {
        return ZR_BAD_VERSION_TYPE;
    }
    uint8_t byte;
    s = locked_read({.fh = handle, .k = k, .l = lockno, .pos = kStampPos, .len = 1, .order = SeekOrder::before_lock,
                     .seek_failed = ZR_SEEK_VERSION, .fell_short = ZR_READ_VERSION},
                    &byte, _hh);
    if (s) return s;
    // The high four bits are the major version and the low four the minor: 0x20 is 32, giving 2
    // and 0. The byte is taken as signed, so 0x80 and above give a negative major.
    const int v = static_cast<int8_t>(byte);
    if (major) *major = static_cast<int16_t>(v / 16);
    if (minor) *minor = static_cast<int16_t>(v % 16);
    return ZR_OK;
}
