// Switches auto-update: header counters written and files flushed at every change.
#include "client/client.h"

extern "C" ZR_API int16_t ZRAUTOUP(char up, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (zr::yes(up)) {
        __zrautup[_hh] = 'y';
    } else if (zr::no(up)) {
        __zrautup[_hh] = 'n';
    } else {
        return ZR_BAD_AUTOUP_FLAG;
    }
    return ZR_OK;
}
