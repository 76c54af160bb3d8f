// Adds a record: in the place of a deleted one (delete-reuse, fixed-length
// records) or at the end of the file, and counts it.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"
#include "records/records.h"

namespace {
// Frees the reuse work copy on every exit.
struct WorkCopy {
    void* p = nullptr;
    ~WorkCopy() { zr::os::os_free(p); }
};
} // namespace

extern "C" ZR_API int16_t ZRADD(int16_t k, const void* data, int32_t datasize, char duprec, int16_t _hh) {
    using namespace zr;
    (void)duprec; // duplicates are not yet refused
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    _fileman& f = __zr[_hh][k];
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    // Another program may have added since: the counters are read under the lock.
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    if (fixed_length(f._dat)) datasize = f._dat.size;
    // A length no record can have is refused before any counter moves.
    if (datasize < 1 || datasize > kMaxRecord) return ZR_BAD_RECORD_LENGTH;
    if (!data) return ZR_BAD_RECORD_LENGTH;

    // The counters and cursor as they were, restored when the record cannot be written.
    const _zrdata saved_dat = f._dat;
    const int32_t saved_rec = f.currec, saved_pos = f.datapos;

    WorkCopy work;
    bool reuse = false;
    int32_t loc = 0;
    // Reusing a record's place also takes its old entries out of the indexes;
    // until that removal exists, records are reused only with no index file open.
    if (delete_reuse(_hh) && f.owrec > 0 && f.numindex == 0) {
        work.p = os::os_alloc(static_cast<size_t>(f._dat.size));
        if (!work.p) f.owrec = -1;
        while (work.p && f.owrec > 0) {
            int16_t mark;
            if ((s = _ZRREADD(k, work.p, f.owrec, &mark, _hh)) != 0) return s;
            if (mark) {
                reuse = true;
                break;
            }
            // Live again (another program reused or undeleted it): never overwritten.
            s = _ZRDELOC(k, _hh);
            if (s < 0) return s;
        }
    }
    if (reuse) {
        loc = f.owrec;
        --f._dat.delrec;
        f.currec = record_number_at(f._dat, loc);
    } else {
        if (int64_t{f._dat.nextdata} + kPrefixLen + datasize > INT32_MAX) return ZR_SEEK_RECORD_WRITE;
        loc = f._dat.nextdata;
        ++f._dat.numrec;
        f.currec = f._dat.numrec;
        f._dat.nextdata += datasize + kPrefixLen;
    }
    f.datapos = loc;

    if ((s = _ZRWRTDA(k, data, datasize, loc, _hh)) != 0) {
        f._dat = saved_dat;
        f.currec = saved_rec;
        f.datapos = saved_pos;
        return s;
    }
    if (multi_user(_hh)) {
        if ((s = _ZRUPDH(k, _hh)) != 0) return s;
        header.release();
    } else if (auto_update(_hh)) {
        if ((s = _ZRUPDH(k, _hh)) != 0) {
            f.update = kSlotDirty; // the record is written: closing tries the counters again
            return s;
        }
    } else {
        f.update = kSlotDirty;
    }

    // Every index of every open index file receives the new record's entry.
    uint32_t extent = 0;
    for (const _zrinval* iv : f._inval)
        if (iv && key_extent(iv) > extent) extent = key_extent(iv);
    KeySource keys;
    const void* keyed = keys.of(data, static_cast<uint32_t>(datasize), extent);
    if (!keyed) return ZR_NOMEM_WORK;
    for (int16_t l = 0; l < kIndexSlots && f.numindex > 0; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        RangeLock whole(iv->findex, k, l, 0, kWholeFile, _hh);
        if (whole.failed()) return whole.status();
        if (multi_user(_hh) && (s = _ZRRDIH(k, l, _hh)) != 0) return s;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            _zrindat* x = iv->_id[nl];
            if (multi_user(_hh) && (s = _ZRREADN(k, l, nl, x->_ind.locroot, x->root, _hh)) != 0) return s;
            if ((s = _ZRADDI(k, l, nl, keyed, loc, _hh)) != 0) return s;
        }
        if (multi_user(_hh) && (s = _ZRUPIH(k, l, _hh)) != 0) return s;
        if ((s = whole.release()) < 0) return s;
    }

    if (reuse) {
        os::os_free(work.p);
        work.p = nullptr;
        if (f._dat.delrec > 0) {
            s = _ZRDELOC(k, _hh);
            if (s < 0) return s;
        } else {
            f.owrec = -1;
        }
    }
    return ZR_OK;
}
