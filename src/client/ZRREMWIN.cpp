// Gives a client handle back for the next ZRINIT.
#include "client/client.h"

extern "C" ZR_API void ZRREMWIN(int16_t _hh) {
    if (!zr::client_in_range(_hh)) return;
    zr::HandleTableGuard guard;
    __bthandle[_hh] = -1;
}
