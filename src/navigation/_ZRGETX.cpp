// Exact lookup by full key: the first key of the index equal to it, where the
// cursor is then set; -13 and no cursor when there is none.
#include <cstring>

#include "navigation/navigation.h"

int16_t _ZRGETX(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t _hh) {
    using namespace zr;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    if (multi_user(_hh) && (s = _ZREX35(k, l, nl, _hh)) != 0) return s;
    _zrindat* x = index_of(_hh, k, l, nl);
    x->curpos = -1; // the descent overwrites the cursor node
    int32_t leaf;
    int16_t pos, pi;
    s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 's', _hh);
    if (s < 0) return s;
    if (s == 1) return ZR_KEY_NOT_FOUND;
    _ZREX17(k, l, nl, pos, retl, _hh);
    if (x->nodelist) {
        std::memcpy(x->nodelist, __zrwrk[_hh].dumlist, kPathBytes);
        x->curpos = pos;
    }
    return ZR_OK;
}
