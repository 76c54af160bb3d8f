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
