// Writes the stamp at the head of a file: the version byte and three signature letters.
#include "data/data.h"
#include "lock/transfer.h"

int16_t _ZRWRTEV(int16_t fd, const char* t, int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    const uint8_t stamp[kStampLen] = {kVersionByte, static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]),
                                      static_cast<uint8_t>(t[2])};
    return locked_write({.fh = fd, .k = k, .l = l, .pos = kStampPos, .len = kStampLen,
                         .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_STAMP, .fell_short = ZR_WRITE_STAMP},
                        stamp, _hh);
}
