// Describes the current record (number, delete mark, length) without reading its data.
#include "data/data.h"

extern "C" ZR_API int16_t ZRRECD(int16_t k, int32_t* rec, int16_t* deleted, uint16_t* len, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::current, _hh);
    if (s) return s;
    const _fileman& f = __zr[_hh][k];
    if (rec) *rec = f.currec;
    uint16_t n = 0;
    int16_t mark = 0;
    s = _ZREX15(k, f.datapos, &n, &mark, _hh);
    if (len) *len = n;
    if (deleted) *deleted = mark;
    return s;
}
