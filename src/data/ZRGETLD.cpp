// Reads the last record of a fixed-length file.
#include "data/data.h"

// Takes the last record's number from the counters and turns it into a position by arithmetic,
// hence fixed lengths only. A current record is required beforehand, and the cursor moves only
// after a successful read.
extern "C" ZR_API int16_t ZRGETLD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKSC(k, _hh);
    if (s) return s;
    if ((s = _ZRCHKVL(k, _hh)) != 0) return s;
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    _fileman& f = __zr[_hh][k];
    // ZROPEND sets currec to 1 even for an empty file, so _ZRCHKSC does not catch this case.
    if (f._dat.numrec == 0) return ZR_EMPTY_LAST;
    int32_t loc;
    _ZRRETFL(k, f._dat.numrec, &loc, _hh);
    int16_t mark;
    s = _ZRREADD(k, data, loc, &mark, _hh);
    if (s) return s;
    if (deleted) *deleted = mark;
    f.currec = f._dat.numrec;
    f.datapos = loc;
    return ZR_OK;
}
