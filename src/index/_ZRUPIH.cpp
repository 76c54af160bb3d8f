// Writes an index file's descriptor table from its indexes' descriptors.
#include <cstring>

#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRUPIH(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    RangeLock lock(iv->findex, k, l, kIndexTablePos, kIndexTableLen, _hh);
    if (lock.failed()) return lock.status();
    if (!os::os_seek(iv->findex, kIndexTablePos)) return ZR_SEEK_INDEX_HEADER_WRITE;
    // Descriptors beyond the file's count are written as zeros.
    uint8_t table[kIndexTableLen];
    std::memset(table, 0, sizeof table);
    for (int16_t j = 0; j < iv->nindex; ++j) encode_descriptor(iv->_id[j]->_ind, table + j * kDescriptorLen);
    int32_t n = os::os_write(iv->findex, table, kIndexTableLen);
    int16_t s = lock.release();
    if (s < 0) return s;
    return n == kIndexTableLen ? ZR_OK : ZR_WRITE_INDEX_HEADER;
}
