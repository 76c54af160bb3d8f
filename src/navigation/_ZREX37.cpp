// Releases the bracket of a cursor call: the header counters, then the index file.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

// Both unlocks are tried; the first refusal is returned.
int16_t _ZREX37(int16_t k, int16_t l, int16_t lockdb, int16_t lock, int16_t _hh) {
    using namespace zr;
    int16_t s = 0;
    if (lockdb) s = _ZRLOCK(__zr[_hh][k].fdata, 0, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (lock) {
        const int16_t u = _ZRLOCK(index_file(_hh, k, l)->findex, 0, k, l, 0, kWholeFile, _hh);
        if (s >= 0) s = u;
    }
    return s < 0 ? s : int16_t{0};
}
