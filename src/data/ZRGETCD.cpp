// Reads the current record again.
#include "data/data.h"

// Reads at the saved datapos and leaves the cursor alone; deleted is written even when that read
// fails, as 0 unless _ZRREADD set it.
extern "C" ZR_API int16_t ZRGETCD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKSC(k, _hh);
    if (s) return s;
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    int16_t mark = 0;
    s = _ZRREADD(k, data, __zr[_hh][k].datapos, &mark, _hh);
    if (deleted) *deleted = mark;
    return s;
}
