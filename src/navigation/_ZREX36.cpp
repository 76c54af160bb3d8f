// The multi-user bracket of a cursor call: the header counters are locked and
// re-read (-212 when another program changed the record count), then the whole
// index file is locked and the index refreshed.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "os/test_hooks.h"

int16_t _ZREX36(int16_t k, int16_t l, int16_t nl, zr::BracketLocks* held, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    // A failure stands: what was taken before it goes, and a refused unlock
    // adds nothing to it.
    auto fail = [held](int16_t s) {
        _ZREX37(held);
        return s;
    };
    os::pause_point(os::Pause::bracket_begun);
    const RangeLock& header = held->header.emplace(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh, held->kind);
    if (header.failed()) return fail(header.status());
    const int32_t known = f._dat.numrec;
    if (const int16_t s = _ZRRDDH(k, _hh)) return fail(s);
    if (f._dat.numrec != known) return fail(ZR_RECORD_COUNT_CHANGED);
    RangeLock& whole = held->index.emplace(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, held->kind);
    if (whole.failed()) {
        whole.release(); // a lock that took effect all the same (-1101) goes first
        return fail(whole.status());
    }
    if (const int16_t s = _ZREX35(k, l, nl, _hh)) return fail(s);
    return ZR_OK;
}
