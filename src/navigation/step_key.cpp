// The cursor steps of ZRGETNI and ZRGETPI: inside the leaf by position alone,
// across leaves through the saved path.
#include <cstring>

#include "navigation/navigation.h"

namespace zr {
int16_t step_key(int16_t k, int16_t l, int16_t nl, int dir, void* data, int16_t* deleted, int16_t hh) {
    int16_t s, pi;
    _ZREX18(k, l, nl, &s, &pi, hh);
    if (s) return s;
    CursorBracket bracket(k, l, nl, hh);
    if (bracket.status()) return bracket.status();
    _zrindat* x = index_of(hh, k, l, nl);
    const _zrindex& d = x->_ind;

    const int16_t next = static_cast<int16_t>(x->curpos + dir);
    if (next >= 0 && next < pi) {
        x->curpos = next;
        return read_at(k, l, nl, next, data, deleted, hh);
    }
    bool end = NodeView(x->root, d).leaf(); // a tree of one leaf
    if (!end) {
        // Leave the leaf: its key at the edge locates it in its ancestors.
        uint8_t* key = __zrwrk[hh].worknode;
        std::memcpy(key, NodeView(x->curnode, d).key(x->curpos), d.tkeysize);
        x->curpos = -1;
        int32_t path[kPathEntries];
        std::memcpy(path, x->nodelist, kPathBytes);
        s = step_leaf(k, l, nl, dir, key, 'k', path, hh);
        if (s < 0) return s;
        if (s == 1) {
            std::memcpy(x->nodelist, __zrwrk[hh].dumlist, kPathBytes);
            x->curpos = dir > 0 ? 0 : static_cast<int16_t>(NodeView(x->curnode, d).count() - 1);
            return read_at(k, l, nl, x->curpos, data, deleted, hh);
        }
        end = true;
    }
    // At the end the cursor is placed on the last (first) key anew.
    bracket.release();
    if (dir > 0) return _ZRGETFL(k, l, nl, data, deleted, 'l', hh) ? ZR_END_REPOSITION : ZR_END_OF_INDEX;
    return _ZRGETFL(k, l, nl, data, deleted, 'f', hh) ? ZR_BEGIN_REPOSITION : ZR_BEGIN_OF_INDEX;
}
} // namespace zr
