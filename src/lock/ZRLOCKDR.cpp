// Locks one record for the caller and makes it the current record.
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRLOCKDR(int16_t k, int32_t rec, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZREX39(1, k, rec, _hh);
}
