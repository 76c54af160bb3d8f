// Checks that an index has a cursor: its first key image and the leaf's count.
#include "navigation/navigation.h"

uint8_t* _ZREX18(int16_t k, int16_t l, int16_t nl, int16_t* ret, int16_t* pi, int16_t _hh) {
    *ret = _ZRCHKDI(k, l, nl, 1, _hh);
    if (*ret) return nullptr;
    const _zrindat* x = zr::index_of(_hh, k, l, nl);
    if (x->curpos == -1 || !x->nodelist) {
        *ret = ZR_NO_CURRENT_KEY;
        return nullptr;
    }
    *pi = zr::NodeView(x->curnode, x->_ind).count();
    return x->curnode + zr::kChildLen;
}
