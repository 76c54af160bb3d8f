// Reads record number `rec` and makes it the current record.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETD(int16_t k, int32_t rec, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t mark;
    int32_t loc;
    int16_t s;
    if (!multi_user(_hh) && _ZRCHKST(k, _hh) == 0 && fixed_length(__zr[_hh][k]._dat)) {
        // Fixed-length records are found by arithmetic; the read checks the prefix.
        if (rec < 1 || rec > __zr[_hh][k]._dat.numrec) return ZR_BAD_RECORD_NUMBER;
        _ZRRETFL(k, rec, &loc, _hh);
    } else {
        uint16_t len;
        s = _ZREX16(k, rec, &loc, &mark, &len, _hh);
        if (s) return s;
    }
    s = _ZRREADD(k, data, loc, &mark, _hh);
    if (s) return s;
    if (deleted) *deleted = mark;
    __zr[_hh][k].currec = rec;
    __zr[_hh][k].datapos = loc;
    return ZR_OK;
}
