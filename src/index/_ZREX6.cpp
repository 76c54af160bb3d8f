// The cursor node's first key image and its entry count.
#include "index/index.h"

uint8_t* _ZREX6(int16_t k, int16_t l, int16_t nl, int16_t* pi, int16_t _hh) {
    _zrindat* x = zr::index_of(_hh, k, l, nl);
    *pi = zr::NodeView(x->curnode, x->_ind).count();
    return x->curnode + zr::kChildLen;
}
