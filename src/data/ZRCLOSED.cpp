// Closes a data file: writes the counters if they are still pending, closes the
// file and then its index files. The system drops the file's locks with it, so the lock table forgets them too.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

extern "C" ZR_API int16_t ZRCLOSED(int16_t k, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT_CLOSE(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    _fileman& f = __zr[_hh][k];
    bool closed = true;
    // A close that failed at an index file left the data file closed already;
    // closing again closes the index files that are still open.
    if (f.fdata >= 0) {
        // The gathered records go out before the counters that count them;
        // when they cannot, the file stays open for another close.
        if (os::os_write_out(f.fdata) != 0) return ZR_WRITE_RECORD_LAST;
        if (!multi_user(_hh) && f.update == kSlotDirty && (s = _ZRUPDH(k, _hh)) != 0) return s;
        f.update = kSlotClean;
        // The descriptor is gone even when the system reports a failed close, so the
        // slot is freed either way: a stale handle could later name another file.
        closed = os::os_close(f.fdata) == 0;
        f.fdata = -1;
        lock_row_clear(_hh, k, kDataFileLockNo);
    }
    // Every index file is tried; one whose descriptors could not be written
    // stays open, and so does the slot, for the next close.
    int16_t first = 0;
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        if (f._inval[l] && (s = ZRCLOSEI(k, l, _hh)) != 0 && first == 0) first = s;
    }
    if (first) return first;
    f.update = kSlotFree;
    return closed ? ZR_OK : ZR_CLOSE_DATA;
}
