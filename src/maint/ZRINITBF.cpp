// Fills the first `bytes` bytes of a buffer with one value, for every count up to 65535.
#include "maint/maint.h"

extern "C" ZR_API void ZRINITBF(uint16_t bytes, signed char constant, void* to) {
    if (!to) return;
    std::memset(to, static_cast<unsigned char>(constant), bytes);
}
