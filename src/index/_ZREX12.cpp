// Starts a descent: the root copied into the cursor node, an empty path.
#include <cstring>

#include "index/index.h"

int16_t _ZREX12(int16_t k, int16_t l, int16_t nl, int32_t* retl, int16_t _hh) {
    _zrindat* x = zr::index_of(_hh, k, l, nl);
    if (!x->nodelist) x->curnode = __zrwrk[_hh].dumnode; // borrowed for indexes without a cursor
    __zrwrk[_hh].dumlist[0] = zr::kNoNode;
    std::memcpy(x->curnode, x->root, x->_ind.nodesize);
    *retl = x->_ind.locroot;
    return 0;
}
