// Finds the first record whose key begins with a partial key; -29 when none does.
#include "lock/lock.h"
#include "navigation/navigation.h"

// Descends the index once, places the cursor on the match and reads its record; a miss or failure
// returns before the cursor is placed.
extern "C" ZR_API int16_t ZRGETIP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                                  void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    Lookup lookup(k, l, nl, _hh);
    if (const int16_t s = lookup.status()) return s;
    const IndexRef& ix = lookup.index();
    if (const int16_t s = partial_search_start(ix, numkeys, lklen, ZR_IP_BAD_SEGMENTS, ZR_IP_BAD_LENGTH)) return s;
    // A null key counts as a miss, but a bad segment count or length is reported first.
    if (!key) return ZR_PARTIAL_NOT_FOUND;
    Descent found;
    {
        // Lives only for the descent: its scope ends before the cursor is placed and the record
        // read.
        PartialKey partial(ix.d, numkeys, lklen);
        found = descend(ix, key, 0, Search::image);
    }
    keep_path(ix, found);
    if (found.status < 0) return found.status;
    if (found.status == 1) return ZR_PARTIAL_NOT_FOUND;
    place_cursor(ix, found, found.position);
    return lookup.finish(read_at(ix, found.position, data, deleted));
}
