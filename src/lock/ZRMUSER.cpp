// Switches a client's multi-user mode: on creates the lock table with every
// entry free, off discards it without unlocking anything. The holds of the
// open files follow: shared from on, exclusive from off.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

namespace {
// What single-user mode keeps for the close goes out before multi-user mode
// reads the files: the gathered records and nodes, then the header counters
// that count them (the order of a close). Other programs read the counters
// from the file from now on, and no close in multi-user mode writes them. (An
// index's descriptor table is written whenever a root grows: nothing of it
// waits.) 0, or the first failure: the mode then stays off, with what was
// not written still waiting.
int16_t write_pending(int16_t hh) {
    using namespace zr;
    for (int16_t k = 0; k < kDataSlots; ++k) {
        _fileman& f = __zr[hh][k];
        if ((f.update != kSlotClean && f.update != kSlotDirty) || f.fdata < 0) continue;
        if (os::os_write_out(f.fdata) != 0) return ZR_WRITE_RECORD_LAST;
        for (const _zrinval* iv : f._inval)
            if (iv && iv->findex >= 0 && os::os_write_out(iv->findex) != 0) return ZR_WRITE_NODE;
        if (f.update == kSlotDirty) {
            if (const int16_t s = _ZRUPDH(k, hh)) return s;
            f.update = kSlotClean;
        }
    }
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZRMUSER(char multi, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (CHECK_SHARE_LOADED() != 255) return ZR_NO_SHARING;
    if (yes(multi)) {
        if (__zrms[_hh]) return ZR_MULTI_ALREADY_ON;
        if (const int16_t s = write_pending(_hh)) return s;
        auto* t = static_cast<_multiev*>(os::os_alloc(sizeof(_multiev)));
        if (!t) return ZR_NOMEM_LOCK_TABLE;
        for (auto& slot : t->lk)
            for (auto& file : slot)
                for (_zrlck& e : file) e = {-1, 0, zr::LockKind::write};
        __zrms[_hh] = t;
        __zrmuser[_hh] = 'y';
        // Other programs read the files from now on: what was gathered is
        // written, and transfers go to the system under the locks.
        if (const int16_t s = apply_file_access(_hh)) {
            lock_table_free(_hh);
            apply_file_access(_hh);
            return s;
        }
        // Other programs in multi-user mode may open the files from now on.
        if (const int16_t s = convert_holds(_hh, true)) {
            lock_table_free(_hh);
            apply_file_access(_hh);
            return s;
        }
        return ZR_OK;
    }
    if (no(multi)) {
        // The files become the client's alone, or the mode stays on while
        // another program has one of them open.
        if (multi_user(_hh))
            if (const int16_t s = convert_holds(_hh, false)) return s;
        lock_table_free(_hh);
        // Leaving positioned transfers writes nothing out, so it cannot fail.
        apply_file_access(_hh);
        return ZR_OK;
    }
    return ZR_BAD_MULTI_FLAG;
}
