// Notes a record just marked deleted as the reuse candidate when it lies before
// the present one.
#include "data/data.h"

void _ZREX30(int16_t k, int32_t loc, int16_t _hh) {
    _fileman& f = __zr[_hh][k];
    if (!zr::delete_reuse(_hh) || f._dat.size <= 0) return;
    if (f.owrec <= 0 || f.owrec > loc) f.owrec = loc;
}
