// Descends from the cursor node into its child `i`: the child's first key image,
// or none with `n` 1 for a child field -1 and `n` a status for a failed read.
#include "index/index.h"

uint8_t* _ZREX7(int16_t k, int16_t l, int16_t nl, int16_t i, int32_t* retl, int16_t* n, int16_t* pi, int16_t _hh) {
    _zrindat* x = zr::index_of(_hh, k, l, nl);
    *retl = zr::NodeView(x->curnode, x->_ind).child(i);
    if (*retl == zr::kNoNode) {
        *n = 1;
        return nullptr;
    }
    if (int16_t s = _ZRREADN(k, l, nl, *retl, x->curnode, _hh)) {
        *n = s;
        return nullptr;
    }
    *n = 0;
    return _ZREX6(k, l, nl, pi, _hh);
}
