// Reads the record whose key equals `key` (the first in index order).
#include "data/data.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETI(int16_t k, int16_t l, int16_t nl, const void* key, void* data, int16_t* deleted,
                                 int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (!key) return ZR_KEY_NOT_FOUND;
    int32_t loc;
    int16_t s = _ZRGETX(k, l, nl, key, &loc, _hh);
    if (s) return s;
    int16_t mark = 0;
    s = _ZRREADD(k, data, loc, &mark, _hh);
    if (deleted) *deleted = mark;
    return s;
}
