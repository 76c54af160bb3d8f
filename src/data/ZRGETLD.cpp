// Reads the last record of a fixed-length file.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETLD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::current_fixed, _hh);
    if (s) return s;
    // numrec counts deleted records too, so the record read may be a deleted one.
    const int32_t last = __zr[_hh][k]._dat.numrec;
    if (last == 0) return ZR_EMPTY_LAST;
    int32_t loc;
    // With size 10, fields 36 and last 3, loc is 13 * 2 + 60 = 86.
    _ZRRETFL(k, last, &loc, _hh);
    return read_to_cursor(k, last, loc, data, deleted, false, _hh);
}
