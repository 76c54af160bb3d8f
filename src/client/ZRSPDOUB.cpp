// Sets the number of decimal places within which float keys compare equal.
#include "client/client.h"

extern "C" ZR_API int16_t ZRSPDOUB(int16_t p, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (p < 0) return ZR_BAD_PRECISION;
    __zrprec[_hh] = p;
    return ZR_OK;
}
