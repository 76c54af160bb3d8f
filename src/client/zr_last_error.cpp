// The system's reason for a failure, as kept by the platform layer, and a
// status's sentence with that reason after it.
#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "zr.h"

extern "C" ZR_API int zr_last_error(int16_t _hh) { return zr::os::os_reason(_hh); }

extern "C" ZR_API int zr_thread_last_error(void) { return zr::os::os_thread_reason(); }

extern "C" ZR_API size_t zr_status_reason(int16_t status, int error, char* buf, size_t size) {
    char system[256];
    const char* sentence = zr_status_text(status);
    const int n = error == 0 ? std::snprintf(buf, buf ? size : 0, "%s", sentence)
                             : std::snprintf(buf, buf ? size : 0, "%s: %s", sentence,
                                             zr::os::os_error_text(error, system, sizeof system));
    return n < 0 ? 0 : static_cast<size_t>(n);
}
