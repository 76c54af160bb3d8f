// The pointer of entry `i` of the index's cursor node: in a leaf, the record location.
#include "navigation/navigation.h"

int16_t _ZREX17(int16_t k, int16_t l, int16_t nl, int16_t i, int32_t* retl, int16_t _hh) {
    const _zrindat* x = zr::index_of(_hh, k, l, nl);
    *retl = zr::NodeView(x->curnode, x->_ind).child(i);
    return 0;
}
