// Undeletes the record at the index cursor; the cursor stays.
#include "records/records.h"

extern "C" ZR_API int16_t ZRUDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    return zr::mark_at_cursor(k, l, nl, false, ZR_CURSOR_KEY_NOT_DELETED, ZR_UDELCI_SEEK_MARK, _hh);
}
