// The common start of the partial-key searches.
#include "navigation/navigation.h"

namespace zr {
// Runs its checks in turn and returns the first failure's code; the cursor position is set to -1
// here only after all have passed.
int16_t partial_search_start(int16_t k, int16_t l, int16_t nl, int16_t numkeys, uint16_t lklen, int16_t bad_count,
                             int16_t bad_length, int16_t hh) {
    int16_t s = _ZRCHKDI(k, l, nl, 1, hh);
    if (s) return s;
    if (multi_user(hh) && (s = _ZREX35(k, l, nl, hh)) != 0) return s;
    _zrindat* x = index_of(hh, k, l, nl);
    const _zrindex& d = x->_ind;
    if (numkeys < 1 || numkeys > d.numkeys) return bad_count;
    const _zrindky& last = d.k[numkeys - 1];
    // With a keysize of 10, an lklen of 1 to 10 passes; for other key types lklen is not looked
    // at.
    if (last.keytype == 's' && (lklen == 0 || lklen > last.keysize)) return bad_length;
    x->curpos = -1;
    return ZR_OK;
}
} // namespace zr
