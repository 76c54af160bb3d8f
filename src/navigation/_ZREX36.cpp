// The multi-user bracket of a cursor call: the header counters are locked and
// re-read (-212 when another program changed the record count), then the whole
// index file is locked and the index refreshed.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

int16_t _ZREX36(int16_t k, int16_t l, int16_t nl, int16_t* lockdb, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    *lockdb = _ZRLOCK(f.fdata, 1, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    // -1101: the lock took effect, only the position could not be set back.
    if (*lockdb == ZR_LOCK_RESTORE_POSITION) _ZRLOCK(f.fdata, 0, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (*lockdb < 0) return *lockdb;
    auto unlock_header = [&] {
        if (*lockdb) _ZRLOCK(f.fdata, 0, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    };
    const int32_t known = f._dat.numrec;
    int16_t s = _ZRRDDH(k, _hh);
    if (s) {
        unlock_header();
        return s;
    }
    if (f._dat.numrec != known) {
        unlock_header();
        return ZR_RECORD_COUNT_CHANGED;
    }
    const int16_t findex = index_file(_hh, k, l)->findex;
    const int16_t lock = _ZRLOCK(findex, 1, k, l, 0, kWholeFile, _hh);
    if (lock < 0) {
        if (lock == ZR_LOCK_RESTORE_POSITION) _ZRLOCK(findex, 0, k, l, 0, kWholeFile, _hh);
        unlock_header();
        return lock;
    }
    if ((s = _ZREX35(k, l, nl, _hh)) != 0) {
        _ZREX37(k, l, *lockdb, lock, _hh);
        return s;
    }
    return lock;
}
