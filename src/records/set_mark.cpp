// The common steps of the delete and undelete calls, once their record is found.
#include "data/data.h"
#include "os/os.h"
#include "os/test_hooks.h"
#include "records/records.h"

namespace zr {
int16_t set_mark(int16_t k, int32_t loc, bool del, int32_t rec, int16_t seek_status, int16_t hh) {
    _fileman& f = __zr[hh][k];
    // A damaged header may already count every record deleted, or none, while
    // this record's mark says otherwise: the change would leave counters that
    // no data file can have, so the file is refused as one with such counters.
    if (del ? f._dat.delrec >= f._dat.numrec : f._dat.delrec <= 0) return ZR_READ_HEADER;
    if (os::os_seek(f.fdata, loc) != 0) return seek_status;
    const char mark = del ? kDeletedMark : kLiveMark;
    int16_t s = _ZRWRTDD(k, &mark, 1, hh);
    // A flush that failed still wrote the mark: it is counted like any other,
    // and the failure reported at the end.
    const int16_t flush = s == ZR_FLUSH ? s : int16_t{0};
    if (s && !flush) return s;
    if (rec > 0) {
        f.currec = rec;
        f.datapos = loc;
    }
    f._dat.delrec += del ? 1 : -1;
    if (multi_user(hh) || auto_update(hh)) {
        if ((s = _ZRUPDH(k, hh)) != 0) {
            // The mark is written: in single-user mode closing tries the counters again.
            if (!multi_user(hh)) f.update = kSlotDirty;
            return s;
        }
    } else {
        f.update = kSlotDirty;
    }
    if (del) {
        _ZREX30(k, loc, hh);
    } else if (delete_reuse(hh) && f.owrec == loc) {
        // The record is live again: the search for the next place to offer is
        // no part of the undelete, and its failure not the call's. The offer
        // stays on this record, which the next add passes over, searching on.
        os::AbsorbedWork absorbed;
        if (_ZRDELOC(k, hh) < 0) f.owrec = loc;
    }
    return flush;
}
} // namespace zr
