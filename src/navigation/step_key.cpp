// The cursor steps of ZRGETNI and ZRGETPI: inside the leaf by position alone,
// across leaves through the saved path.
#include <cstring>

#include "navigation/navigation.h"

namespace zr {
namespace {

// Tells the leaf the cursor stands in from others: its path, count and edge keys.
uint64_t leaf_mark(const _zrindat* x) {
    const NodeView v(x->curnode, x->_ind);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (int i = 0; i < kPathEntries && x->nodelist[i] != kNoNode; ++i) mix(&x->nodelist[i], 4);
    const int16_t n = v.count();
    mix(&n, sizeof n);
    if (n > 0) {
        mix(v.key(0), x->_ind.tkeysize);
        mix(v.key(n - 1), x->_ind.tkeysize);
    }
    return h;
}

// Whether a walk may make its `moves`th leaf-to-leaf move: a walk of a sound
// index moves once per leaf, and no index has more leaves than the file has
// nodes. In multi-user mode other programs may have added nodes since the
// next-node address was last taken (the cursor bracket holds the whole file).
bool move_allowed(_zrinval* iv, const _zrindex& d, int32_t moves, int16_t hh) {
    auto nodes = [&] { return (int64_t{iv->nextnode} - kFirstNodePos) / d.nodesize; };
    if (moves <= nodes()) return true;
    return multi_user(hh) && refresh_next_node(iv) == 0 && moves <= nodes();
}

} // namespace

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
        return bracket.finish(read_at(k, l, nl, next, data, deleted, hh));
    }
    bool end = NodeView(x->root, d).leaf(); // a tree of one leaf
    if (!end) {
        // A damaged tree can send a walk round in a circle (a separator that
        // does not bound its child leads back to the same leaf): a walk that
        // has moved between more leaves than the file can hold is refused.
        const bool continues = x->walk_dir == dir && x->walk_mark == leaf_mark(x);
        x->walk_moves = continues ? x->walk_moves + 1 : 1;
        x->walk_dir = static_cast<int8_t>(dir);
        if (!move_allowed(index_file(hh, k, l), d, x->walk_moves, hh)) return ZR_READ_NODE;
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
            x->walk_mark = leaf_mark(x);
            return bracket.finish(read_at(k, l, nl, x->curpos, data, deleted, hh));
        }
        x->walk_dir = 0; // the end: the next move starts a walk of its own
        end = true;
    }
    // At the end the cursor is placed on the last (first) key anew.
    if ((s = bracket.release()) < 0) return s;
    if (dir > 0) return _ZRGETFL(k, l, nl, data, deleted, 'l', hh) ? ZR_END_REPOSITION : ZR_END_OF_INDEX;
    return _ZRGETFL(k, l, nl, data, deleted, 'f', hh) ? ZR_BEGIN_REPOSITION : ZR_BEGIN_OF_INDEX;
}
} // namespace zr
