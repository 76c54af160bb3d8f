// The whole-file locks of every open index file of a data file, held together,
// and what is read of the files under them.
#include "index/index.h"
#include "records/records.h"

namespace zr {

// Locks each open index file whole, in increasing slot order, and remembers which tables, roots
// and file ends were read under those locks, so that repeated requests cost no further read.
// Outside multi-user mode the reads return at once.
IndexFileLocks::IndexFileLocks(int16_t k, int16_t hh) : k_(k), hh_(hh) {
    const _fileman& f = __zr[hh][k];
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        if (!f._inval[l]) continue;
        files_[l].emplace(f._inval[l]->findex, k, l, 0, kWholeFile, hh);
        // The slots after a failed lock stay empty, and release passes over them.
        if ((status_ = files_[l]->status()) < 0) return;
    }
}

int16_t IndexFileLocks::release() {
    released_ = true;
    int16_t first = 0;
    for (std::optional<RangeLock>& lock : files_) {
        // A failed release does not stop the loop: the remaining locks are still let go.
        if (!lock) continue;
        first = first_failure(first, lock->release());
    }
    return first;
}

int16_t IndexFileLocks::read_table(int16_t l) {
    if (!multi_user(hh_) || (table_[l] && held(l))) return ZR_OK;
    const int16_t s = _ZRRDIH(k_, l, hh_);
    // A failed read leaves the flag false, so the next call reads again.
    table_[l] = s == 0;
    return s;
}

int16_t IndexFileLocks::read_root(int16_t l, int16_t nl) {
    if (!multi_user(hh_) || (root_[l][nl] && held(l))) return ZR_OK;
    // The table comes first because it supplies locroot, the root's position.
    int16_t s = read_table(l);
    if (s) return s;
    _zrindat* x = index_of(hh_, k_, l, nl);
    s = _ZRREADN(k_, l, nl, x->_ind.locroot, x->root, hh_);
    root_[l][nl] = s == 0;
    return s;
}

int16_t IndexFileLocks::read_end(int16_t l) {
    if (!multi_user(hh_) || (end_[l] && held(l))) return ZR_OK;
    const int16_t s = refresh_next_node(index_file(hh_, k_, l));
    end_[l] = s == 0;
    return s;
}

} // namespace zr
