// Removes the records marked deleted: the others move down in their order, the
// file is cut behind the last, the counters are reset and every open index
// file is rebuilt from its first node on.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "maint/maint.h"
#include "os/os.h"
#include "records/records.h"

#include <algorithm>

namespace {
using namespace zr;

// A purge stopped after records were moved leaves, between the last record it
// placed and the first one it had not reached, bytes that are no records any
// more. They are made into deleted records (one per slot of a fixed-length
// file, as few as cover them otherwise) and the counters count what the file
// holds then: `records` live or deleted and `deleted` of them outside the gap,
// up to `end`. Every record behind the gap can then still be found, and no
// stale copy of a moved record reads as live. Best effort: when these writes
// fail too, the purge's own failure is reported all the same.
void close_gap(int16_t k, int32_t from, int32_t to, int32_t records, int32_t deleted, int32_t end, int16_t hh) {
    _fileman& f = __zr[hh][k];
    const int32_t most = fixed_length(f._dat) ? f._dat.size + kPrefixLen : kMaxRecord + kPrefixLen;
    int32_t fillers = 0;
    for (int32_t at = from; at < to; ++fillers) {
        int32_t piece = std::min(most, to - at);
        // What is left behind a piece must hold a prefix and a byte.
        if (to - at - piece > 0 && to - at - piece <= kPrefixLen) piece -= kPrefixLen + 1;
        uint8_t prefix[kPrefixLen];
        encode_prefix({kDeletedMark, static_cast<uint16_t>(piece - kPrefixLen)}, prefix);
        if (os::os_seek(f.fdata, at) != 0) return;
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

// Every open index is built again from its first node on with the keys of the
// records that stay, at most one for each record the header counts. The
// largest trees that many keys can make must end at the largest file position
// or below, or nothing is moved: a rebuild refused halfway would leave the
// records half moved.
bool rebuilt_trees_fit(const _fileman& f) {
    for (const _zrinval* iv : f._inval) {
        if (!iv) continue;
        int64_t end = kFirstNodePos;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            const _zrindex& d = iv->_id[nl]->_ind;
            end += int64_t{d.nodesize} * tree_nodes_bound(f._dat.numrec, d.order);
        }
        if (end > INT32_MAX) return false;
    }
    return true;
}

// Every open index starts again as an empty root, one after another from the first node on.
void empty_indexes(_fileman& f, int16_t k, int16_t hh) {
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        iv->nextnode = kFirstNodePos;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            _zrindat* x = iv->_id[nl];
            iv->update = 'y';
            x->_ind.locroot = iv->nextnode;
            iv->nextnode += x->_ind.nodesize;
            _ZRINITN(k, l, nl, kLeaf, x->root, hh);
            x->curpos = -1;
        }
    }
}

// One pass over the records: each live one moved down behind the last one
// kept and its keys entered into every open index, the deleted ones passed.
class Pass {
public:
    Pass(_fileman& f, int16_t k, void* data, int16_t hh) : f_(f), k_(k), data_(data), hh_(hh) {
        _ZRRETFL(k, 1, &from_, hh);
        to_ = from_;
        extent_ = key_extent(f);
        numrec_ = f._dat.numrec;
        deleted_ = f._dat.delrec;
        end_ = f._dat.nextdata;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Moves every live record down and indexes it where it lands.
    int16_t move_records() {
        int16_t s;
        for (; n_ <= numrec_; ++n_) {
            int16_t mark;
            placed_ = false;
            if ((s = _ZREX15(k_, from_, &len_, &mark, hh_)) != 0) return stop(s);
            if (!mark) {
                if ((s = _ZRREADD(k_, data_, from_, &mark, hh_)) != 0) return stop(s);
                if (to_ != from_ && (s = _ZRWRTDA(k_, data_, len_, to_, hh_)) != 0) return stop(s);
                placed_ = true;
                if ((s = index_placed()) != 0) return stop(s);
                to_ += len_ + kPrefixLen;
                ++kept_;
            } else {
                ++dropped_;
            }
            from_ += len_ + kPrefixLen;
        }
        placed_ = false;
        return ZR_OK;
    }

    // An index that received no key gets its empty root written here.
    int16_t write_empty_roots() {
        for (int16_t l = 0; l < kIndexSlots; ++l) {
            _zrinval* iv = f_._inval[l];
            if (!iv) continue;
            for (int16_t nl = 0; nl < iv->nindex; ++nl) {
                const _zrindat* x = iv->_id[nl];
                if (filled_[l][nl]) continue;
                if (int16_t s = _ZRWRTND(k_, l, nl, x->root, x->_ind.locroot, hh_)) return stop(s);
            }
        }
        return ZR_OK;
    }

    // The counters and the cursor for the records kept, and the file cut behind the last.
    int16_t settle(int32_t* delrec) {
        f_._dat.nextdata = to_;
        // The records found, not the counters: a damaged header may count other deletions than the marks show.
        f_._dat.numrec = kept_;
        f_.update = kSlotDirty;
        f_.currec = 1;
        _ZRRETFL(k_, 1, &f_.datapos, hh_);
        if (delrec) *delrec = dropped_;
        f_._dat.delrec = 0;
        f_.owrec = -1;
        if (os::os_truncate(f_.fdata, to_) != 0) return stop(ZR_TRUNCATE);
        return ZR_OK;
    }

private:
    // The keys of the record just placed at to_, into every open index.
    int16_t index_placed() {
        const void* keyed = keys_.of(data_, len_, extent_);
        if (!keyed) return ZR_NOMEM_WORK;
        for (int16_t l = 0; l < kIndexSlots; ++l) {
            _zrinval* iv = f_._inval[l];
            if (!iv) continue;
            for (int16_t nl = 0; nl < iv->nindex; ++nl) {
                if (int16_t s = insert_entry(IndexRef::of(k_, l, nl, hh_), keyed, to_)) return s;
                filled_[l][nl] = true;
            }
        }
        return ZR_OK;
    }

    // Every failure once a record has moved closes the gap behind the records placed.
    int16_t stop(int16_t status) {
        if (from_ != to_) {
            const int32_t from = to_ + (placed_ ? len_ + kPrefixLen : 0);
            const int32_t done = n_ - 1 + (placed_ ? 1 : 0); // records passed, from the first
            // The deletions not reached yet, as far as the counters tell: a
            // damaged header may count fewer than the marks passed showed.
            const int32_t behind = numrec_ - done, deleted_behind = std::clamp(deleted_ - dropped_, 0, behind);
            close_gap(k_, from, from + (from_ - to_), kept_ + (placed_ ? 1 : 0) + behind, deleted_behind, end_, hh_);
        }
        return status;
    }

    _fileman& f_;
    const int16_t k_;
    void* const data_;
    const int16_t hh_;
    KeySource keys_;
    uint32_t extent_ = 0;
    // The header's counters and end as the pass began.
    int32_t numrec_ = 0, deleted_ = 0, end_ = 0;
    // Where the next record is read and where the next live one goes.
    int32_t from_ = 0, to_ = 0;
    // Where a failure leaves the file: `kept_` live records placed, `dropped_`
    // deleted ones passed, and record `n_`, the one worked on, already
    // `placed_` at to_ (its length `len_`).
    int32_t n_ = 1, kept_ = 0, dropped_ = 0;
    uint16_t len_ = 0;
    bool placed_ = false;
    bool filled_[kIndexSlots][kIndexesPerFile] = {};
};

// The counters of every file reach it, and the locks of a multi-user purge
// are let go, each file's once its counters are written.
int16_t write_headers(_fileman& f, int16_t k, RangeLock& whole, IndexFileLocks& index_locks, int16_t hh) {
    int16_t s;
    if (multi_user(hh)) {
        if ((s = _ZRUPDH(k, hh)) != 0) return s;
        if ((s = whole.release()) < 0) return s;
        for (int16_t l = 0; l < kIndexSlots; ++l) {
            if (!f._inval[l]) continue;
            if ((s = _ZRUPIH(k, l, hh)) != 0) return s;
            if ((s = index_locks.release(l)) < 0) return s;
        }
    } else if (auto_update(hh)) {
        if ((s = _ZRUPDH(k, hh)) != 0) return s;
        f.update = kSlotClean;
    }
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZRPURGE(int16_t k, void* data, int32_t* delrec, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (!data) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    RangeLock whole(f.fdata, k, kDataFileLockNo, 0, kWholeFile, _hh);
    if (whole.failed()) return whole.status();
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    if (f._dat.delrec == 0) return ZR_NOTHING_TO_PURGE;
    if (!rebuilt_trees_fit(f)) return ZR_SEEK_NODE_WRITE;
    // Every open index file is locked before any is touched: a purge refused by
    // another program's lock leaves every index, its root and its cursor as it was.
    IndexFileLocks index_locks(k, _hh);
    if ((s = index_locks.status()) != 0) return s;
    empty_indexes(f, k, _hh);
    Pass pass(f, k, data, _hh);
    if ((s = pass.move_records()) != 0) return s;
    if ((s = pass.write_empty_roots()) != 0) return s;
    if ((s = pass.settle(delrec)) != 0) return s;
    return write_headers(f, k, whole, index_locks, _hh);
}

