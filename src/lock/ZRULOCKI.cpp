// Releases the caller's lock of a whole index file.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRULOCKI(int16_t k, int16_t l, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZREX34(0, k, l, _hh);
}
