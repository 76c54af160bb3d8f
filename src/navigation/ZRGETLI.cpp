// Reads the record of the last key of an index.
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETLI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    return _ZRGETFL(k, l, nl, data, deleted, 'l', _hh);
}
