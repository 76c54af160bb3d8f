// Writes `datasize` bytes at the current position of a data file, in pieces of
// at most 32500 bytes, each under its own lock; one flush with auto-update.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"

int16_t _ZRWRTDD(int16_t k, const void* data, uint16_t datasize, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    const auto* from = static_cast<const uint8_t*>(data);
    uint32_t left = datasize;
    if (left > kPiece) {
        int16_t s = locked_write({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = kHere, .len = kPiece,
                                  .fell_short = ZR_WRITE_RECORD_FIRST},
                                 from, _hh);
        if (s) return s;
        left -= kPiece;
        from += kPiece;
    }
    return locked_write({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = kHere, .len = left,
                         .fell_short = ZR_WRITE_RECORD_LAST, .flush = true},
                        from, _hh);
}
