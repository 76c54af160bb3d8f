// Deletes the data file's current record.
#include "records/records.h"

extern "C" ZR_API int16_t ZRDELCD(int16_t k, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    return zr::mark_current(k, true, ZR_CURRENT_DELETED, ZR_DELCD_SEEK_MARK, _hh);
}
