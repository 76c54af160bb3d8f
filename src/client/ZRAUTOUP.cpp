// Switches auto-update: header counters written and files flushed at every change.
#include "client/client.h"

extern "C" ZR_API int16_t ZRAUTOUP(char up, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (!zr::yes(up) && !zr::no(up)) return ZR_BAD_AUTOUP_FLAG;
    const char was = __zrautup[_hh];
    __zrautup[_hh] = zr::yes(up) ? 'y' : 'n';
    // With auto-update every change reaches the file at once: what was gathered is written first.
    if (const int16_t s = zr::apply_file_access(_hh)) {
        __zrautup[_hh] = was;
        zr::apply_file_access(_hh);
        return s;
    }
    return ZR_OK;
}
