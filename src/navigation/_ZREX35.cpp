// Refreshes an index from its file: the descriptor table, then the root.
#include "navigation/navigation.h"

int16_t _ZREX35(int16_t k, int16_t l, int16_t nl, int16_t _hh) {
    int16_t s = _ZRRDIH(k, l, _hh);
    if (s) return s;
    _zrindat* x = zr::index_of(_hh, k, l, nl);
    return _ZRREADN(k, l, nl, x->_ind.locroot, x->root, _hh);
}
