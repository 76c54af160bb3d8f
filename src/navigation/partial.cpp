// The common start of the partial-key searches.
#include "navigation/navigation.h"

namespace zr {
int16_t partial_search_start(const IndexRef& ix, int16_t numkeys, uint16_t lklen, int16_t bad_count,
                             int16_t bad_length) {
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    if (numkeys < 1 || numkeys > d.numkeys) return bad_count;
    const _zrindky& last = d.k[numkeys - 1];
    // With a string keysize of 10, lklen 1 to 10 passes; for other key types lklen is not checked
    // here.
    if (last.keytype == 's' && (lklen == 0 || lklen > last.keysize)) return bad_length;
    // Unset only after both checks, so a refused partial key leaves the cursor as it was.
    x->curpos = -1;
    return ZR_OK;
}
} // namespace zr
