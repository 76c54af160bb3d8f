// Updates record number `rec`: in place, or moved when a key changes and `ind` allows it.
#include "records/update.h"

extern "C" ZR_API int16_t ZRUPD(int16_t k, int32_t rec, const void* data, int32_t datasize, int16_t* deleted,
                                void* dumdata, int16_t ind, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    auto locate = [&](Located& r) { return _ZREX16(k, rec, &r.loc, &r.deleted, &r.len, _hh); };
    return update_record(k, locate, data, datasize, deleted, dumdata, ind,
                         {ZR_UPDATE_DELETED, ZR_ALREADY_DELETED, rec}, [&] { return ZRDELD(k, rec, _hh); }, _hh);
}
