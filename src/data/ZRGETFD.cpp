// Reads the first record; the cursor moves to record 1 even when the read fails.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETFD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    _fileman& f = __zr[_hh][k];
    if (f._dat.numrec == 0) return ZR_EMPTY_FIRST;
    int32_t loc = first_record_pos(f._dat);
    int16_t mark = 0;
    s = _ZRREADD(k, data, loc, &mark, _hh);
    if (deleted) *deleted = mark;
    f.currec = 1;
    f.datapos = loc;
    return s;
}
