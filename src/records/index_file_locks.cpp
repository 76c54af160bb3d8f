// The whole-file locks of every open index file of a data file, held together.
#include "index/index.h"
#include "records/records.h"

namespace zr {

IndexFileLocks::IndexFileLocks(int16_t k, int16_t hh) {
    const _fileman& f = __zr[hh][k];
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        if (!f._inval[l]) continue;
        files_[l].emplace(f._inval[l]->findex, k, l, 0, kWholeFile, hh);
        if ((status_ = files_[l]->status()) < 0) return;
    }
}

int16_t IndexFileLocks::release() {
    int16_t first = 0;
    for (std::optional<RangeLock>& lock : files_) {
        if (!lock) continue;
        const int16_t s = lock->release();
        if (s < 0 && first == 0) first = s;
    }
    return first;
}

} // namespace zr
