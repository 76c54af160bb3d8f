// The removal of a reused record's old entry, in a descent that keeps the index cursor.
#include <cstring>

#include "index/index.h"

namespace zr {

int16_t remove_entry(const IndexRef& ix, const void* data, int32_t loc) {
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    const Descent found = descend_scratch(ix, data, loc, Search::keys_location);
    int16_t r = found.status;
    if (r != 0) return r; // 1: not there (another program changed the index); nothing is removed
    const int32_t leaf = found.leaf;
    const int16_t pos = found.position, pi = found.count;
    uint8_t* node = ix.w.dumnode;
    NodeView v(node, d);
    v.remove_slot(pos, pi);
    v.set_count(static_cast<int16_t>(pi - 1));
    if ((r = _ZRWRTND(ix.k, ix.l, ix.nl, node, leaf, ix.hh)) != 0) return r;
    if (leaf == d.locroot) std::memcpy(x->root, node, d.nodesize);
    return ZR_OK;
}

} // namespace zr
