// Undeletes record number `rec` and makes it the current record.
#include "data/data.h"
#include "lock/lock.h"
#include "records/records.h"

// Turns the record number into a location, refuses a live record, and has set_mark clear the mark
// there.
extern "C" ZR_API int16_t ZRUNDELD(int16_t k, int32_t rec, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    Located r;
    int16_t s = _ZREX16(k, rec, &r.loc, &r.deleted, &r.len, _hh);
    if (s) return s;
    if (r.deleted == 0) return ZR_NOT_DELETED;
    RangeLock header(__zr[_hh][k].fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    // The counters in memory may lag behind what other programs wrote, so they are read again
    // before the mark changes.
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    return set_mark(k, r.loc, 0 == 1, rec, ZR_UNDELD_SEEK_MARK, _hh);
}
