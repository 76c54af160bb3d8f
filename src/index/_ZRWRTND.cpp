// Writes one node of index `n` at `ll`; a node appended at the end extends the file.
#include "index/index.h"
#include "lock/transfer.h"
#include "os/os.h"

int16_t _ZRWRTND(int16_t k, int16_t l, int16_t n, const uint8_t* node, int32_t ll, int16_t _hh, uint32_t from) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    const _zrindex& d = iv->_id[n]->_ind;
    if (multi_user(_hh) || from >= d.nodesize) from = 0;
    // No node of an index file ends past the largest file position.
    if (int64_t{ll} + d.nodesize > INT32_MAX || os::os_seek(iv->findex, ll) != 0) return ZR_SEEK_NODE_WRITE;
    // The whole node under its lock from where the file stands, or only its
    // part from `from` on, in single-user mode, which takes no lock.
    const Transfer t{.fh = iv->findex, .k = k, .l = l, .pos = from == 0 ? kHere : int64_t{ll} + from,
                     .len = d.nodesize - from, .order = SeekOrder::after_lock, .seek_failed = ZR_SEEK_NODE_WRITE,
                     .fell_short = ZR_WRITE_NODE, .flush = true};
    return locked_write(t, node + from, _hh);
}
