// Test support: where things lie in the files, written here from the file
// format and not taken from the library's own constants, so that the tests
// check the library against the format rather than against itself.
#pragma once

#include <cstdint>

namespace zrtest::layout {

// Both kinds of file begin with a stamp: the version byte and three letters.
constexpr int32_t kStamp = 4;

// A data file: the stamp, the header counters, the field table, the records.
constexpr int32_t kNumrec = 4;
constexpr int32_t kDelrec = 8;
constexpr int32_t kSize = 12;
constexpr int32_t kNextdata = 16;
constexpr int32_t kFields = 20;
constexpr int32_t kCounters = 20;      // bytes of the counters, from kNumrec
constexpr int32_t kFieldTable = 24;    // the first field; the first record when there are none
constexpr int32_t kFieldBytes = 36;    // one field descriptor
constexpr int32_t kPrefix = 3;         // before every record: the deleted mark and the length

// An index file: the stamp, the count of indexes, the descriptor table, the nodes.
constexpr int32_t kIndexCount = 4;
constexpr int32_t kDescTable = 6;
constexpr int32_t kDescBytes = 132;    // one index's descriptor
constexpr int32_t kMaxIndexes = 8;
constexpr int32_t kFirstNode = kDescTable + kMaxIndexes * kDescBytes;  // 1062
// Inside a descriptor.
constexpr int32_t kDescOrder = 0;
constexpr int32_t kDescNodesize = 2;
constexpr int32_t kDescLocroot = 4;
constexpr int32_t kDescNumkeys = 8;
constexpr int32_t kDescTkeysize = 10;
constexpr int32_t kDescSegments = 12;  // 20 key segments of kSegmentBytes
constexpr int32_t kSegmentBytes = 6;

// Where index nl's descriptor begins.
constexpr int32_t desc_at(int nl) { return kDescTable + nl * kDescBytes; }

static_assert(kFirstNode == 1062);

} // namespace zrtest::layout
