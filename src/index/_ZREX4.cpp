// Pushes a node address on the path stack (level -1) or stores it at a level.
#include "index/index.h"

int16_t _ZREX4(const int32_t* retl, int16_t level, int16_t _hh) {
    int32_t* path = __zrwrk[_hh].dumlist;
    if (level == -1) {
        for (int i = zr::kPathEntries - 1; i > 0; --i) path[i] = path[i - 1];
        path[0] = *retl;
    } else if (level >= 0 && level < zr::kPathEntries) {
        path[level] = *retl;
    }
    return 0;
}
