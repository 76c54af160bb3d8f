// Pushes a node address on the path stack (level -1) or stores it at a level.
#include "index/index.h"

int16_t _ZREX4(const int32_t* retl, int16_t level, int16_t _hh) {
    int32_t* path = __zrwrk[_hh].dumlist;
    if (level == -1) {
        zr::path_push(path, *retl);
    } else if (level >= 0 && level < zr::kPathEntries) {
        path[level] = *retl;
    }
    return 0;
}
