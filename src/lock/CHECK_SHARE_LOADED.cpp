// Tells whether the system's shared opening and byte-range locking are there: 255 when they are.
#include "lock/lock.h"
#include "os/os.h"

extern "C" ZR_API int CHECK_SHARE_LOADED(void) { return zr::os::os_share_available() ? 255 : 0; }
