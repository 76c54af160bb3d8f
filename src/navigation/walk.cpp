// Moving between leaves without leaf links: down to the first or last leaf that
// holds keys, and across to the neighbouring one through the saved path. Leaves
// without keys are passed over, and every walk is bounded by the nodes the file
// can hold, so that no damaged tree makes it loop.
#include <cstring>

#include "navigation/navigation.h"

namespace zr {
namespace {

int path_len(const int32_t* p) {
    int n = 0;
    while (n < kPathEntries && p[n] != kNoNode) ++n;
    return n;
}

// Reads a node into `node`; the root comes from its copy in memory.
int16_t load(const IndexRef& ix, int32_t addr, uint8_t* node) {
    _zrindat* x = ix.x;
    if (addr == x->_ind.locroot) {
        std::memcpy(node, x->root, x->_ind.nodesize);
        return ZR_OK;
    }
    return _ZRREADN(ix.k, ix.l, ix.nl, addr, node, ix.hh);
}

// How many nodes one walk may read before the tree is taken for a damaged one.
int64_t visit_budget(const _zrinval* iv, const _zrindex& d) {
    return (int64_t{iv->nextnode} - kFirstNodePos) / d.nodesize * 2 + 64;
}

} // namespace

int16_t edge_leaf(const IndexRef& ix, int32_t addr, int dir, const int32_t* above, uint8_t* node) {
    _zrinval* iv = ix.iv;
    const _zrindex& d = ix.d;
    const int above_n = path_len(above);
    int32_t chain_addr[kPathEntries];
    int16_t chain_child[kPathEntries];
    int depth = 0;
    int64_t budget = visit_budget(iv, d);

    int32_t at = addr;
    int16_t s = load(ix, at, node);
    while (true) {
        if (s) return s;
        if (--budget < 0) return ZR_READ_NODE;
        NodeView v(node, d);
        bool backtrack = false;
        if (v.leaf()) {
            if (v.count() > 0) {
                int32_t path[kPathEntries];
                int n = 0;
                for (int i = depth - 1; i >= 0; --i) path[n++] = chain_addr[i];
                for (int i = 0; i < above_n && n < kPathEntries - 1; ++i) path[n++] = above[i];
                path[n] = kNoNode;
                keep_path(ix, path, n + 1);
                return 1;
            }
            backtrack = true;
        } else {
            if (depth + above_n >= kPathEntries - 1) return ZR_READ_NODE;
            const int16_t n = v.count();
            const int16_t first = dir > 0 ? 0 : (v.child(n) != kNoNode ? n : static_cast<int16_t>(n - 1));
            if (first < 0) return ZR_NULL_CHILD;
            chain_addr[depth] = at;
            chain_child[depth] = first;
            ++depth;
            at = v.child(first);
            if (at == kNoNode) return ZR_NULL_CHILD;
            s = load(ix, at, node);
            continue;
        }
        // The subtree below has no keys: on to the next child in this direction.
        while (backtrack) {
            if (depth == 0) return 0;
            const int top = depth - 1;
            if ((s = load(ix, chain_addr[top], node)) != 0) return s;
            NodeView p(node, d);
            const int next = chain_child[top] + dir;
            if (next < 0 || next > p.count() || p.child(next) == kNoNode) {
                --depth;
                continue;
            }
            chain_child[top] = static_cast<int16_t>(next);
            at = p.child(next);
            s = load(ix, at, node);
            backtrack = false;
        }
    }
}

int16_t step_leaf(const IndexRef& ix, int dir, const uint8_t* key, Search mode, const int32_t* path,
                  uint8_t* node) {
    _zrindat* x = ix.x;
    int32_t anc[kPathEntries];
    const int n = path_len(path);
    std::memcpy(anc, path, sizeof(int32_t) * static_cast<size_t>(n));
    anc[n < kPathEntries ? n : kPathEntries - 1] = kNoNode;
    for (int i = 0; i < n; ++i) {
        const int32_t parent = anc[i];
        int16_t s = load(ix, parent, node);
        if (s) return s;
        NodeView p(node, x->_ind);
        if (p.leaf()) return ZR_READ_NODE; // an ancestor must be a branch
        const NodePlace at = place_in_node(ix, node, p.count(), key, 0, mode);
        const int16_t j = at.cmp, pos = at.position;
        // Entry pos leads to the leaf being left.
        if (dir > 0 && j == 1) return 0; // behind the last key: the last leaf of the tree
        for (int c = pos + dir;; c += dir) {
            // A subtree tried before has taken the cursor node: the parent again.
            if (c != pos + dir && (s = load(ix, parent, node)) != 0) return s;
            NodeView q(node, x->_ind);
            if (c < 0 || c > q.count()) break;
            const int32_t child = q.child(c);
            if (child == kNoNode) {
                if (dir > 0) break; // the left half of a split ends here
                return ZR_NULL_CHILD;
            }
            s = edge_leaf(ix, child, dir, anc + i, node);
            if (s != 0) return s;
        }
    }
    return 0;
}

} // namespace zr
