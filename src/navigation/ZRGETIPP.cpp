// Places the cursor by a partial key and says how close it came: 0 on the first
// key that begins with it, 1 on the greatest key below it, 2 on the first key
// when it sorts before every key.
#include <cstring>

#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETIPP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys,
                                   uint16_t lklen, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    // The descent runs under the whole index file's lock in multi-user mode (see _ZRGETX).
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh);
    if (whole.failed()) return whole.status();
    s = partial_search_start(k, l, nl, numkeys, lklen, ZR_IPP_BAD_SEGMENTS, ZR_IPP_BAD_LENGTH, _hh);
    if (s) return s;
    if (!key) return ZR_IPP_BAD_LENGTH;
    _zrindat* x = index_of(_hh, k, l, nl);
    int32_t leaf;
    int16_t pos, pi;
    bool before_all = false; // the partial key sorts before every key
    {
        PartialKey partial(x->_ind, numkeys, lklen);
        s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 'p', _hh);
        if (s < -1) return s;
        if (pi <= 0) {
            // A leaf without keys: the root of an empty index, or one left
            // empty below the root. From there the greatest key below the
            // partial key lies in the nearest leaf before it.
            if (leaf == x->_ind.locroot) return ZR_NO_CURRENT_KEY;
            int32_t path[kPathEntries];
            std::memcpy(path, __zrwrk[_hh].dumlist, kPathBytes);
            s = step_leaf(k, l, nl, -1, static_cast<const uint8_t*>(key), 's', path, _hh);
            if (s < 0) return s;
            if (s == 1) {
                pos = static_cast<int16_t>(NodeView(x->curnode, x->_ind).count() - 1);
                s = 1;
            } else {
                before_all = true;
            }
        }
    }
    if (const int16_t u = whole.release(); u < 0) return u;
    if (before_all) {
        s = _ZRGETFL(k, l, nl, data, deleted, 'f', _hh);
        return s ? s : int16_t{ZR_PARTIAL_FIRST};
    }
    place_cursor(x, pos, _hh);
    if (s == 0 || s == 1) {
        const int16_t r = read_at(k, l, nl, pos, data, deleted, _hh);
        return r ? r : s;
    }
    // The key at pos is the first one above the partial key: one step back.
    s = ZRGETPI(k, l, nl, data, deleted, _hh);
    if (s == 0) return ZR_PARTIAL_BELOW;
    if (s == ZR_BEGIN_OF_INDEX) {
        s = _ZRGETFL(k, l, nl, data, deleted, 'f', _hh);
        return s ? s : int16_t{ZR_PARTIAL_FIRST};
    }
    return s;
}
