// Removes the records marked deleted: the others move down in their order, the
// file is cut behind the last, the counters are reset and every open index
// file is rebuilt from its first node on.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "maint/maint.h"
#include "os/os.h"

#include <algorithm>
#include <optional>

namespace {
// A purge stopped after records were moved leaves, between the last record it
// placed and the first one it had not reached, bytes that are no records any
// more. They are made into deleted records (one per slot of a fixed-length
// file, as few as cover them otherwise) and the counters count what the file
// holds then: `records` live or deleted and `deleted` of them outside the gap,
// up to `end`. Every record behind the gap can then still be found, and no
// stale copy of a moved record reads as live. Best effort: when these writes
// fail too, the purge's own failure is reported all the same.
void close_gap(int16_t k, int32_t from, int32_t to, int32_t records, int32_t deleted, int32_t end, int16_t hh) {
    using namespace zr;
    _fileman& f = __zr[hh][k];
    const int32_t most = fixed_length(f._dat) ? f._dat.size + kPrefixLen : kMaxRecord + kPrefixLen;
    int32_t fillers = 0;
    for (int32_t at = from; at < to; ++fillers) {
        int32_t piece = std::min(most, to - at);
        // What is left behind a piece must hold a prefix and a byte.
        if (to - at - piece > 0 && to - at - piece <= kPrefixLen) piece -= kPrefixLen + 1;
        uint8_t prefix[kPrefixLen];
        encode_prefix({kDeletedMark, static_cast<uint16_t>(piece - kPrefixLen)}, prefix);
        if (!os::os_seek(f.fdata, at)) return;
        const int16_t s = _ZRWRTDD(k, prefix, kPrefixLen, hh);
        if (s != 0 && s != ZR_FLUSH) return; // a failed flush still wrote the prefix
        at += piece;
    }
    f._dat.numrec = records + fillers;
    f._dat.delrec = deleted + fillers;
    f._dat.nextdata = end;
    f.currec = 1;
    f.datapos = first_record_pos(f._dat);
    f.owrec = -1;
    f.update = kSlotDirty;
    if ((multi_user(hh) || auto_update(hh)) && _ZRUPDH(k, hh) == 0 && !multi_user(hh)) f.update = kSlotClean;
}
} // namespace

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
    // Every open index is built again from its first node on with the keys of
    // the records that stay, at most one for each record the header counts. The
    // largest trees that many keys can make must end at the largest file
    // position or below, or nothing is moved: a rebuild refused halfway would
    // leave the records half moved.
    for (const _zrinval* iv : f._inval) {
        if (!iv) continue;
        int64_t end = kFirstNodePos;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            const _zrindex& d = iv->_id[nl]->_ind;
            end += int64_t{d.nodesize} * tree_nodes_bound(f._dat.numrec, d.order);
        }
        if (end > INT32_MAX) return ZR_SEEK_NODE_WRITE;
    }

    // Every open index file is locked before any is touched: a purge refused by
    // another program's lock leaves every index, its root and its cursor as it was.
    std::optional<RangeLock> index_locks[kIndexSlots];
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        index_locks[l].emplace(iv->findex, k, l, 0, kWholeFile, _hh);
        if (index_locks[l]->failed()) return index_locks[l]->status();
    }
    // Every open index starts again as an empty root, one after another from the first node on.
    bool filled[kIndexSlots][kIndexesPerFile] = {};
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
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
    // Where a failure leaves the file: `kept` live records placed, `dropped`
    // deleted ones passed, and the record now worked on already `placed` at
    // locnew (its length `len`); every failure once a record has moved closes
    // the gap behind the records placed.
    const int32_t numrec = f._dat.numrec, deleted = f._dat.delrec, end = f._dat.nextdata;
    int32_t n = 1, kept = 0, dropped = 0;
    uint16_t len = 0;
    bool placed = false;
    auto stop = [&](int16_t status) {
        if (locold != locnew) {
            const int32_t from = locnew + (placed ? len + kPrefixLen : 0);
            const int32_t done = n - 1 + (placed ? 1 : 0); // records passed, from the first
            // The deletions not reached yet, as far as the counters tell: a
            // damaged header may count fewer than the marks passed showed.
            const int32_t behind = numrec - done, deleted_behind = std::clamp(deleted - dropped, 0, behind);
            close_gap(k, from, from + (locold - locnew), kept + (placed ? 1 : 0) + behind, deleted_behind, end,
                      _hh);
        }
        return status;
    };
    for (; n <= numrec; ++n) {
        int16_t mark;
        placed = false;
        if ((s = _ZREX15(k, locold, &len, &mark, _hh)) != 0) return stop(s);
        if (!mark) {
            if ((s = _ZRREADD(k, data, locold, &mark, _hh)) != 0) return stop(s);
            if (locnew != locold && (s = _ZRWRTDA(k, data, len, locnew, _hh)) != 0) return stop(s);
            placed = true;
            const void* keyed = keys.of(data, len, extent);
            if (!keyed) return stop(ZR_NOMEM_WORK);
            for (int16_t l = 0; l < kIndexSlots; ++l) {
                _zrinval* iv = f._inval[l];
                if (!iv) continue;
                for (int16_t nl = 0; nl < iv->nindex; ++nl) {
                    if ((s = _ZRADDI(k, l, nl, keyed, locnew, _hh)) != 0) return stop(s);
                    filled[l][nl] = true;
                }
            }
            locnew += len + kPrefixLen;
            ++kept;
        } else {
            ++dropped;
        }
        locold += len + kPrefixLen;
    }
    placed = false;
    // An index that received no key gets its empty root written here.
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            const _zrindat* x = iv->_id[nl];
            if (!filled[l][nl] && (s = _ZRWRTND(k, l, nl, x->root, x->_ind.locroot, _hh)) != 0) return stop(s);
        }
    }

    f._dat.nextdata = locnew;
    // The records found, not the counters: a damaged header may count other deletions than the marks show.
    f._dat.numrec = kept;
    f.update = kSlotDirty;
    f.currec = 1;
    _ZRRETFL(k, 1, &f.datapos, _hh);
    if (delrec) *delrec = dropped;
    f._dat.delrec = 0;
    f.owrec = -1;
    if (os::os_truncate(f.fdata, locnew) != 0) return stop(ZR_TRUNCATE);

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
