// Checks a data-file number and that the slot has a current record.
#include "client/client.h"

int16_t _ZRCHKSC(int16_t k, int16_t _hh) {
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    if (__zr[_hh][k].currec < 1) return ZR_NO_CURRENT;
    return ZR_OK;
}
