// Writes a data file's header counters from its slot.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"

// Encodes the slot's counters as they stand, without a header_plausible check, then writes all 20
// bytes in one locked, flushed transfer, so no counter goes out alone.
int16_t _ZRUPDH(int16_t k, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    uint8_t raw[kHeaderLen];
    encode_header(f._dat, raw);
    return locked_write({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = kHeaderPos, .len = kHeaderLen,
                         .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_HEADER_WRITE,
                         .fell_short = ZR_WRITE_HEADER, .flush = true},
                        raw, _hh);
}
