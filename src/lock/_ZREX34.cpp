// Locks or unlocks a whole index file for the caller (multi-user mode only).
#include "index/index.h"
#include "lock/lock.h"

int16_t _ZREX34(int16_t lk, int16_t k, int16_t l, int16_t _hh) {
    if (!zr::multi_user(_hh)) return ZR_LOCKI_NOT_MULTI;
    int16_t s = _ZRCHKDI(k, l, 0, 0, _hh);
    if (s) return s;
    return _ZRLOCK(zr::index_file(_hh, k, l)->findex, lk, k, l, 0, zr::kWholeFile, _hh);
}
