// Releases every lock this client holds on a data file: how many.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRULALLD(int16_t k, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    return _ZREX40(__zr[_hh][k].fdata, k, zr::kDataFileLockNo, _hh);
}
