// Resets `n` slots of `u` bytes to the empty pattern: child field -1, key bytes 0.
#include <cstring>

#include "index/index.h"

int16_t _ZREX10(uint8_t* p, uint32_t u, int32_t n) {
    for (int32_t i = 0; i < n; ++i, p += u) {
        std::memset(p, 0xFF, zr::kChildLen);
        std::memset(p + zr::kChildLen, 0, u - zr::kChildLen);
    }
    return 0;
}
