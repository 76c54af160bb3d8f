// Deletes record number `rec` (marks it; every index keeps its keys) and makes it the current record.
#include "records/records.h"

extern "C" ZR_API int16_t ZRDELD(int16_t k, int32_t rec, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    return zr::mark_by_number(k, rec, true, ZR_ALREADY_DELETED, ZR_DELD_SEEK_MARK, _hh);
}
