// Undeletes the record that a full key names; the index cursor moves to that key.
#include "data/data.h"
#include "navigation/navigation.h"
#include "records/records.h"

// Follows the key through the index to one record location and clears the deleted mark there, all
// inside a write bracket on that index.
extern "C" ZR_API int16_t ZRUNDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    if (!key) return ZR_KEY_NOT_FOUND;
    CursorBracket bracket(IndexRef::of(k, l, nl, _hh), LockKind::write);
    if (bracket.status()) return bracket.status();
    Located r;
    // One location is tested: when its record is live the call ends, even if another entry of an
    // equal key leads to a deleted record.
    if ((s = _ZRGETX(k, l, nl, key, &r.loc, _hh)) != 0) return s;
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, _hh)) != 0) return s;
    if (!r.deleted) return ZR_KEY_RECORD_NOT_DELETED;
    return bracket.finish(set_mark(k, r.loc, false, 0, ZR_UNDELI_SEEK_MARK, _hh));
}
