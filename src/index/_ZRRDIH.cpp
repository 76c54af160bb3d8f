// Reads an index file's descriptor table into its indexes' descriptors; a
// descriptor that cannot describe an index is refused as unreadable.
#include "index/index.h"
#include "lock/transfer.h"

int16_t _ZRRDIH(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    uint8_t table[kIndexTableLen];
    int16_t s = locked_read({.fh = iv->findex, .k = k, .l = l, .pos = kIndexTablePos, .len = kIndexTableLen,
                             .order = SeekOrder::after_lock, .seek_failed = ZR_SEEK_INDEX_HEADER_READ,
                             .fell_short = ZR_READ_INDEX_HEADER},
                            table, _hh);
    if (s) return s;
    _zrindex read[kIndexesPerFile];
    for (int16_t j = 0; j < iv->nindex; ++j) {
        read[j] = decode_descriptor(table + j * kDescriptorLen);
        if (!descriptor_plausible(read[j])) return ZR_READ_INDEX_HEADER;
        // An open index keeps its node size: its buffers were made for it.
        if (iv->_id[j]->root && read[j].nodesize != iv->_id[j]->_ind.nodesize) return ZR_READ_INDEX_HEADER;
    }
    for (int16_t j = 0; j < iv->nindex; ++j) iv->_id[j]->_ind = read[j];
    return ZR_OK;
}
