// Descents that keep the index cursor: the duplicate and reuse tests of an add,
// and the removal of a reused record's old entry.
#include <cstring>

#include "index/index.h"

namespace zr {

int16_t scratch_search(int16_t k, int16_t l, int16_t nl, const void* data, int32_t addr, int32_t* retl,
                       int16_t* pos, int16_t* pi, char parse, int16_t hh) {
    _zrindat* x = index_of(hh, k, l, nl);
    uint8_t* const cursor = x->curnode;
    if (x->nodelist) x->curnode = __zrwrk[hh].dumnode;
    const int16_t r = _ZRKEYSH(k, l, nl, data, addr, retl, pos, pi, parse, hh);
    if (x->nodelist) x->curnode = cursor;
    return r;
}

int16_t remove_entry(int16_t k, int16_t l, int16_t nl, const void* data, int32_t loc, int16_t hh) {
    _zrindat* x = index_of(hh, k, l, nl);
    const _zrindex& d = x->_ind;
    int32_t leaf;
    int16_t pos, pi;
    int16_t r = scratch_search(k, l, nl, data, loc, &leaf, &pos, &pi, 'd', hh);
    if (r != 0) return r; // 1: not there (another program changed the index); nothing is removed
    uint8_t* node = __zrwrk[hh].dumnode;
    NodeView v(node, d);
    v.remove_slot(pos, pi);
    v.set_count(static_cast<int16_t>(pi - 1));
    if ((r = _ZRWRTND(k, l, nl, node, leaf, hh)) != 0) return r;
    if (leaf == d.locroot) std::memcpy(x->root, node, d.nodesize);
    return ZR_OK;
}

} // namespace zr
