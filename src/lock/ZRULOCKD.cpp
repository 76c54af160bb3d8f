// Releases the caller's lock of the whole data file.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRULOCKD(int16_t k, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZREX38(0, k, _hh);
}
