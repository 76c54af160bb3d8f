// Reads one node of an index into a buffer; a node that cannot be walked (unknown
// type, impossible count) is refused like one that cannot be read. A node the
// file does not reach whole is one the tree names that was never written.
#include "index/index.h"
#include "lock/transfer.h"

int16_t _ZRREADN(int16_t k, int16_t l, int16_t nl, int32_t retl, uint8_t* node, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    const _zrindex& d = iv->_id[nl]->_ind;
    int16_t s = locked_read({.fh = iv->findex, .k = k, .l = l, .pos = retl, .len = d.nodesize,
                             .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_NODE_READ,
                             .fell_short = ZR_READ_NODE},
                            node, _hh);
    // A node at or past the end of the file was never written: a program that
    // gathered it ended without closing the file, and the index lacks what it held.
    if (s == ZR_READ_NODE && node_past_end(iv, retl, d)) return ZR_INDEX_INCOMPLETE;
    if (s) return s;
    return node_plausible(node, d) ? ZR_OK : ZR_READ_NODE;
}
