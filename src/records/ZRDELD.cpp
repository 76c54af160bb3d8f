// Deletes record number `rec` (marks it; every index keeps its keys) and makes it the current record.
#include "data/data.h"
#include "lock/lock.h"
#include "records/records.h"

extern "C" ZR_API int16_t ZRDELD(int16_t k, int32_t rec, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    Located r;
    int16_t s = _ZREX16(k, rec, &r.loc, &r.deleted, &r.len, _hh);
    if (s) return s;
    if (r.deleted == 1) return ZR_ALREADY_DELETED;
    RangeLock header(__zr[_hh][k].fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    return set_mark(k, r.loc, 1 == 1, rec, ZR_DELD_SEEK_MARK, _hh);
}
