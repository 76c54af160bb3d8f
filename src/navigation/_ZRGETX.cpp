// Exact lookup by full key: the first key of the index equal to it, where the
// cursor is then set; -13 and no cursor when there is none.
#include "lock/lock.h"
#include "navigation/navigation.h"

int16_t _ZRGETX(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t _hh) {
    using namespace zr;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    // Multi-user mode: the descent runs under the whole index file's lock, so
    // that no other program splits a node between the reading of a parent and
    // of its child (the key would then lie in a node the parent read does not
    // lead to). The node reads inside are covered by it.
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh);
    if (whole.failed()) return whole.status();
    if (multi_user(_hh) && (s = _ZREX35(k, l, nl, _hh)) != 0) return s;
    _zrindat* x = index_of(_hh, k, l, nl);
    x->curpos = -1; // the descent overwrites the cursor node
    int32_t leaf;
    int16_t pos, pi;
    s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 's', _hh);
    if (s < 0) return s;
    if (s == 1) return ZR_KEY_NOT_FOUND;
    if ((s = whole.release()) < 0) return s;
    _ZREX17(k, l, nl, pos, retl, _hh);
    place_cursor(x, pos, _hh);
    return ZR_OK;
}
