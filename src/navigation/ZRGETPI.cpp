// Moves the index cursor to the previous key and reads its record.
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETPI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    zr::CursorCall call(k, l, nl, _hh, zr::LockKind::read);
    if (call.status()) return call.status();
    return zr::step_key(call, -1, data, deleted);
}
