// Locks or unlocks a whole data file for the caller (multi-user mode only).
#include "lock/lock.h"

int16_t _ZREX38(int16_t lk, int16_t k, int16_t _hh) {
    if (!zr::multi_user(_hh)) return ZR_LOCKD_NOT_MULTI;
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    return _ZRLOCK(__zr[_hh][k].fdata, lk, k, zr::kDataFileLockNo, 0, zr::kWholeFile, _hh);
}
