// Locks or unlocks one record for the caller and makes it the current record. A
// fixed-length record is locked for the record size from its place; a record of
// a variable-length file is found by its prefixes and locked whole, prefix included.
#include "data/data.h"
#include "lock/lock.h"

int16_t _ZREX39(int16_t lk, int16_t k, int32_t rec, int16_t _hh) {
    using namespace zr;
    if (!multi_user(_hh)) return ZR_LOCKDR_NOT_MULTI;
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if ((s = _ZRRDDH(k, _hh)) != 0) return s;
    _fileman& f = __zr[_hh][k];
    if (rec < 1 || rec > f._dat.numrec) return ZR_LOCKDR_BAD_RECORD;
    int32_t loc, len;
    if (fixed_length(f._dat)) {
        _ZRRETFL(k, rec, &loc, _hh);
        len = f._dat.size;
    } else {
        int16_t mark;
        uint16_t n;
        if ((s = _ZREX16(k, rec, &loc, &mark, &n, _hh)) != 0) return s;
        len = kPrefixLen + n;
    }
    if ((s = _ZRLOCK(f.fdata, lk, k, kDataFileLockNo, loc, len, _hh)) < 0) return s;
    f.currec = rec;
    f.datapos = loc;
    return ZR_OK;
}
