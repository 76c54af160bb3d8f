// Releases the bracket of a cursor call: the header counters, then the index file.
#include "lock/lock.h"
#include "navigation/navigation.h"

// Both unlocks are tried; the first refusal is returned.
int16_t _ZREX37(zr::BracketLocks* held) {
    const int16_t header = held->header ? held->header->release() : int16_t{0};
    const int16_t index = held->index ? held->index->release() : int16_t{0};
    return zr::first_failure(header, index);
}
