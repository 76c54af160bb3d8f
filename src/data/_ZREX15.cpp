// Reads the 3-byte prefix of the record at `datal`: its length and delete mark.
// The file is left positioned at the record's data. A length that no record of
// this file can have is refused like an unreadable prefix rather than trusted
// for a transfer into the caller's buffer.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZREX15(int16_t k, int32_t datal, uint16_t* len, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    if (!os::os_seek(f.fdata, datal)) return ZR_SEEK_RECORD;
    RangeLock lock(f.fdata, k, kDataFileLockNo, datal, kPrefixLen, _hh);
    if (lock.failed()) return lock.status();
    uint8_t prefix[kPrefixLen];
    int32_t n = os::os_read(f.fdata, prefix, kPrefixLen);
    int16_t s = lock.release();
    if (s < 0) return s;
    if (n != kPrefixLen) return ZR_READ_PREFIX;
    const RecordPrefix p = decode_prefix(prefix);
    if (!prefix_length_ok(f._dat, p.len)) return ZR_READ_PREFIX;
    *len = p.len;
    *deleted = p.deleted() ? 1 : 0;
    return ZR_OK;
}
