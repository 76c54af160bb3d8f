// Inserts a key image as entry `pos` of a branch image, with `*address` as the
// child to its right. The move reaches four bytes past the slots, so it is made
// only in the client's worknode, which has room for them.
#include <cstring>

#include "index/index.h"

int16_t _ZREX11(int16_t k, int16_t l, int16_t nl, int16_t pos, uint32_t m, uint8_t* node, const uint8_t* savekey,
                const int32_t* address, int16_t _hh) {
    using namespace zr;
    const _zrindex& d = index_of(_hh, k, l, nl)->_ind;
    uint8_t* p = node + static_cast<uint32_t>(pos) * m + kChildLen;
    std::memmove(p + m, p, (uint32_t{d.order} - 1 - static_cast<uint32_t>(pos)) * m);
    std::memcpy(p, savekey, d.tkeysize);
    put_le32(p + d.tkeysize, *address);
    return 0;
}
