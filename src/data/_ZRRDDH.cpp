// Reads a data file's header counters into its slot.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"

int16_t _ZRRDDH(int16_t k, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    uint8_t raw[kHeaderLen];
    int16_t s = locked_read({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = kHeaderPos, .len = kHeaderLen,
                             .order = SeekOrder::after_lock, .seek_failed = ZR_SEEK_HEADER_READ,
                             .fell_short = ZR_READ_HEADER},
                            raw, _hh);
    if (s) return s;
    // Counters that cannot describe a data file are refused as unreadable: every
    // record position is computed from them.
    _zrdata d = decode_header(raw);
    if (!header_plausible(d)) return ZR_READ_HEADER;
    f._dat = d;
    // A reuse candidate the counters no longer allow is given up: another
    // program purged the file, and no deleted record is left, or none where the
    // candidate was (it lies at or past the end of the records).
    if (f.owrec > 0 && (d.delrec == 0 || f.owrec >= d.nextdata)) f.owrec = -1;
    return ZR_OK;
}
