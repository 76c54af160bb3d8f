// Exact lookup by full key: the first key of the index equal to it, where the
// cursor is then set; -13 and no cursor when there is none.
#include "lock/lock.h"
#include "navigation/navigation.h"

namespace zr {

int16_t find_exact(const IndexRef& ix, const void* key, int32_t* retl, int16_t* at) {
    const int16_t k = ix.k, l = ix.l, nl = ix.nl, hh = ix.hh;
    int16_t s;
    if (multi_user(hh) && (s = _ZREX35(k, l, nl, hh)) != 0) return s;
    _zrindat* x = ix.x;
    x->curpos = -1; // the descent overwrites the cursor node
    int32_t leaf;
    int16_t pos, pi;
    s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 's', hh);
    if (s < 0) return s;
    if (s == 1) return ZR_KEY_NOT_FOUND;
    _ZREX17(k, l, nl, pos, retl, hh);
    place_cursor(ix, pos);
    *at = pos;
    return ZR_OK;
}

} // namespace zr

int16_t _ZRGETX(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t _hh) {
    using namespace zr;
    // Multi-user mode: the descent runs under the whole index file's lock, so
    // that no other program splits a node between the reading of a parent and
    // of its child (the key would then lie in a node the parent read does not
    // lead to); the node reads inside are covered by it. The calls that act on
    // the record found without reading it make sure, under the same lock,
    // that the entry names it.
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    int16_t pos;
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    if ((s = find_exact(ix, key, retl, &pos)) != 0) return s;
    if ((s = entry_in_step(ix, pos)) != 0) {
        ix.x->curpos = -1;
        return s;
    }
    const int16_t u = whole.release();
    return u < 0 ? u : int16_t{ZR_OK};
}
