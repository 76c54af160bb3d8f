// Inserts a record's entry into one index: into its leaf, splitting full leaves
// and branches and growing a new root as needed. The index's cursor is left on
// the new entry, with the path that really leads to it.
#include <cstring>

#include "index/index.h"

namespace {
using namespace zr;

// Takes the next node address (room for it was made sure of before the split).
int32_t take_node(_zrinval* iv, uint16_t nodesize) {
    const int32_t addr = iv->nextnode;
    iv->nextnode += nodesize;
    return addr;
}

int path_depth(const int32_t* path) {
    int n = 0;
    while (n < kPathEntries && path[n] != kNoNode) ++n;
    return n;
}
} // namespace

int16_t _ZRADDI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t loc, int16_t _hh) {
    int32_t retl;
    int16_t pos, pi;
    int16_t s = _ZRKEYSH(k, l, nl, data, loc, &retl, &pos, &pi, 'd', _hh);
    if (s < 0) return s;
    return zr::insert_found(k, l, nl, data, loc, retl, pos, pi, _hh);
}

int16_t zr::insert_found(int16_t k, int16_t l, int16_t nl, const void* data, int32_t loc, int32_t retl, int16_t pos,
                         int16_t pi, int16_t _hh) {
    _zrinval* iv = index_file(_hh, k, l);
    _zrindat* x = iv->_id[nl];
    _zrindex& d = x->_ind;
    _filewrk& w = __zrwrk[_hh];
    int32_t* path = w.dumlist;
    const uint32_t m = uint32_t{d.tkeysize} + kChildLen;
    const int16_t order = static_cast<int16_t>(d.order);
    int16_t s;
    // A consistent tree leads every key to a leaf; a child field -1 on the way
    // means a damaged one, into which nothing is written.
    if (retl == kNoNode) return ZR_READ_NODE;
    uint8_t* cur = x->curnode;
    iv->update = 'y';

    if (pi != order) {
        if ((s = _ZRKEYND(k, l, nl, cur, pos, pi, retl, data, loc, _hh, true)) != 0) return s;
        x->curpos = pos;
        if (retl == d.locroot) std::memcpy(x->root, cur, d.nodesize);
        if (x->nodelist) std::memcpy(x->nodelist, path, kPathBytes);
        return ZR_OK;
    }

    // A split takes at most one new node per level and one for a new root: all
    // must end at the largest file position or below, or nothing is written.
    // Near that end the nodes it really takes are counted.
    const int depth = path_depth(path);
    if (int64_t{iv->nextnode} + int64_t{d.nodesize} * (depth + 2) > INT32_MAX) {
        int32_t nodes;
        if ((s = split_nodes(k, l, nl, path, &nodes, _hh)) != 0) return s;
        if (int64_t{iv->nextnode} + int64_t{d.nodesize} * nodes > INT32_MAX) return ZR_SEEK_NODE_WRITE;
    }
    // A descent records its ancestors on the path stack, a work buffer with room
    // for 49: a split that would add a level beyond that is refused before
    // anything is written (the stack cannot grow), so that the tree stays searchable.
    if (depth >= kPathEntries - 1) {
        bool all_full = true;
        for (int a = 0; a < depth && all_full; ++a) {
            if ((s = _ZRREADN(k, l, nl, path[a], w.worknode, _hh)) != 0) return s;
            all_full = NodeView(w.worknode, d).count() >= order - 2;
        }
        if (all_full) return ZR_NOMEM_WORK;
    }

    // Leaf split: the left leaf keeps order / 2 + 1 entries.
    int32_t datal = take_node(iv, d.nodesize);
    uint8_t* work = w.worknode;
    _ZRINITN(k, l, nl, kLeaf, work, _hh);
    const int16_t left = static_cast<int16_t>(order / 2 + 1);
    const int16_t i = pos < left ? static_cast<int16_t>(left - 1) : left;
    const NodeView lv(cur, d), rv(work, d);
    rv.copy_slots(0, lv, i, order - i);
    lv.clear_slots(i, order - i);
    int32_t save;
    if (pos < left) {
        if ((s = _ZRKEYND(k, l, nl, cur, pos, i, retl, data, loc, _hh)) != 0) return s;
        _ZREX8(k, l, nl, work, static_cast<int16_t>(order - i), _hh);
        if ((s = _ZRWRTND(k, l, nl, work, datal, _hh)) != 0) return s;
        x->curpos = pos;
        save = retl;
    } else {
        _ZREX8(k, l, nl, cur, i, _hh);
        if ((s = _ZRWRTND(k, l, nl, cur, retl, _hh)) != 0) return s;
        if ((s = _ZRKEYND(k, l, nl, work, static_cast<int16_t>(pos - i), static_cast<int16_t>(order - i), datal, data,
                          loc, _hh)) != 0)
            return s;
        x->curpos = static_cast<int16_t>(pos - i);
        save = datal;
    }
    // The descriptor table changes only where a new root grows, and is written then.

    // Pass the separator up. `right` tells whether the new entry lies below
    // datal (the right node of the pair) rather than retl at the level below the
    // parent now worked on; the path records the node it really lies in.
    bool right = save == datal;
    for (int16_t prevpos = 0;; ++prevpos) {
        NodeView cv(cur, d);
        const uint8_t* sep = cv.key(cv.count() - 1);
        if (retl == d.locroot) {
            NodeView wv(work, d);
            _ZRINITN(k, l, nl, kBranch, work, _hh);
            wv.set_child(0, retl);
            wv.set_key(0, sep);
            wv.set_child(1, datal);
            wv.set_count(1);
            const int32_t caller = take_node(iv, d.nodesize);
            if ((s = _ZRWRTND(k, l, nl, work, caller, _hh)) != 0) return s;
            std::memcpy(x->root, work, d.nodesize);
            d.locroot = caller;
            if ((s = _ZRUPIH(k, l, _hh)) != 0) return s;
            path[prevpos] = caller;
            if (prevpos + 1 < kPathEntries) path[prevpos + 1] = kNoNode;
            break;
        }
        std::memcpy(w.keysave, sep, d.tkeysize);
        int32_t caller;
        _ZREX9(&caller, prevpos, _hh);
        if ((s = _ZRREADN(k, l, nl, caller, cur, _hh)) != 0) return s;
        pi = cv.count();
        _ZRKSND(k, l, nl, cur + kChildLen, w.keysave, 0, &pi, &pos, 'k', _hh);
        const int16_t child = static_cast<int16_t>(pos + (right ? 1 : 0)); // where the new entry lies

        if (pi < order - 2) { // the parent has room
            // The parent is built in the work node and its slots in use taken back.
            const NodeView wv(work, d);
            std::memcpy(work, cur, d.nodesize);
            _ZREX11(k, l, nl, pos, m, work, w.keysave, &datal, _hh);
            cv.copy_slots(pos, wv, pos, pi + 2 - pos);
            if (cv.has_spare_child()) cv.set_spare_child(wv.spare_child());
            _ZREX8(k, l, nl, cur, static_cast<int16_t>(pi + 1), _hh);
            if ((s = _ZRWRTND(k, l, nl, cur, caller, _hh)) != 0) return s;
            if (caller == d.locroot) std::memcpy(x->root, cur, d.nodesize);
            break;
        }

        // Branch split: entries 0 .. half-1 stay (last child -1), entry half-1 goes up.
        const int32_t newl = take_node(iv, d.nodesize);
        const int16_t half = static_cast<int16_t>(order / 2);
        // The child behind the parent's last slot, which the right half takes behind its last entry.
        const int32_t spare = cv.child(order - 1);
        const NodeView wv(work, d);
        std::memcpy(work, cur, d.nodesize);
        _ZREX11(k, l, nl, pos, m, work, w.keysave, &datal, _hh);
        cv.copy_slots(0, wv, 0, half);
        cv.clear_slots(half, order - half);
        _ZREX8(k, l, nl, cur, half, _hh);
        if ((s = _ZRWRTND(k, l, nl, cur, caller, _hh)) != 0) return s;

        wv.copy_slots(0, wv, half, order - half);
        wv.clear_slots(half, order - half);
        wv.set_child(half, spare);
        wv.set_count(static_cast<int16_t>(order - half - 1));
        wv.set_type(kBranch);
        if ((s = _ZRWRTND(k, l, nl, work, newl, _hh)) != 0) return s;
        if ((s = _ZRUPIH(k, l, _hh)) != 0) return s;
        if (caller == d.locroot) std::memcpy(x->root, cur, d.nodesize);

        retl = caller;
        datal = newl;
        right = child >= half; // children 0 .. half-1 stayed left
        if (right) path[prevpos] = newl;
    }

    // The cursor node holds the leaf with the new entry again.
    s = _ZRREADN(k, l, nl, save, cur, _hh);
    if (x->nodelist) std::memcpy(x->nodelist, path, kPathBytes);
    return s;
}
