// How the delete and undelete calls find their record: by number, as the data
// file's current record, or at an index cursor.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "records/records.h"

namespace zr {

// The state of the record is read under the header lock: two programs marking
// the same record at once then count it once.
int16_t mark_by_number(int16_t k, int32_t rec, bool del, int16_t state, int16_t seek_status, int16_t hh) {
    int16_t s = _ZRCHKST(k, hh);
    if (s) return s;
    RangeLock header(__zr[hh][k].fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, hh);
    if (header.failed()) return header.status();
    Located r;
    if ((s = _ZREX16(k, rec, &r.loc, &r.deleted, &r.len, hh)) != 0) return s; // re-reads the counters
    if ((r.deleted == 1) == del) return state;
    s = set_mark(k, r.loc, del, rec, seek_status, hh);
    return first_failure(s, header.release());
}

int16_t mark_current(int16_t k, bool del, int16_t state, int16_t seek_status, int16_t hh) {
    int16_t s = _ZRCHKST(k, hh);
    if (s) return s;
    _fileman& f = __zr[hh][k];
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, hh);
    if (header.failed()) return header.status();
    if (multi_user(hh) && (s = _ZRRDDH(k, hh)) != 0) return s;
    if (f.currec < 1 || f.currec > f._dat.numrec) return ZR_DELCD_NO_CURRENT;
    Located r;
    r.loc = f.datapos;
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, hh)) != 0) return s;
    if ((r.deleted == 1) == del) return state;
    s = set_mark(k, r.loc, del, 0, seek_status, hh);
    return first_failure(s, header.release());
}

int16_t mark_at_cursor(int16_t k, int16_t l, int16_t nl, bool del, int16_t state, int16_t seek_status, int16_t hh) {
    CursorCall bracket(k, l, nl, hh, LockKind::write, true);
    if (bracket.status()) return bracket.status();
    Located r;
    r.loc = bracket.location();
    int16_t s;
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, hh)) != 0) return s;
    if ((r.deleted == 1) == del) return state;
    return bracket.finish(set_mark(k, r.loc, del, 0, seek_status, hh));
}

} // namespace zr
