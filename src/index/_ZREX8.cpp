// Stores a node's entry count.
#include "index/index.h"

int16_t _ZREX8(int16_t k, int16_t l, int16_t nl, uint8_t* ptr, int16_t numkey, int16_t _hh) {
    const _zrindex& d = zr::index_of(_hh, k, l, nl)->_ind;
    zr::NodeView(ptr, d).set_count(numkey);
    return 0;
}
