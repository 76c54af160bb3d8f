// Places the cursor on the first ("f") or last ("l") key of an index and reads
// its record; leaves without keys at that end are passed over.
#include "navigation/navigation.h"

int16_t _ZRGETFL(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, char ind, int16_t _hh) {
    using namespace zr;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    if (__zr[_hh][k]._dat.numrec == 0) return ZR_NO_RECORDS;
    if (multi_user(_hh) && (s = _ZREX35(k, l, nl, _hh)) != 0) return s;
    _zrindat* x = index_of(_hh, k, l, nl);
    if (!x->nodelist) x->curnode = __zrwrk[_hh].dumnode; // borrowed for indexes without a cursor
    x->curpos = -1;
    const int dir = ind == 'f' ? 1 : -1;
    const int32_t none[1] = {kNoNode};
    s = edge_leaf(k, l, nl, x->_ind.locroot, dir, none, _hh);
    if (s < 0) return s;
    if (s == 0) return ZR_NO_CURRENT_KEY; // the index holds no keys
    const int16_t pos = dir > 0 ? 0 : static_cast<int16_t>(NodeView(x->curnode, x->_ind).count() - 1);
    if ((s = read_at(k, l, nl, pos, data, deleted, _hh)) != 0) return s;
    place_cursor(x, pos, _hh);
    return ZR_OK;
}
