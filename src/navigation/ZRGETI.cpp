// Reads the record whose key equals `key` (the first in index order).
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETI(int16_t k, int16_t l, int16_t nl, const void* key, void* data, int16_t* deleted,
                                 int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (!key) return ZR_KEY_NOT_FOUND;
    Lookup lookup(k, l, nl, _hh);
    if (const int16_t s = lookup.status()) return s;
    int32_t loc;
    int16_t pos;
    if (const int16_t s = find_exact(lookup.index(), key, &loc, &pos)) return s;
    return lookup.finish(read_at(lookup.index(), pos, data, deleted));
}
