// Removes the records marked deleted: the others move down in their order, the
// file is cut behind the last, the counters are reset and every open index
// file is rebuilt from its first node on.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "maint/maint.h"
#include "os/os.h"

#include <optional>

extern "C" ZR_API int16_t ZRPURGE(int16_t k, void* data, int32_t* delrec, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (!data) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    RangeLock whole(f.fdata, k, kDataFileLockNo, 0, kWholeFile, _hh);
    if (whole.failed()) return whole.status();
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    if (f._dat.delrec == 0) return ZR_NOTHING_TO_PURGE;

    // Every open index starts again as an empty root, one after another from the first node on.
    std::optional<RangeLock> index_locks[kIndexSlots];
    bool filled[kIndexSlots][kIndexesPerFile] = {};
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        index_locks[l].emplace(iv->findex, k, l, 0, kWholeFile, _hh);
        if (index_locks[l]->failed()) return index_locks[l]->status();
        cache_drop(iv, false); // the nodes cached are those of the old trees
        iv->nextnode = kFirstNodePos;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            _zrindat* x = iv->_id[nl];
            iv->update = 'y';
            x->_ind.locroot = iv->nextnode;
            iv->nextnode += x->_ind.nodesize;
            _ZRINITN(k, l, nl, kLeaf, x->root, _hh);
            x->curpos = -1;
        }
    }

    int32_t locold, locnew;
    _ZRRETFL(k, 1, &locold, _hh);
    locnew = locold;
    const uint32_t extent = [&] {
        uint32_t e = 0;
        for (const _zrinval* iv : f._inval)
            if (iv && key_extent(iv) > e) e = key_extent(iv);
        return e;
    }();
    KeySource keys;
    for (int32_t n = 1; n <= f._dat.numrec; ++n) {
        uint16_t len;
        int16_t mark;
        if ((s = _ZREX15(k, locold, &len, &mark, _hh)) != 0) return s;
        if (!mark) {
            if ((s = _ZRREADD(k, data, locold, &mark, _hh)) != 0) return s;
            if (locnew != locold && (s = _ZRWRTDA(k, data, len, locnew, _hh)) != 0) return s;
            const void* keyed = keys.of(data, len, extent);
            if (!keyed) return ZR_NOMEM_WORK;
            for (int16_t l = 0; l < kIndexSlots; ++l) {
                _zrinval* iv = f._inval[l];
                if (!iv) continue;
                for (int16_t nl = 0; nl < iv->nindex; ++nl) {
                    if ((s = _ZRADDI(k, l, nl, keyed, locnew, _hh)) != 0) return s;
                    filled[l][nl] = true;
                }
            }
            locnew += len + kPrefixLen;
        }
        locold += len + kPrefixLen;
    }
    // An index that received no key gets its empty root written here.
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            const _zrindat* x = iv->_id[nl];
            if (!filled[l][nl] && (s = _ZRWRTND(k, l, nl, x->root, x->_ind.locroot, _hh)) != 0) return s;
        }
    }

    f._dat.nextdata = locnew;
    f._dat.numrec -= f._dat.delrec;
    f.update = kSlotDirty;
    f.currec = 1;
    _ZRRETFL(k, 1, &f.datapos, _hh);
    if (delrec) *delrec = f._dat.delrec;
    f._dat.delrec = 0;
    f.owrec = -1;
    if (os::os_truncate(f.fdata, locnew) != 0) return ZR_TRUNCATE;

    if (multi_user(_hh)) {
        if ((s = _ZRUPDH(k, _hh)) != 0) return s;
        if ((s = whole.release()) < 0) return s;
        for (int16_t l = 0; l < kIndexSlots; ++l) {
            if (!f._inval[l]) continue;
            if ((s = _ZRUPIH(k, l, _hh)) != 0) return s;
            if ((s = index_locks[l]->release()) < 0) return s;
        }
    } else if (auto_update(_hh)) {
        if ((s = _ZRUPDH(k, _hh)) != 0) return s;
        f.update = kSlotClean;
    }
    return ZR_OK;
}
