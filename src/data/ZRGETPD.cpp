// Reads the record before the current one of a fixed-length file; the cursor
// moves back even when the read fails.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETPD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKSC(k, _hh);
    if (s) return s;
    if ((s = _ZRCHKVL(k, _hh)) != 0) return s;
    _fileman& f = __zr[_hh][k];
    if (f.currec == 1) return ZR_FIRST_RECORD;
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    int32_t loc;
    _ZRRETFL(k, f.currec - 1, &loc, _hh);
    return read_to_cursor(k, f.currec - 1, loc, data, deleted, true, _hh);
}
