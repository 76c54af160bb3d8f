// Checks a data-file number: in range and a data file open in that slot.
#include "client/client.h"

int16_t _ZRCHKST(int16_t k, int16_t _hh) {
    if (k < 0 || k >= zr::kDataSlots) return ZR_BAD_DATA_NUMBER;
    char u = __zr[_hh][k].update;
    if (u != zr::kSlotClean && u != zr::kSlotDirty) return ZR_DATA_NOT_OPEN;
    return ZR_OK;
}
