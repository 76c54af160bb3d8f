// Descents that keep the index cursor: the duplicate and reuse tests of an add,
// and the removal of a reused record's old entry.
#include <cstring>

#include "index/index.h"

namespace zr {

int16_t scratch_search(const IndexRef& ix, const void* data, int32_t addr, int32_t* retl, int16_t* pos, int16_t* pi,
                       char parse) {
    _zrindat* x = ix.x;
    uint8_t* const cursor = x->curnode;
    if (x->nodelist) x->curnode = ix.w.dumnode;
    const int16_t r = _ZRKEYSH(ix.k, ix.l, ix.nl, data, addr, retl, pos, pi, parse, ix.hh);
    if (x->nodelist) x->curnode = cursor;
    return r;
}

int16_t remove_entry(const IndexRef& ix, const void* data, int32_t loc) {
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    int32_t leaf;
    int16_t pos, pi;
    int16_t r = scratch_search(ix, data, loc, &leaf, &pos, &pi, 'd');
    if (r != 0) return r; // 1: not there (another program changed the index); nothing is removed
    uint8_t* node = ix.w.dumnode;
    NodeView v(node, d);
    v.remove_slot(pos, pi);
    v.set_count(static_cast<int16_t>(pi - 1));
    if ((r = _ZRWRTND(ix.k, ix.l, ix.nl, node, leaf, ix.hh)) != 0) return r;
    if (leaf == d.locroot) std::memcpy(x->root, node, d.nodesize);
    return ZR_OK;
}

} // namespace zr
