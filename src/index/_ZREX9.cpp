// Pops a node address from the path stack (level -1) or fetches the one at a level.
#include "index/index.h"

int16_t _ZREX9(int32_t* prenode, int16_t level, int16_t _hh) {
    int32_t* path = __zrwrk[_hh].dumlist;
    *prenode = level == -1 ? zr::path_pop(path) : zr::path_at(path, level);
    return 0;
}
