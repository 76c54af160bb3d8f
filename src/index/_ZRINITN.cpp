// Makes a node buffer an empty node of the given type; the uninterpreted tail
// between the slots and the count is left as it is.
#include "index/index.h"

int16_t _ZRINITN(int16_t k, int16_t l, int16_t nl, char flag, uint8_t* node, int16_t _hh) {
    const _zrindex& d = zr::index_of(_hh, k, l, nl)->_ind;
    zr::NodeView v(node, d);
    v.set_type(flag);
    v.set_count(0);
    v.clear_slots(0, d.order);
    return 0;
}
