// Releases every lock this client holds on an index file: how many.
#include "index/index.h"
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRULALLI(int16_t k, int16_t l, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKDI(k, l, 0, 0, _hh);
    if (s) return s;
    return _ZREX40(zr::index_file(_hh, k, l)->findex, k, l, _hh);
}
