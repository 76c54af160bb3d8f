// Places the index cursor on the entry of the data file's current record: 0, or
// 1 when the record has no entry in this index.
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRSETI2D(int16_t k, int16_t l, int16_t nl, void* data, void* dumdata, int32_t* rec,
                                   int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    if (!data || !dumdata) return ZR_NO_CURRENT;
    int16_t mark;
    if ((s = ZRGETCD(k, data, &mark, _hh)) != 0) return s;
    _fileman& f = __zr[_hh][k];
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    // The record's key image, taken from its own bytes (zeros past its end).
    uint16_t len = static_cast<uint16_t>(f._dat.size);
    int32_t cur;
    if (!fixed_length(f._dat) && (s = ZRRECD(k, &cur, &mark, &len, _hh)) != 0) return s;
    KeySource keys;
    const auto* src = static_cast<const uint8_t*>(keys.of(data, len, key_extent(index_file(_hh, k, l))));
    if (!src) return ZR_NOMEM_WORK;
    auto* image = static_cast<uint8_t*>(dumdata);
    uint32_t at = 0;
    for (int a = 0; a < d.numkeys; ++a) {
        std::memcpy(image + at, src + d.k[a].offset, d.k[a].keysize);
        at += d.k[a].keysize;
    }
    put_le32(image + at, f.datapos);
    x->curpos = -1;
    // Multi-user mode: the descent holds the whole index file, as every other
    // descent does, so that no other program changes a node it reads.
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    const Descent found = descend(ix, image, 0, Search::image_location);
    keep_path(ix, found);
    if ((s = found.status) == 0) place_cursor(ix, found, found.position);
    s = first_failure(s, whole.release());
    if (rec) *rec = f.currec;
    return s;
}
