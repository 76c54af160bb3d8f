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
    // The descent and the record's read run under the whole index file's lock
    // in multi-user mode (see _ZRGETX and ZRGETI), the step back to the key
    // below the partial key included.
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    s = partial_search_start(ix, numkeys, lklen, ZR_IPP_BAD_SEGMENTS, ZR_IPP_BAD_LENGTH);
    if (s) return s;
    if (!key) return ZR_IPP_BAD_LENGTH;
    _zrindat* x = ix.x;
    int32_t leaf;
    int16_t pos, pi;
    bool before_all = false; // the partial key sorts before every key
    {
        PartialKey partial(x->_ind, numkeys, lklen);
        s = _ZRKEYSH(k, l, nl, key, 0, &leaf, &pos, &pi, 'p', _hh);
        if (s < -1) return s;
        // The answer needs a step back, which needs the cursor.
        if (s == -1 && pi > 0 && !x->nodelist) return ZR_NO_CURRENT_KEY;
        if (s == -1 && pi > 0 && pos > 0) {
            // pos holds the first key above the partial key: the greatest
            // below is the one before it in the leaf.
            --pos;
            s = 1;
        } else if (pi <= 0 || s == -1) {
            // A leaf without keys (the root of an empty index, or one left
            // empty below the root), or one whose first key lies above the
            // partial key: the greatest key below it lies in the nearest leaf
            // before this one, and where there is none, the first key is the
            // answer.
            if (leaf == x->_ind.locroot) {
                if (pi <= 0) return ZR_NO_CURRENT_KEY;
                before_all = true;
            } else {
                int32_t path[kPathEntries];
                std::memcpy(path, __zrwrk[_hh].dumlist, kPathBytes);
                s = step_leaf(ix, -1, static_cast<const uint8_t*>(key), 's', path);
                if (s < 0) return s;
                if (s == 1) {
                    pos = static_cast<int16_t>(NodeView(x->curnode, x->_ind).count() - 1);
                } else {
                    before_all = true;
                }
            }
        }
    }
    int16_t r;
    if (before_all) {
        r = _ZRGETFL(k, l, nl, data, deleted, 'f', _hh);
        s = ZR_PARTIAL_FIRST;
    } else {
        place_cursor(ix, pos);
        r = read_at(ix, pos, data, deleted);
    }
    const int16_t u = whole.release();
    return r ? r : (u < 0 ? u : s);
}
