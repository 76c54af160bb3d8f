// Reads the 3-byte prefix of the record at `datal`: its length and delete mark.
// The file is left positioned at the record's data. A length that no record of
// this file can have is refused like an unreadable prefix rather than trusted
// for a transfer into the caller's buffer.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"

int16_t _ZREX15(int16_t k, int32_t datal, uint16_t* len, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    uint8_t prefix[kPrefixLen];
    int16_t s = locked_read({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = datal, .len = kPrefixLen,
                             .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_RECORD,
                             .fell_short = ZR_READ_PREFIX},
                            prefix, _hh);
    if (s) return s;
    const RecordPrefix p = decode_prefix(prefix);
    if (!prefix_length_ok(f._dat, p.len)) return ZR_READ_PREFIX;
    *len = p.len;
    *deleted = p.deleted() ? 1 : 0;
    return ZR_OK;
}
