// Writes one node of index `n` at `ll`; a node appended at the end extends the file.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRWRTND(int16_t k, int16_t l, int16_t n, const uint8_t* node, int32_t ll, int16_t _hh, uint32_t from) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    const _zrindex& d = iv->_id[n]->_ind;
    if (multi_user(_hh) || from >= d.nodesize) from = 0;
    // No node of an index file ends past the largest file position.
    if (int64_t{ll} + d.nodesize > INT32_MAX || !os::os_seek(iv->findex, ll)) return ZR_SEEK_NODE_WRITE;
    RangeLock lock(iv->findex, k, l, ll, d.nodesize, _hh);
    if (lock.failed()) return lock.status();
    int32_t written = 0;
    if (from == 0) {
        written = os::os_write(iv->findex, node, d.nodesize);
    } else if (os::os_seek(iv->findex, int64_t{ll} + from)) {
        const int32_t n_rest = os::os_write(iv->findex, node + from, d.nodesize - from);
        written = n_rest < 0 ? n_rest : n_rest + static_cast<int32_t>(from);
    } else {
        return ZR_SEEK_NODE_WRITE;
    }
    if (auto_update(_hh)) {
        int16_t s = _ZRAUTO(iv->findex, k, l, _hh);
        if (s) return s;
    }
    int16_t s = lock.release();
    if (s < 0) return s;
    return written == d.nodesize ? ZR_OK : ZR_WRITE_NODE;
}
