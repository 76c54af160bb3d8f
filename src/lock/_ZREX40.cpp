// Releases every lock recorded for one file, in the order they were taken.
#include "lock/lock.h"

int16_t _ZREX40(int16_t fhandle, int16_t k, int16_t l, int16_t _hh) {
    if (!zr::multi_user(_hh)) return ZR_ULALL_NOT_MULTI;
    int16_t released = 0;
    for (int n = 0; n < zr::kLocksPerFile; ++n) {
        const _zrlck first = __zrms[_hh]->lk[k][l][0];
        if (first.pos == -1) break;
        int16_t s = zr::lock_range(fhandle, 0, k, l, first.pos, first.off, first.kind, _hh);
        if (s < 0) return s;
        ++released;
    }
    return released;
}
