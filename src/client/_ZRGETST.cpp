// Finds a free data-file slot for a file being created or opened.
#include "client/client.h"

int16_t _ZRGETST(int16_t _hh) {
    for (int16_t k = 0; k < zr::kDataSlots; ++k) {
        char u = __zr[_hh][k].update;
        if (u == zr::kSlotNeverUsed) return ZR_CLIENT_NOT_INIT;
        if (u == zr::kSlotFree) return k;
    }
    return ZR_NO_FREE_SLOT;
}
