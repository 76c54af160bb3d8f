// Releases the bracket of a cursor call: the header counters, then the index file.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

int16_t _ZREX37(int16_t k, int16_t l, int16_t lockdb, int16_t lock, int16_t _hh) {
    using namespace zr;
    if (lockdb) _ZRLOCK(__zr[_hh][k].fdata, 0, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (lock) _ZRLOCK(index_file(_hh, k, l)->findex, 0, k, l, 0, kWholeFile, _hh);
    return 0;
}
