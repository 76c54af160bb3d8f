// Locates record number `rec` and reads its prefix: by arithmetic for fixed-length
// records, by walking the prefixes from record 1 for variable-length ones.
#include "data/data.h"

int16_t _ZREX16(int16_t k, int32_t rec, int32_t* loc, int16_t* deleted, uint16_t* len, int16_t _hh) {
    using namespace zr;
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (multi_user(_hh)) {
        s = _ZRRDDH(k, _hh);
        if (s) return s;
    }
    const _zrdata& d = __zr[_hh][k]._dat;
    if (rec < 1 || rec > d.numrec) return ZR_BAD_RECORD_NUMBER;
    if (fixed_length(d)) {
        _ZRRETFL(k, rec, loc, _hh);
        return _ZREX15(k, *loc, len, deleted, _hh);
    }
    int64_t at = first_record_pos(d);
    for (int32_t n = 1;; ++n) {
        if (at > INT32_MAX) return ZR_SEEK_RECORD;
        *loc = static_cast<int32_t>(at);
        s = _ZREX15(k, *loc, len, deleted, _hh);
        if (s) return s;
        if (n == rec) return ZR_OK;
        at += int64_t{*len} + kPrefixLen;
    }
}
