// Writes an index file's descriptor table from its indexes' descriptors.
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRUPIH(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    RangeLock lock(iv->findex, k, l, kIndexTablePos, kIndexTableLen, _hh);
    if (lock.failed()) return lock.status();
    if (!os::os_seek(iv->findex, kIndexTablePos)) return ZR_SEEK_INDEX_HEADER_WRITE;
    uint8_t table[kIndexTableLen];
    encode_table(iv, table);
    int32_t n = os::os_write(iv->findex, table, kIndexTableLen);
    int16_t s = lock.release();
    if (s < 0) return s;
    return n == kIndexTableLen ? ZR_OK : ZR_WRITE_INDEX_HEADER;
}
