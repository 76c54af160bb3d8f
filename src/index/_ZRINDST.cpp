// Reserves the lowest free index-file slot of a data file.
#include "index/index.h"

int16_t _ZRINDST(int16_t k, int16_t _hh) {
    _fileman& f = __zr[_hh][k];
    if (++f.numindex > zr::kIndexSlots) {
        --f.numindex;
        return ZR_TOO_MANY_INDEX_FILES;
    }
    for (int16_t l = 0; l < zr::kIndexSlots; ++l)
        if (!f._inval[l]) return l;
    --f.numindex;
    return ZR_TOO_MANY_INDEX_FILES;
}
