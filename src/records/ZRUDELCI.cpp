// Undeletes the record at the index cursor; the cursor stays.
#include "data/data.h"
#include "navigation/navigation.h"
#include "records/records.h"

// Works from the key under the cursor: _ZREX18 has to pass and the bracket open before curpos is
// turned into a record location, whose mark is then read.
extern "C" ZR_API int16_t ZRUDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s, pi;
    _ZREX18(k, l, nl, &s, &pi, _hh);
    if (s) return s;
    CursorBracket bracket(k, l, nl, _hh);
    if (bracket.status()) return bracket.status();
    Located r;
    _ZREX17(k, l, nl, index_of(_hh, k, l, nl)->curpos, &r.loc, _hh);
    if ((s = _ZREX15(k, r.loc, &r.len, &r.deleted, _hh)) != 0) return s;
    // A record already live leaves here, before set_mark could lower delrec for it.
    if (r.deleted == 0) return ZR_CURSOR_KEY_NOT_DELETED;
    return set_mark(k, r.loc, 0 == 1, 0, ZR_UDELCI_SEEK_MARK, _hh);
}
