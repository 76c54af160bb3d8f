// Test support: a client's lock table as the tests read it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lock/lock.h"

namespace zrtest {

using Range = std::pair<int32_t, int32_t>; // pos, off

// The used entries of the row of file l (the data file unless told) of slot k,
// in order. Every entry behind the first free one must be free as well.
std::vector<Range> held(int16_t h, int16_t k, int16_t l = zr::kDataFileLockNo);
// The same for a forked program, whose test reports never reach the test: the
// used entries before the first free one in `out`, and false when a used entry
// lies behind it.
bool held_packed(int16_t h, int16_t k, int16_t l, std::vector<Range>& out);
// Whether the row lists no lock at all.
bool row_empty(int16_t h, int16_t k, int16_t l);
// Whether the client's table lists no lock on any file.
bool table_empty(int16_t h);

} // namespace zrtest
