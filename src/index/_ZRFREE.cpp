// Releases everything of an index-file slot and gives it back.
#include "index/index.h"

int16_t _ZRFREE(int16_t k, int16_t l, int16_t _hh) {
    const _zrinval* iv = __zr[_hh][k]._inval[l];
    return _ZRALOCE(k, l, 4, iv ? iv->nindex : 0, _hh);
}
