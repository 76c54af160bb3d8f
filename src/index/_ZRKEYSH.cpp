// Descends from the root to the leaf where a search key belongs: its answer
// (Descent) with the ancestors on its path; the leaf is left in the cursor node.
#include <algorithm>
#include <cstring>

#include "index/index.h"

namespace zr {
namespace {

// The descent, leaving the leaf in `cur` (the cursor node, or a scratch buffer).
Descent descend_into(const IndexRef& ix, const void* data, int32_t addr, Search parse, uint8_t* cur) {
    _zrinval* iv = ix.iv;
    const _zrindex& d = ix.d;
    Descent found;
    std::fill_n(found.path, kPathEntries, kNoNode);
    int32_t* const path = found.path;
    int32_t* const retl = &found.leaf;
    int16_t* const pos = &found.position;
    int16_t* const pi = &found.count;
    *retl = d.locroot;
    const Search mode = parse == Search::partial ? Search::image : parse;
    // Nodes on the way down are compared where they lie (the root copy, the
    // file's map); only the node the descent ends in is copied into the cursor node.
    const uint8_t* node = ix.x->root;
    // A search that only finds (by keys, key image or partial key) copies of a
    // leaf its entries and its tail alone: the slots past the entries have no
    // meaning, and nothing is written from a node such a search leaves without
    // a descent or a read of its own. So does the duplicate test of an add in
    // single-user mode (in multi-user mode the add inserts into the copy it
    // keeps of that leaf). Every other copy is whole.
    const bool finding = parse == Search::image || parse == Search::partial || parse == Search::image_location ||
                         (parse == Search::keys && !multi_user(ix.hh));
    auto settle = [&] {
        if (node == cur) return;
        const NodeView v(const_cast<uint8_t*>(node), d);
        const int16_t n = v.count();
        if (finding && v.leaf() && n >= 0 && n <= d.order) {
            const uint32_t tail = v.slot_pos(d.order);
            std::memcpy(cur, node, v.slot_pos(n));
            std::memcpy(cur + tail, node + tail, d.nodesize - tail);
        } else {
            std::memcpy(cur, node, d.nodesize);
        }
    };
    auto load = [&](int32_t at) -> int16_t {
        *retl = at;
        if (const uint8_t* mapped = node_in_place(iv, at, d)) {
            node = mapped;
            return ZR_OK;
        }
        node = cur;
        return _ZRREADN(ix.k, ix.l, ix.nl, at, cur, ix.hh);
    };
    // The comparison in one node; its outcome, the place in *pos.
    auto compare = [&](const uint8_t* at) -> int16_t {
        const NodePlace p = place_in_node(ix, at, *pi, data, addr, mode);
        *pos = p.position;
        return p.cmp;
    };
    auto done = [&](int16_t status) {
        found.status = status;
        return found;
    };

    // The taking of a reused record's entry out of its leaf leaves the branch
    // entries that were copies of it. A search on keys alone whose key equals
    // such a copy is sent into the subtree left of it, while the entries with
    // that key may all lie to its right. So the nearest branch entry that
    // bounds the leaf on the right is remembered when it equals the search key,
    // and a leaf whose every key is below the search key hands the search on to
    // the first leaf right of that entry. A sound tree needs that step once at
    // most: every entry to the right of the copy is at or above the key.
    const bool key_only = mode == Search::image || mode == Search::keys;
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
        *pi = NodeView(cur, d).count();
        return compare(cur);
    };
    // The answer for the leaf's outcome r: found, or where the key would be.
    auto answer = [&](int16_t r) -> int16_t {
        if (r == 0) return 0;
        if (parse == Search::partial) {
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
            node = cur;
        }
        NodeView v(const_cast<uint8_t*>(node), d);
        *pi = v.count();
        int16_t r = compare(node);
        if (v.leaf()) {
            if (r == 0) return done(0);
            // (A leaf without keys lies below the root only in a damaged file.)
            if ((r == 1 || *pi <= 0) && right != kNoNode && !stepped) {
                stepped = true;
                left_leaf = *retl;
                std::memcpy(left_path, path, kPathBytes);
                for (; level > right_level; --level) path_pop(path);
                const int32_t next = right;
                right = kNoNode;
                if (int16_t s = load(next)) return done(s);
                continue;
            }
            // Not there either: the search ends where it first ended.
            if (stepped && (r = first_leaf()) < -1) return done(r);
            return done(answer(r));
        }
        if (level >= kPathEntries - 1) {
            settle();
            return done(ZR_READ_NODE);
        }
        path_push(path, *retl);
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
            return done(r0 < -1 ? r0 : answer(r0));
        }
        if (child == kNoNode) {
            settle();
            *retl = kNoNode;
            return done(1);
        }
        if (int16_t s = load(child)) return done(s);
    }
}

} // namespace

Descent descend(const IndexRef& ix, const void* key, int32_t location, Search mode) {
    return descend_into(ix, key, location, mode, ix.cursor_node());
}

Descent descend_scratch(const IndexRef& ix, const void* key, int32_t location, Search mode) {
    ix.cursor_node(); // an index without a cursor has its node in dumnode in any case
    return descend_into(ix, key, location, mode, ix.w.dumnode);
}

void keep_path(const IndexRef& ix, const Descent& found) {
    std::memcpy(ix.w.dumlist, found.path, kPathBytes);
}

void keep_path(const IndexRef& ix, const int32_t* path, int n) {
    std::memcpy(ix.w.dumlist, path, sizeof(int32_t) * static_cast<size_t>(n));
}

void place_cursor(const IndexRef& ix, const Descent& found, int16_t pos) {
    keep_path(ix, found);
    if (!ix.x->nodelist) return;
    std::memcpy(ix.x->nodelist, found.path, kPathBytes);
    ix.x->curpos = pos;
}

} // namespace zr

int16_t _ZRKEYSH(int16_t k, int16_t l, int16_t nl, const void* data, int32_t addr, int32_t* retl, int16_t* pos,
                 int16_t* pi, char parse, int16_t _hh) {
    using namespace zr;
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    const Descent found = descend(ix, data, addr, static_cast<Search>(parse));
    keep_path(ix, found);
    *retl = found.leaf;
    *pos = found.position;
    *pi = found.count;
    return found.status;
}
