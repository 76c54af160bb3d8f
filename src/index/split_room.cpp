// How many nodes an insertion into a full leaf appends, and how many nodes a
// tree built by insertions can hold at most: the room tests that keep every
// node of an index file below the largest file position.
#include "index/index.h"

namespace zr {

int16_t split_nodes(const IndexRef& ix, const int32_t* path, int32_t* nodes) {
    const _zrindex& d = ix.d;
    uint8_t* work = ix.w.worknode;
    int32_t n = 1; // the full leaf's new right half
    for (int a = 0; a < kPathEntries && path[a] != kNoNode; ++a) {
        if (int16_t s = _ZRREADN(ix.k, ix.l, ix.nl, path[a], work, ix.hh)) return s;
        // An ancestor with room takes the separator, and the split ends there.
        if (NodeView(work, d).count() < max_branch_entries(d.order)) {
            *nodes = n;
            return ZR_OK;
        }
        ++n; // it splits too
    }
    *nodes = n + 1; // the root split as well: a new root above it
    return ZR_OK;
}

namespace {

// The tree's height, counted down its leftmost path (every leaf lies at the
// same depth) when its root has moved since the last count.
int16_t tree_height(const IndexRef& ix, int16_t* height) {
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    if (x->height_root == d.locroot) {
        *height = x->height;
        return ZR_OK;
    }
    int16_t h = 1;
    const uint8_t* node = x->root;
    // A damaged tree (a missing child, a deeper one than any descent walks)
    // is counted as far as it goes: the descents refuse it.
    while (h <= kPathEntries && NodeView(const_cast<uint8_t*>(node), d).type() == kBranch) {
        const int32_t child = NodeView(const_cast<uint8_t*>(node), d).child(0);
        if (child == kNoNode) break;
        if (!(node = node_in_place(ix.iv, child, d))) {
            if (const int16_t s = _ZRREADN(ix.k, ix.l, ix.nl, child, ix.w.worknode, ix.hh)) return s;
            node = ix.w.worknode;
        }
        ++h;
    }
    x->height_root = d.locroot;
    x->height = h;
    *height = h;
    return ZR_OK;
}

} // namespace

int16_t level_room(const IndexRef& ix, const void* keyed, int32_t loc) {
    const _zrindex& d = ix.d;
    int16_t height;
    if (const int16_t s = tree_height(ix, &height)) return s;
    if (height < kPathEntries) return ZR_OK; // room for a level more
    const Descent found = descend_scratch(ix, keyed, loc, Search::keys_location);
    if (found.status < 0) return found.status;
    if (found.leaf == kNoNode || found.count < max_leaf_entries(d.order)) return ZR_OK; // no split
    // A split that reaches the root takes a node for each ancestor, the new
    // half and a new root above.
    int32_t nodes;
    if (const int16_t s = split_nodes(ix, found.path, &nodes)) return s;
    int32_t ancestors = 0;
    while (ancestors < kPathEntries && found.path[ancestors] != kNoNode) ++ancestors;
    return nodes == ancestors + 2 ? int16_t{ZR_NOMEM_WORK} : int16_t{ZR_OK};
}

int64_t tree_nodes_bound(int64_t keys, uint16_t order) {
    // Until the root leaf splits it holds every key.
    if (keys <= max_leaf_entries(order)) return 1;
    // Either half of a split leaf keeps at least leaf_split_right keys, and
    // leaves never lose keys while a tree is built.
    const int64_t leaf_least = leaf_split_right(order), branch_least = branch_split_right(order);
    int64_t level = keys / leaf_least;
    int64_t total = level;
    // Each level above takes one separator for every split below it, and holds
    // them all: a split branch keeps at least branch_least of them in either part,
    // so all nodes of a level but one hold that many. The path stack bounds the
    // height: a deeper tree is refused by the insertion anyway.
    for (int depth = 1; level > 1 && depth < kPathEntries; ++depth) {
        level = 1 + (level - 2) / branch_least;
        total += level;
    }
    return total;
}

} // namespace zr
