// Reads the record at the index cursor; the cursor does not move.
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETCI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s, pi;
    _ZREX18(k, l, nl, &s, &pi, _hh);
    if (s) return s;
    CursorBracket bracket(k, l, nl, _hh, LockKind::read);
    if (bracket.status()) return bracket.status();
    const int16_t pos = index_of(_hh, k, l, nl)->curpos;
    // Another program's changes may have left the leaf copy behind the files.
    if (multi_user(_hh)) return bracket.finish(read_current(k, l, nl, pos, data, deleted, _hh));
    return bracket.finish(read_at(k, l, nl, pos, data, deleted, _hh));
}
