// Checks a data-file number, an index-file number and, with `flag`, an index number.
#include "client/client.h"
#include "index/index.h"

int16_t _ZRCHKDI(int16_t k, int16_t l, int16_t nl, int16_t flag, int16_t _hh) {
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (l < 0 || l >= zr::kIndexSlots) return ZR_BAD_INDEX_FILE_NUMBER;
    const _zrinval* iv = __zr[_hh][k]._inval[l];
    if (!iv) return ZR_INDEX_FILE_NOT_OPEN;
    // A negative index number is as much out of range as one too large.
    if (flag && (nl < 0 || nl >= iv->nindex)) return ZR_BAD_INDEX_NUMBER;
    return ZR_OK;
}
