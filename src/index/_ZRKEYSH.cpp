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
    __zrwrk[_hh].dumlist[0] = kNoNode;
    *retl = d.locroot;
    const char mode = parse == 'p' ? 's' : parse;
    // Nodes on the way down are compared where they lie (the root copy, a cached
    // node); only the node the descent ends in is copied into the cursor node.
    const uint8_t* node = x->root;
    auto settle = [&] {
        if (node != x->curnode) std::memcpy(x->curnode, node, d.nodesize);
    };
    // The path stack holds 49 ancestors: a deeper tree is a damaged one (a cycle
    // of child pointers, say), refused rather than walked forever.
    for (int depth = 0;; ++depth) {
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
            if (r == 0) return 0;
            if (parse == 'p') {
                if (r == 1) --*pos;
                return r;
            }
            return 1;
        }
        if (depth >= kPathEntries - 1) {
            settle();
            return ZR_READ_NODE;
        }
        _ZREX4(retl, -1, _hh);
        const int32_t child = v.child(*pos);
        if (child == kNoNode) {
            settle();
            *retl = kNoNode;
            return 1;
        }
        *retl = child;
        if (const uint8_t* cached = cache_peek(iv, child, d.nodesize, _hh)) {
            node = cached;
            continue;
        }
        if (int16_t s = _ZRREADN(k, l, nl, child, x->curnode, _hh)) return s;
        node = x->curnode;
    }
}
