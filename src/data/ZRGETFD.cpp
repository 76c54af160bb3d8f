// Reads the first record; the cursor moves to record 1 even when the read fails.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETFD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::open, _hh);
    if (s) return s;
    const _zrdata& h = __zr[_hh][k]._dat;
    if (h.numrec == 0) return ZR_EMPTY_FIRST;
    return read_to_cursor(k, 1, first_record_pos(h), data, deleted, true, _hh);
}
