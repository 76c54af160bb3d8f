// Reads an index file's descriptor table into its indexes' descriptors; a
// descriptor that cannot describe an index is refused as unreadable.
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRRDIH(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    RangeLock lock(iv->findex, k, l, kIndexTablePos, kIndexTableLen, _hh);
    if (lock.failed()) return lock.status();
    if (!os::os_seek(iv->findex, kIndexTablePos)) return ZR_SEEK_INDEX_HEADER_READ;
    uint8_t table[kIndexTableLen];
    int32_t n = os::os_read(iv->findex, table, kIndexTableLen);
    int16_t s = lock.release();
    if (s < 0) return s;
    if (n != kIndexTableLen) return ZR_READ_INDEX_HEADER;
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
