// Opens an existing data file in a free slot, checks its stamp, reads its
// counters, compares their end with the file's and, with delete-reuse, finds
// the first deleted record.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

namespace {
// With delete-reuse on a fixed-length file: the first deleted record becomes the
// reuse candidate, and the cursor stays on the last record read.
int16_t find_first_deleted(int16_t k, int16_t hh) {
    using namespace zr;
    _fileman& f = __zr[hh][k];
    if (f._dat.delrec == 0) return ZR_OK;
    os::Buffer buf;
    if (!buf.allocate(static_cast<size_t>(f._dat.size))) return ZR_OK; // no candidate then, and no error
    int16_t s = ZR_OK;
    for (int32_t i = 0; i < f._dat.numrec; ++i) {
        int16_t mark;
        s = i == 0 ? ZRGETFD(k, buf.data(), &mark, hh) : ZRGETND(k, buf.data(), &mark, hh);
        if (s) break;
        if (mark) {
            f.owrec = f.datapos;
            break;
        }
    }
    return s;
}
} // namespace

extern "C" ZR_API int16_t ZROPEND(const char* name, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (!os::os_exists(name)) return ZR_NO_DATA_FILE;
    const int16_t k = _ZRGETST(_hh);
    if (k < 0) return k;
    _fileman& f = __zr[_hh][k];
    const int16_t fdata = _ZREX33(name, _hh);
    if (fdata < 0) return open_refusal(fdata, ZR_OPEN_DATA);
    f.fdata = fdata;
    // A handle that may not write takes read locks alone; a read lock keeps
    // writers off the file as well.
    RangeLock whole(fdata, k, kDataFileLockNo, 0, kWholeFile, _hh,
                    os::os_writable(fdata) ? LockKind::write : LockKind::read);
    if (whole.failed()) {
        os::os_close(fdata);
        f.fdata = -1;
        return ZR_OPEN_LOCKED;
    }
    auto fail = [&](int16_t status) {
        whole.release();
        os::os_close(fdata);
        f.fdata = -1;
        f.update = kSlotFree;
        return status;
    };
    f.update = kSlotClean; // the slot is taken: the version check reads through it
    for (_zrinval*& iv : f._inval) iv = nullptr;
    f.numindex = 0;
    int16_t s = _ZRCHKEV(fdata, kDataSignature, k, kDataFileLockNo, _hh);
    if (s) return fail(s);
    if ((s = _ZRRDDH(k, _hh)) != 0) return fail(s);
    // Records behind the counters refuse the file; what one add cut short left is cut off.
    if ((s = settle_counted_end(k, ZR_SEEK_RECORD, false, _hh)) != 0) return fail(s);
    f.currec = 1;
    f.datapos = first_record_pos(f._dat);
    f.owrec = -1;
    if (delete_reuse(_hh) && fixed_length(f._dat) && (s = find_first_deleted(k, _hh)) != 0) return fail(s);
    whole.release(); // its status is not reported: the file is open
    return k;
}
