// Reads the record after the current one, for fixed and variable lengths alike.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETND(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::current, _hh);
    if (s) return s;
    _fileman& f = __zr[_hh][k];
    if (f.currec == f._dat.numrec) return ZR_LAST_RECORD;
    uint16_t len;
    int16_t mark;
    if (!multi_user(_hh) && fixed_length(f._dat)) {
        // Every record has the file's length; the read of the next one checks its prefix.
        len = static_cast<uint16_t>(f._dat.size);
    } else {
        s = _ZREX15(k, f.datapos, &len, &mark, _hh);
        if (s) return s;
    }
    int64_t next = int64_t{f.datapos} + len + kPrefixLen;
    if (next > INT32_MAX) return ZR_SEEK_RECORD;
    return read_to_cursor(k, f.currec + 1, static_cast<int32_t>(next), data, deleted, false, _hh);
}
