// Updates the record that a full key names: in place, or moved when a key changes.
#include "navigation/navigation.h"
#include "records/update.h"

extern "C" ZR_API int16_t ZRUPI(int16_t k, int16_t l, int16_t nl, const void* key, const void* data,
                                int32_t datasize, int16_t* deleted, void* dumdata, int16_t ind, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    if (!key) return ZR_KEY_NOT_FOUND;
    auto locate = [&](Located& r) -> int16_t {
        // Multi-user mode: the counters as other programs left them (the
        // update holds their lock), so that the lookup's test of its entry
        // knows every record another program added.
        int16_t s = multi_user(_hh) ? _ZRRDDH(k, _hh) : int16_t{0};
        if (s == 0) s = _ZRGETX(k, l, nl, key, &r.loc, _hh);
        return s ? s : _ZREX15(k, r.loc, &r.len, &r.deleted, _hh);
    };
    return update_record(k, locate, data, datasize, deleted, dumdata, ind,
                         {ZR_UPI_DELETED, ZR_KEY_RECORD_DELETED, 0}, [&] { return ZRDELI(k, l, nl, key, _hh); }, _hh);
}
