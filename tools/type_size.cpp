// zrtool: the size each field type fixes, from the library's own table. Apart
// from the rest of the command: the library's internal header and zr.hpp
// cannot share a translation unit.
#include "data/data.h"

namespace zrtool {

int type_size(char type) { return zr::type_size(type); }

} // namespace zrtool
