/*
 * Copies key segments into the descriptor's parallel arrays, slot by slot; the one-segment form
 * goes through the general one.
 */
#include "support/indexes.h"

namespace zrtest {

_zrcrind index_of(const Segs& segs, uint16_t order, char ret) {
    // Zeroed first, so key slots past numkey stay 0.
    _zrcrind c{};
    c.order = order;
    c.ret = ret;
    c.key.numkey = static_cast<int16_t>(segs.size());
    for (size_t j = 0; j < segs.size(); ++j) {
        c.key.keytype[j] = segs[j].type;
        c.key.keysize[j] = segs[j].size;
        c.key.offset[j] = segs[j].offset;
    }
    return c;
}

_zrcrind index_on(char type, uint16_t size, uint16_t offset, uint16_t order) {
    return index_of({{type, size, offset}}, order);
}

} // namespace zrtest
