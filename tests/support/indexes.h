// Test support: the descriptions of indexes that the suites hand to ZRCRIND.
#pragma once

#include <cstdint>

#include "support/index_image.h"
#include "zr.h"

namespace zrtest {

// An index on these key segments, in this order. order 0 asks for the default
// node size; ret 'y' gives the index a cursor.
_zrcrind index_of(const Segs& segs, uint16_t order = 0, char ret = 'y');

// An index of one key segment, with a cursor.
_zrcrind index_on(char type, uint16_t size, uint16_t offset, uint16_t order);

} // namespace zrtest
