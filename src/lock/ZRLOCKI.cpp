// Locks a whole index file for the caller: 1, or 0 when already covered.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRLOCKI(int16_t k, int16_t l, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZREX34(1, k, l, _hh);
}
