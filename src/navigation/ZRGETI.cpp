// Reads the record whose key equals `key` (the first in index order).
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETI(int16_t k, int16_t l, int16_t nl, const void* key, void* data, int16_t* deleted,
                                 int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (!key) return ZR_KEY_NOT_FOUND;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    // Multi-user mode: the lookup's lock of the whole index file is held on
    // through the record's read, so that the entry and its record come from
    // one state of the files (an add holds the file from its start to its
    // end, a deleted record's place taken and its entries swapped).
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    int32_t loc;
    int16_t pos;
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    if ((s = find_exact(ix, key, &loc, &pos)) != 0) return s;
    s = read_at(ix, pos, data, deleted);
    const int16_t u = whole.release();
    return s == 0 && u < 0 ? u : s;
}
