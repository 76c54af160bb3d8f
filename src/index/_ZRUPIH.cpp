// Writes an index file's descriptor table from its indexes' descriptors.
#include "index/index.h"
#include "lock/transfer.h"

// Encodes every index's descriptor into one zero-filled buffer and hands it to a single
// locked_write, whose result it returns; the index count ahead of the table is not rewritten.
int16_t _ZRUPIH(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    uint8_t table[kIndexTableLen];
    encode_table(iv, table);
    return locked_write({.fh = iv->findex, .k = k, .l = l, .pos = kIndexTablePos, .len = kIndexTableLen,
                         .order = SeekOrder::after_lock, .seek_failed = ZR_SEEK_INDEX_HEADER_WRITE,
                         .fell_short = ZR_WRITE_INDEX_HEADER},
                        table, _hh);
}
