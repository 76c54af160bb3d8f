// Position of a fixed-length record from its number (and of record 1 of any file).
#include "data/data.h"

int16_t _ZRRETFL(int16_t k, int32_t rec, int32_t* loc, int16_t _hh) {
    using namespace zr;
    const _zrdata& d = __zr[_hh][k]._dat;
    int64_t pos = (int64_t{d.size} + kPrefixLen) * (int64_t{rec} - 1) + d.fields + kFieldTablePos;
    // A position beyond 32 bits is no position: the seek to it fails.
    *loc = (pos < 0 || pos > INT32_MAX) ? -1 : static_cast<int32_t>(pos);
    return ZR_OK;
}
