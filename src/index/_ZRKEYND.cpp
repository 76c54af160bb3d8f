// Inserts a record's entry into a leaf buffer at `pos` and writes the leaf.
#include <cstring>

#include "index/index.h"

int16_t _ZRKEYND(int16_t k, int16_t l, int16_t nl, uint8_t* node, int16_t pos, int16_t pi, int32_t retl,
                 const void* data, int32_t loc, int16_t _hh, bool on_disk) {
    using namespace zr;
    const _zrindex& d = index_of(_hh, k, l, nl)->_ind;
    const NodeView v(node, d);
    v.insert_slot(pos, pi);
    // Child field: a copy of the record location; then the key image.
    v.set_child(pos, loc);
    uint8_t* out = v.key(pos);
    const auto* rec = static_cast<const uint8_t*>(data);
    for (int a = 0; a < d.numkeys; ++a) {
        std::memcpy(out, rec + d.k[a].offset, d.k[a].keysize);
        out += d.k[a].keysize;
    }
    put_le32(out, loc);
    _ZREX8(k, l, nl, node, static_cast<int16_t>(pi + 1), _hh);
    // Slots below the new entry did not move.
    return _ZRWRTND(k, l, nl, node, retl, _hh, on_disk ? v.slot_pos(pos) : 0);
}
