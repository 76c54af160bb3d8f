// Deletes the record that a full key names (the first in index order); the
// index cursor moves to that key.
#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "records/records.h"

extern "C" ZR_API int16_t ZRDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    if (!key) return ZR_KEY_NOT_FOUND;
    // The lookup and the state are read under the header lock: no other
    // program can delete, reuse or count the record in between.
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    RangeLock header(__zr[_hh][k].fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    Located r;
    if ((s = _ZRGETX(k, l, nl, key, &r.loc, _hh)) != 0) return s;
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, _hh)) != 0) return s;
    if (r.deleted) return ZR_KEY_RECORD_DELETED;
    s = set_mark(k, r.loc, true, 0, ZR_DELI_SEEK_MARK, _hh);
    return first_failure(s, header.release());
}
