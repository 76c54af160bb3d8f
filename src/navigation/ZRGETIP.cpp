// Finds the first record whose key begins with a partial key; -29 when none does.
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETIP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                                  void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    // The descent and the record's read run under the whole index file's lock
    // in multi-user mode (see _ZRGETX and ZRGETI).
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    s = partial_search_start(ix, numkeys, lklen, ZR_IP_BAD_SEGMENTS, ZR_IP_BAD_LENGTH);
    if (s) return s;
    if (!key) return ZR_PARTIAL_NOT_FOUND;
    _zrindat* x = ix.x;
    int32_t leaf;
    int16_t pos, pi;
    {
        PartialKey partial(x->_ind, numkeys, lklen);
        s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 's', _hh);
    }
    if (s < 0) return s;
    if (s == 1) return ZR_PARTIAL_NOT_FOUND;
    place_cursor(ix, pos);
    s = read_at(ix, pos, data, deleted);
    const int16_t u = whole.release();
    return s == 0 && u < 0 ? u : s;
}
