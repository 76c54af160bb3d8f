// Switches delete-reuse: new fixed-length records take the place of deleted ones.
#include "client/client.h"

extern "C" ZR_API void ZRDELOW(char yesno, int16_t _hh) {
    if (!zr::client_in_range(_hh) || !zr::client_in_use(_hh)) return;
    __zrdelup[_hh] = zr::yes(yesno) ? 'y' : 'n';
}
