// Reads the record of the first key of an index.
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETFI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZRGETFL(k, l, nl, data, deleted, 'f', _hh);
}
