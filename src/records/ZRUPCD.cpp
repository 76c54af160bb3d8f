// Updates the data file's current record: in place, or moved when a key changes.
#include "records/update.h"

// Supplies update_record with two steps for the current record: locate, which finds it, and
// ZRDELCD, which deletes it.
extern "C" ZR_API int16_t ZRUPCD(int16_t k, const void* data, int32_t datasize, int16_t* deleted, void* dumdata,
                                 int16_t ind, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    // Runs inside update_record, so that the counters and the current position are read when the
    // update asks for them.
    auto locate = [&](Located& r) -> int16_t {
        int16_t s = _ZRCHKST(k, _hh);
        if (s) return s;
        if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
        const _fileman& f = __zr[_hh][k];
        if (f.currec < 1 || f.currec > f._dat.numrec) return ZR_UPCD_NO_CURRENT;
        r.loc = f.datapos;
        return _ZREX15(k, r.loc, &r.len, &r.deleted, _hh);
    };
    // ZR_CURRENT_DELETED is also what ZRDELCD returns for a record already deleted.
    return update_record(k, locate, data, datasize, deleted, dumdata, ind, {ZR_UPCD_DELETED, ZR_CURRENT_DELETED, 0},
                         [&] { return ZRDELCD(k, _hh); }, _hh);
}
