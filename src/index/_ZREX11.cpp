// Inserts a key image as entry `pos` of a branch image, with `*address` as the
// child to its right; the count is not changed. Only the entries in use and the
// children behind them move, within the slots (`m`, the slot size, is the
// descriptor's); nothing past the slots is written.
#include "index/index.h"

int16_t _ZREX11(int16_t k, int16_t l, int16_t nl, int16_t pos, uint32_t /*m*/, uint8_t* node, const uint8_t* savekey,
                const int32_t* address, int16_t _hh) {
    using namespace zr;
    const _zrindex& d = index_of(_hh, k, l, nl)->_ind;
    const NodeView v(node, d);
    v.insert_branch_entry(pos, v.count(), savekey, *address);
    return 0;
}
