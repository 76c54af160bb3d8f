// Pops a node address from the path stack (level -1) or fetches the one at a level.
#include "index/index.h"

int16_t _ZREX9(int32_t* prenode, int16_t level, int16_t _hh) {
    int32_t* path = __zrwrk[_hh].dumlist;
    if (level == -1) {
        *prenode = path[0];
        for (int i = 0; i < zr::kPathEntries - 1; ++i) path[i] = path[i + 1];
    } else if (level >= 0 && level < zr::kPathEntries) {
        *prenode = path[level];
    } else {
        *prenode = zr::kNoNode;
    }
    return 0;
}
