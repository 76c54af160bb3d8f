// Places the cursor by a partial key and says how close it came: 0 on the first
// key that begins with it, 1 on the greatest key below it, 2 on the first key
// when it sorts before every key.
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETIPP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys,
                                   uint16_t lklen, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    // The step back to the key below the partial key runs in the lookup's frame too.
    Lookup lookup(k, l, nl, _hh);
    if (const int16_t s = lookup.status()) return s;
    const IndexRef& ix = lookup.index();
    int16_t s = partial_search_start(ix, numkeys, lklen, ZR_IPP_BAD_SEGMENTS, ZR_IPP_BAD_LENGTH);
    if (s) return s;
    if (!key) return ZR_IPP_BAD_LENGTH;
    _zrindat* x = ix.x;
    Descent found;
    int16_t pos;
    bool stepped = false;    // the cursor's leaf is the one before the descent's
    bool before_all = false; // the partial key sorts before every key
    {
        PartialKey partial(x->_ind, numkeys, lklen);
        found = descend(ix, key, 0, Search::partial);
        keep_path(ix, found);
        s = found.status;
        pos = found.position;
        const int16_t pi = found.count;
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
            if (found.leaf == x->_ind.locroot) {
                if (pi <= 0) return ZR_NO_CURRENT_KEY;
                before_all = true;
            } else {
                s = step_leaf(ix, -1, static_cast<const uint8_t*>(key), Search::image, found.path, x->curnode);
                if (s < 0) return s;
                if (s == 1) {
                    pos = static_cast<int16_t>(NodeView(x->curnode, x->_ind).count() - 1);
                    stepped = true;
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
        // A step back left its leaf's path on the path stack.
        if (stepped) place_cursor(ix, pos);
        else place_cursor(ix, found, pos);
        r = read_at(ix, pos, data, deleted);
    }
    return lookup.finish(r ? r : s);
}
