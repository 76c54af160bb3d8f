// Exact lookup by full key: the first key of the index equal to it, where the
// cursor is then set; -13 and no cursor when there is none.
#include "lock/lock.h"
#include "navigation/navigation.h"

namespace zr {

int16_t find_exact(const IndexRef& ix, const void* key, int32_t* retl, int16_t* at) {
    _zrindat* x = ix.x;
    x->curpos = -1; // the descent overwrites the cursor node
    const Descent found = descend(ix, key, 0, Search::image);
    keep_path(ix, found);
    if (found.status < 0) return found.status;
    if (found.status == 1) return ZR_KEY_NOT_FOUND;
    const int16_t pos = found.position;
    _ZREX17(ix.k, ix.l, ix.nl, pos, retl, ix.hh);
    place_cursor(ix, found, pos);
    *at = pos;
    return ZR_OK;
}

} // namespace zr

int16_t _ZRGETX(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t _hh) {
    using namespace zr;
    // The calls that act on the record found without reading it make sure,
    // under the lookup's lock, that the entry names it.
    Lookup lookup(k, l, nl, _hh);
    if (const int16_t s = lookup.status()) return s;
    const IndexRef& ix = lookup.index();
    int16_t s, pos;
    if ((s = find_exact(ix, key, retl, &pos)) != 0) return s;
    if ((s = entry_in_step(ix, pos)) != 0) {
        ix.x->curpos = -1;
        return s;
    }
    return lookup.finish(ZR_OK);
}
