// Locks the whole data file for the caller: 1, or 0 when a lock of this client covers it already.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRLOCKD(int16_t k, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZREX38(1, k, _hh);
}
