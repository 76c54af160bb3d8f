// Undeletes the data file's current record.
#include "data/data.h"
#include "lock/lock.h"
#include "records/records.h"

// Clears the deleted mark of the record at datapos under the header lock, refusing one that is not
// deleted.
extern "C" ZR_API int16_t ZRUDELCD(int16_t k, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    _fileman& f = __zr[_hh][k];
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    // With numrec 5, a currec of 1 to 5 passes; 0 or 6 means no current record, and datapos is not
    // used.
    if (f.currec < 1 || f.currec > f._dat.numrec) return ZR_DELCD_NO_CURRENT;
    Located r;
    r.loc = f.datapos;
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, _hh)) != 0) return s;
    if (r.deleted == 0) return ZR_CURRENT_NOT_DELETED;
    return set_mark(k, r.loc, 0 == 1, 0, ZR_UDELCD_SEEK_MARK, _hh);
}
