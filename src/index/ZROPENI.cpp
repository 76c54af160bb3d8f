// Opens an index file over an open data file: checks its stamp and count, reads
// its descriptors and roots, and gives each index a cursor or none as asked.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

namespace {
// Everything of the open after the file's control block exists, under the whole-file lock.
int16_t read_file(int16_t k, int16_t l, char* ret, int16_t hh, bool* slot_released) {
    using namespace zr;
    _zrinval* iv = index_file(hh, k, l);
    int16_t s = _ZRCHKEV(iv->findex, kIndexSignature, k, l, hh);
    if (s) return s;
    if (os::os_seek(iv->findex, kIndexCountPos) != 0) return ZR_SEEK_INDEX_COUNT;
    uint8_t raw[2];
    if (os::os_read(iv->findex, raw, 2) != 2) return ZR_READ_INDEX_COUNT;
    // The table holds eight descriptors; any other count is no index file of ours.
    const uint16_t count = get_le16(raw);
    if (count < 1 || count > kIndexesPerFile) return ZR_READ_INDEX_COUNT;
    const int16_t ni = static_cast<int16_t>(count);
    if ((s = _ZRALLOC(k, l, ni, nullptr, nullptr, 2, hh)) != 0) {
        *slot_released = true;
        return s;
    }
    iv->nindex = ni;
    if ((s = _ZRRDIH(k, l, hh)) != 0) return s;
    uint16_t sizes[kIndexesPerFile];
    for (int16_t nl = 0; nl < ni; ++nl) {
        if ((s = _ZRINDRT(&ret[nl])) != 0) return s;
        sizes[nl] = iv->_id[nl]->_ind.nodesize;
    }
    if ((s = _ZRALLOC(k, l, ni, sizes, ret, 3, hh)) != 0) {
        *slot_released = true;
        return s;
    }
    for (int16_t nl = 0; nl < ni; ++nl) {
        _zrindat* x = iv->_id[nl];
        if ((s = _ZRREADN(k, l, nl, x->_ind.locroot, x->root, hh)) != 0) return s;
    }
    const int64_t end = os::os_seek_end(iv->findex);
    if (end < kFirstNodePos || end > INT32_MAX) return ZR_READ_NODE;
    iv->nextnode = static_cast<int32_t>(end);
    iv->update = 'n';
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZROPENI(int16_t k, const char* name, char* ret, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (!os::os_exists(name)) return ZR_NO_INDEX_FILE;
    if (!ret) return ZR_BAD_CURSOR_FLAG;
    const int16_t l = _ZRINDST(k, _hh);
    if (l < 0) return l;
    if ((s = _ZRALLOC(k, l, 0, nullptr, nullptr, 1, _hh)) != 0) return s;
    _zrinval* iv = index_file(_hh, k, l);
    const int16_t fd = _ZREX33(name, _hh);
    if (fd < 0) {
        _ZRFREE(k, l, _hh);
        return open_refusal(fd, ZR_OPEN_INDEX);
    }
    iv->findex = fd;
    iv->nindex = 0;
    RangeLock whole(fd, k, l, 0, kWholeFile, _hh, os::os_writable(fd) ? LockKind::write : LockKind::read);
    bool released = false;
    s = whole.failed() ? whole.status() : read_file(k, l, ret, _hh, &released);
    if (s) {
        whole.release();
        os::os_close(fd);
        lock_row_clear(_hh, k, l);
        if (!released) _ZRFREE(k, l, _hh);
        return s;
    }
    if ((s = whole.release()) < 0) return s;
    return l;
}
