// Reads one node of an index into a buffer; a node that cannot be walked (unknown
// type, impossible count) is refused like one that cannot be read.
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRREADN(int16_t k, int16_t l, int16_t nl, int32_t retl, uint8_t* node, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    const _zrindex& d = iv->_id[nl]->_ind;
    if (!os::os_seek(iv->findex, retl)) return ZR_SEEK_NODE_READ;
    RangeLock lock(iv->findex, k, l, retl, d.nodesize, _hh);
    if (lock.failed()) return lock.status();
    int32_t n = os::os_read(iv->findex, node, d.nodesize);
    int16_t s = lock.release();
    if (s < 0) return s;
    if (n != d.nodesize || !node_plausible(node, d)) return ZR_READ_NODE;
    return ZR_OK;
}
