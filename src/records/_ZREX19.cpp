// Decides how an update can go: 0 in place, -16 when the length would change,
// -20 when a key field of an open index differs from the old record's.
#include "data/data.h"
#include "index/index.h"
#include "records/records.h"

namespace zr {

bool key_differs(const _zrindex& d, const uint8_t* now, const uint8_t* was) {
    for (int a = 0; a < d.numkeys; ++a) {
        const _zrindky& seg = d.k[a];
        for (uint16_t j = 0; j < seg.keysize; ++j) {
            const uint8_t b = now[seg.offset + j];
            if (b != was[seg.offset + j]) return true;
            if (seg.keytype == 's' && b == 0) break; // the string ends here
        }
    }
    return false;
}

} // namespace zr

int16_t _ZREX19(int16_t k, int32_t loc, int16_t* deleted, uint16_t len, int32_t* datasize, const void* data,
                void* dumdata, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    if (f._dat.size != kVariableSize) *datasize = f._dat.size;
    if (*datasize != len) return ZR_LENGTH_CHANGED;
    if (f.numindex == 0) return ZR_OK;
    int16_t s = _ZRREADD(k, dumdata, loc, deleted, _hh);
    if (s) return s;
    // Keys beyond a short record read as zeros, on both sides alike.
    const uint32_t extent = key_extent(f);
    KeySource new_keys, old_keys;
    const auto* now = static_cast<const uint8_t*>(new_keys.of(data, len, extent));
    const auto* was = static_cast<const uint8_t*>(old_keys.of(dumdata, len, extent));
    if (!now || !was) return ZR_NOMEM_WORK;
    for (const _zrinval* iv : f._inval) {
        if (!iv) continue;
        for (int16_t nl = 0; nl < iv->nindex; ++nl)
            if (zr::key_differs(iv->_id[nl]->_ind, now, was)) return ZR_KEY_CHANGED;
    }
    return ZR_OK;
}
