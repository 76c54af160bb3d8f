// Flushes one file to disk (auto-update). The byte-range locks of this platform
// belong to the open file and survive the flush, so none is released around it.
#include "data/data.h"
#include "os/os.h"

int16_t _ZRAUTO(int16_t handle, int16_t /*k*/, int16_t /*l*/, int16_t /*_hh*/) {
    return zr::os::os_flush(handle) == 0 ? ZR_OK : ZR_FLUSH;
}
