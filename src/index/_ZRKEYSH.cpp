// Descends from the root to the leaf where a search key belongs, recording the
// ancestors on the path stack; the leaf is left in the cursor node.
#include <cstring>

#include "index/index.h"

int16_t _ZRKEYSH(int16_t k, int16_t l, int16_t nl, const void* data, int32_t addr, int32_t* retl, int16_t* pos,
                 int16_t* pi, char parse, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    _zrindat* x = iv->_id[nl];
    const _zrindex& d = x->_ind;
    if (!x->nodelist) x->curnode = __zrwrk[_hh].dumnode; // borrowed for indexes without a cursor
    int32_t* const path = __zrwrk[_hh].dumlist;
    path[0] = kNoNode;
    *retl = d.locroot;
    x->key_met = false;
    const char mode = parse == 'p' ? 's' : parse;
    // Nodes on the way down are compared where they lie (the root copy, the
    // file's map); only the node the descent ends in is copied into the cursor node.
    const uint8_t* node = x->root;
    // A search that only finds (by keys, key image or partial key) copies of a
    // leaf its entries and its tail alone: the slots past the entries have no
    // meaning, and nothing is written from a node such a search leaves without
    // a descent or a read of its own. So does the duplicate test of an add in
    // single-user mode (in multi-user mode the add inserts into the copy it
    // keeps of that leaf). Every other copy is whole.
    const bool finding = parse == 's' || parse == 'p' || parse == 'k' || (parse == 'c' && !multi_user(_hh));
    auto settle = [&] {
        if (node == x->curnode) return;
        const NodeView v(const_cast<uint8_t*>(node), d);
        const int16_t n = v.count();
        if (finding && v.leaf() && n >= 0 && n <= d.order) {
            const uint32_t tail = v.slot_pos(d.order);
            std::memcpy(x->curnode, node, v.slot_pos(n));
            std::memcpy(x->curnode + tail, node + tail, d.nodesize - tail);
        } else {
            std::memcpy(x->curnode, node, d.nodesize);
        }
    };
    auto load = [&](int32_t at) -> int16_t {
        *retl = at;
        if (const uint8_t* mapped = node_in_place(iv, at, d)) {
            node = mapped;
            return ZR_OK;
        }
        node = x->curnode;
        return _ZRREADN(k, l, nl, at, x->curnode, _hh);
    };

    // The taking of a reused record's entry out of its leaf leaves the branch
    // entries that were copies of it. A search on keys alone whose key equals
    // such a copy is sent into the subtree left of it, while the entries with
    // that key may all lie to its right. So the nearest branch entry that
    // bounds the leaf on the right is remembered when it equals the search key,
    // and a leaf whose every key is below the search key hands the search on to
    // the first leaf right of that entry. A sound tree needs that step once at
    // most: every entry to the right of the copy is at or above the key.
    const bool key_only = mode == 's' || mode == 'c';
    int32_t right = kNoNode; // the subtree right of that branch entry
    int right_level = 0;     // path entries up to and including its branch
    bool stepped = false;
    int32_t left_leaf = kNoNode;
    int32_t left_path[kPathEntries];
    // Back to the leaf the branches led to, when the next one does not hold the key.
    auto first_leaf = [&]() -> int16_t {
        std::memcpy(path, left_path, kPathBytes);
        if (int16_t s = load(left_leaf)) return s;
        settle();
        *pi = NodeView(x->curnode, d).count();
        return _ZRKSND(k, l, nl, x->curnode + kChildLen, data, addr, pi, pos, mode, _hh);
    };
    // The answer for the leaf's outcome r: found, or where the key would be.
    auto answer = [&](int16_t r) -> int16_t {
        if (r == 0) return 0;
        if (parse == 'p') {
            if (r == 1) --*pos;
            return r;
        }
        return 1;
    };

    // The path stack holds 49 ancestors: a deeper tree is a damaged one (a cycle
    // of child pointers, say), refused rather than walked forever.
    for (int level = 0;;) {
        if (NodeView(const_cast<uint8_t*>(node), d).leaf()) {
            // The leaf is copied first: the search then runs in the copy, which
            // the copy has brought close to the processor.
            settle();
            node = x->curnode;
        }
        NodeView v(const_cast<uint8_t*>(node), d);
        *pi = v.count();
        int16_t r = _ZRKSND(k, l, nl, node + kChildLen, data, addr, pi, pos, mode, _hh);
        if (v.leaf()) {
            if (r == 0) {
                x->key_met = true;
                return 0;
            }
            // (A leaf without keys lies below the root only in a damaged file.)
            if ((r == 1 || *pi <= 0) && right != kNoNode && !stepped) {
                stepped = true;
                x->key_met = true;
                left_leaf = *retl;
                std::memcpy(left_path, path, kPathBytes);
                for (int32_t up; level > right_level; --level) _ZREX9(&up, -1, _hh);
                const int32_t next = right;
                right = kNoNode;
                if (int16_t s = load(next)) return s;
                continue;
            }
            // Not there either: the search ends where it first ended.
            if (stepped && (r = first_leaf()) < -1) return r;
            return answer(r);
        }
        if (level >= kPathEntries - 1) {
            settle();
            return ZR_READ_NODE;
        }
        if (r == 0) x->key_met = true;
        _ZREX4(retl, -1, _hh);
        ++level;
        // A branch entry at pos bounds the child on the right unless the child
        // behind it is absent (the left half of a split, bounded from above).
        if (key_only && *pos < v.count() && (r != 0 || v.child(*pos + 1) != kNoNode)) {
            right = r == 0 ? v.child(*pos + 1) : kNoNode;
            right_level = level;
        }
        const int32_t child = v.child(*pos);
        if (child == kNoNode && stepped) {
            // A damaged tree: the step ends where the search first ended.
            const int16_t r0 = first_leaf();
            return r0 < -1 ? r0 : answer(r0);
        }
        if (child == kNoNode) {
            settle();
            *retl = kNoNode;
            return 1;
        }
        if (int16_t s = load(child)) return s;
    }
}
