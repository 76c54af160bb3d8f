// Exact lookup by full key: the first key of the index equal to it, where the
// cursor is then set; -13 and no cursor when there is none.
#include "lock/lock.h"
#include "navigation/navigation.h"

namespace zr {

int16_t find_exact(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t* at, int16_t hh) {
    int16_t s;
    if (multi_user(hh) && (s = _ZREX35(k, l, nl, hh)) != 0) return s;
    _zrindat* x = index_of(hh, k, l, nl);
    x->curpos = -1; // the descent overwrites the cursor node
    int32_t leaf;
    int16_t pos, pi;
    s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 's', hh);
    if (s < 0) return s;
    if (s == 1) return ZR_KEY_NOT_FOUND;
    _ZREX17(k, l, nl, pos, retl, hh);
    place_cursor(x, pos, hh);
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
    if ((s = find_exact(k, l, nl, key, retl, &pos, _hh)) != 0) return s;
    if ((s = entry_in_step(k, l, nl, pos, _hh)) != 0) {
        index_of(_hh, k, l, nl)->curpos = -1;
        return s;
    }
    return first_failure(ZR_OK, whole.release());
}
