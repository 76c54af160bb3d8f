// Inserts a record's entry into one index: into its leaf, splitting full leaves
// and branches and growing a new root as needed. The index's cursor is left on
// the new entry, with the path that really leads to it.
#include <cstring>

#include "index/index.h"

namespace {
using namespace zr;

// One insertion into one index: the index, the path the descent left, and the
// cursor node the descent left the leaf in.
struct Insertion : IndexRef {
    Descent& found;
    int32_t* path;
    uint8_t* cur;
    int16_t order() const { return static_cast<int16_t>(d.order); }
    // Takes the next node address (room for it was made sure of before the split).
    int32_t take_node() {
        const int32_t addr = iv->nextnode;
        iv->nextnode += d.nodesize;
        return addr;
    }
    void keep_root(int32_t addr, const uint8_t* node) const {
        if (addr == d.locroot) std::memcpy(x->root, node, d.nodesize);
    }
    // The path to the new entry goes to the path stack and the cursor.
    void keep_path() const {
        zr::keep_path(*this, found);
        keep_cursor_path(x, hh);
    }
};

int path_depth(const int32_t* path) {
    int n = 0;
    while (n < kPathEntries && path[n] != kNoNode) ++n;
    return n;
}

// Whether a split may start: it takes at most one new node per level and one
// for a new root, which must all end at the largest file position or below
// (near that end the nodes it really takes are counted); and a descent records
// its ancestors on the path stack, a work buffer with room for 49, so a split
// that would add a level beyond that is refused (the stack cannot grow), and
// the tree stays searchable. Nothing is written before.
int16_t check_split_room(const Insertion& in) {
    const _zrindex& d = in.d;
    const int depth = path_depth(in.path);
    int16_t s;
    if (int64_t{in.iv->nextnode} + int64_t{d.nodesize} * (depth + 2) > INT32_MAX) {
        int32_t nodes;
        if ((s = split_nodes(in, in.path, &nodes)) != 0) return s;
        if (int64_t{in.iv->nextnode} + int64_t{d.nodesize} * nodes > INT32_MAX) return ZR_SEEK_NODE_WRITE;
    }
    if (depth >= kPathEntries - 1) {
        bool all_full = true;
        for (int a = 0; a < depth && all_full; ++a) {
            if ((s = _ZRREADN(in.k, in.l, in.nl, in.path[a], in.w.worknode, in.hh)) != 0) return s;
            all_full = NodeView(in.w.worknode, d).count() >= max_branch_entries(d.order);
        }
        if (all_full) return ZR_NOMEM_WORK;
    }
    return ZR_OK;
}

// Splits the full leaf `retl` (the cursor node) with the new entry at `pos`:
// the left leaf keeps leaf_split_left entries, the right one goes to `*datal`
// (built in the work node). `*save`: the leaf the new entry went into.
int16_t split_leaf(Insertion& in, const void* data, int32_t loc, int32_t retl, int16_t pos, int32_t* datal,
                   int32_t* save) {
    const int16_t order = in.order();
    uint8_t* work = in.w.worknode;
    int16_t s;
    *datal = in.take_node();
    _ZRINITN(in.k, in.l, in.nl, kLeaf, work, in.hh);
    const int16_t left = static_cast<int16_t>(leaf_split_left(order));
    const int16_t i = pos < left ? static_cast<int16_t>(left - 1) : left;
    const NodeView lv(in.cur, in.d), rv(work, in.d);
    rv.copy_slots(0, lv, i, order - i);
    lv.clear_slots(i, order - i);
    if (pos < left) {
        if ((s = _ZRKEYND(in.k, in.l, in.nl, in.cur, pos, i, retl, data, loc, in.hh)) != 0) return s;
        _ZREX8(in.k, in.l, in.nl, work, static_cast<int16_t>(order - i), in.hh);
        if ((s = _ZRWRTND(in.k, in.l, in.nl, work, *datal, in.hh)) != 0) return s;
        in.x->curpos = pos;
        *save = retl;
    } else {
        _ZREX8(in.k, in.l, in.nl, in.cur, i, in.hh);
        if ((s = _ZRWRTND(in.k, in.l, in.nl, in.cur, retl, in.hh)) != 0) return s;
        if ((s = _ZRKEYND(in.k, in.l, in.nl, work, static_cast<int16_t>(pos - i), static_cast<int16_t>(order - i),
                          *datal, data, loc, in.hh)) != 0)
            return s;
        in.x->curpos = static_cast<int16_t>(pos - i);
        *save = *datal;
    }
    // The descriptor table changes only where a new root grows, and is written then.
    return ZR_OK;
}

// The root `retl` split: a new root above it holds the separator between it and
// `datal`, and the path records it at `prevpos`.
int16_t grow_root(Insertion& in, int32_t retl, int32_t datal, const uint8_t* sep, int16_t prevpos) {
    uint8_t* work = in.w.worknode;
    const NodeView wv(work, in.d);
    int16_t s;
    _ZRINITN(in.k, in.l, in.nl, kBranch, work, in.hh);
    wv.set_child(0, retl);
    wv.set_key(0, sep);
    wv.set_child(1, datal);
    wv.set_count(1);
    const int32_t caller = in.take_node();
    if ((s = _ZRWRTND(in.k, in.l, in.nl, work, caller, in.hh)) != 0) return s;
    std::memcpy(in.x->root, work, in.d.nodesize);
    in.d.locroot = caller;
    if ((s = _ZRUPIH(in.k, in.l, in.hh)) != 0) return s;
    in.path[prevpos] = caller;
    if (prevpos + 1 < kPathEntries) in.path[prevpos + 1] = kNoNode;
    return ZR_OK;
}

// The parent `caller` (the cursor node, `pi` entries) has room: the separator
// in the key save goes in at `pos` with `datal` behind it.
int16_t insert_into_parent(Insertion& in, int32_t caller, int16_t pos, int16_t pi, int32_t datal) {
    uint8_t* work = in.w.worknode;
    const NodeView cv(in.cur, in.d), wv(work, in.d);
    // The parent is built in the work node and its slots in use taken back.
    std::memcpy(work, in.cur, in.d.nodesize);
    _ZREX11(in.k, in.l, in.nl, pos, cv.slot_len(), work, in.w.keysave, &datal, in.hh);
    cv.copy_slots(pos, wv, pos, pi + 2 - pos);
    _ZREX8(in.k, in.l, in.nl, in.cur, static_cast<int16_t>(pi + 1), in.hh);
    if (int16_t s = _ZRWRTND(in.k, in.l, in.nl, in.cur, caller, in.hh)) return s;
    in.keep_root(caller, in.cur);
    return ZR_OK;
}

// The parent `caller` (the cursor node) is full: with the separator in at `pos`,
// entries 0 .. half-1 stay (last child -1), the rest go to a new right branch
// `*newl`, and entry half-1 goes up next.
int16_t split_branch(Insertion& in, int32_t caller, int16_t pos, int32_t datal, int32_t* newl) {
    const int16_t order = in.order();
    uint8_t* work = in.w.worknode;
    const NodeView cv(in.cur, in.d), wv(work, in.d);
    int16_t s;
    *newl = in.take_node();
    const int16_t half = static_cast<int16_t>(branch_split_left(order));
    std::memcpy(work, in.cur, in.d.nodesize);
    _ZREX11(in.k, in.l, in.nl, pos, cv.slot_len(), work, in.w.keysave, &datal, in.hh);
    cv.copy_slots(0, wv, 0, half);
    cv.clear_slots(half, order - half);
    _ZREX8(in.k, in.l, in.nl, in.cur, half, in.hh);
    if ((s = _ZRWRTND(in.k, in.l, in.nl, in.cur, caller, in.hh)) != 0) return s;

    wv.copy_slots(0, wv, half, order - half);
    wv.clear_slots(half, order - half);
    wv.set_count(static_cast<int16_t>(branch_split_right(order)));
    wv.set_type(kBranch);
    if ((s = _ZRWRTND(in.k, in.l, in.nl, work, *newl, in.hh)) != 0) return s;
    in.keep_root(caller, in.cur);
    return ZR_OK;
}

// Passes the separator between `retl` and `datal` up until a parent takes it or
// a new root grows. `right` tells whether the new entry lies below datal (the
// right node of the pair) rather than retl at the level below the parent now
// worked on; the path records the node it really lies in.
int16_t pass_separator_up(Insertion& in, int32_t retl, int32_t datal, bool right) {
    int16_t s;
    for (int16_t prevpos = 0;; ++prevpos) {
        const NodeView cv(in.cur, in.d);
        const uint8_t* sep = cv.key(cv.count() - 1);
        if (retl == in.d.locroot) return grow_root(in, retl, datal, sep, prevpos);
        std::memcpy(in.w.keysave, sep, in.d.tkeysize);
        const int32_t caller = path_at(in.path, prevpos);
        if ((s = _ZRREADN(in.k, in.l, in.nl, caller, in.cur, in.hh)) != 0) return s;
        const int16_t pi = cv.count();
        const int16_t pos = place_in_node(in, in.cur, pi, in.w.keysave, 0, Search::image_location).position;
        const int16_t child = static_cast<int16_t>(pos + (right ? 1 : 0)); // where the new entry lies
        if (pi < max_branch_entries(in.order())) return insert_into_parent(in, caller, pos, pi, datal);
        int32_t newl;
        if ((s = split_branch(in, caller, pos, datal, &newl)) != 0) return s;
        retl = caller;
        datal = newl;
        right = child >= branch_split_left(in.order()); // children 0 .. half-1 stayed left
        if (right) in.path[prevpos] = newl;
    }
}
} // namespace

int16_t _ZRADDI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t loc, int16_t _hh) {
    return zr::insert_entry(zr::IndexRef::of(k, l, nl, _hh), data, loc);
}

int16_t zr::insert_entry(const IndexRef& ix, const void* data, int32_t loc) {
    const Descent found = descend(ix, data, loc, Search::keys_location);
    keep_path(ix, found);
    if (found.status < 0) return found.status;
    return insert_found(ix, data, loc, found);
}

int16_t zr::insert_found(const IndexRef& ix, const void* data, int32_t loc, Descent found) {
    _zrinval* iv = ix.iv;
    _zrindat* x = ix.x;
    Insertion in{ix, found, found.path, x->curnode};
    const int32_t retl = found.leaf;
    const int16_t pos = found.position, pi = found.count;
    int16_t s;
    // A consistent tree leads every key to a leaf; a child field -1 on the way
    // means a damaged one, into which nothing is written.
    if (retl == kNoNode) return ZR_READ_NODE;
    iv->update = 'y';

    if (pi != max_leaf_entries(in.order())) { // the leaf has room
        if ((s = _ZRKEYND(in.k, in.l, in.nl, in.cur, pos, pi, retl, data, loc, in.hh, true)) != 0) return s;
        x->curpos = pos;
        in.keep_root(retl, in.cur);
        in.keep_path();
        return ZR_OK;
    }
    if ((s = check_split_room(in)) != 0) return s;
    int32_t datal, save;
    if ((s = split_leaf(in, data, loc, retl, pos, &datal, &save)) != 0) return s;
    if ((s = pass_separator_up(in, retl, datal, save == datal)) != 0) return s;
    // The cursor node holds the leaf with the new entry again.
    s = _ZRREADN(in.k, in.l, in.nl, save, in.cur, in.hh);
    in.keep_path();
    return s;
}
