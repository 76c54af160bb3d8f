// Test support: an index file decoded straight from its bytes, without the
// library: the header and its descriptors, the nodes, and the ordering of keys
// by their segments' types. The tree checker and the image with its descent
// are built on it.
//
// The layout and the node-size rule are written out here again on purpose,
// and so is the size each type letter fixes: these tests check the library
// against the file format, so they must not share the library's code for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/layout.h"

namespace zrtest {

// Where the first node of an index file begins, behind its header.
constexpr int32_t kIndexNodesAt = layout::kFirstNode;

struct SegmentDesc {
    char type = 0;
    uint16_t size = 0;
    uint16_t offset = 0; // in the record
};
using Segments = std::vector<SegmentDesc>;

struct IndexDesc {
    uint16_t order = 0;
    uint16_t nodesize = 0;
    int32_t locroot = -1;
    int16_t numkeys = 0;
    uint16_t tkeysize = 0;
    Segments segs;

    uint32_t key_bytes() const { return tkeysize - 4u; }  // the packed segments
    uint32_t slot_len() const { return tkeysize + 4u; }   // child field + key image
};

struct IndexFileHeader {
    uint16_t count = 0;
    std::vector<IndexDesc> indexes;  // `count` descriptors
};

// One entry of an index: its packed segments and its record location.
struct IndexEntry {
    std::vector<uint8_t> key;
    int32_t loc = 0;
    bool operator==(const IndexEntry&) const = default;
};


// Decodes and checks the file header: stamp, count 1..8, descriptors.
bool read_index_header(const std::vector<uint8_t>& file, IndexFileHeader* out, std::string* error);

// A node as the file holds it.
struct NodeBytes {
    const IndexDesc* d;
    const uint8_t* p;
    int16_t count() const { return static_cast<int16_t>(get_le16(p + d->nodesize - 3)); }
    char type() const { return static_cast<char>(p[d->nodesize - 1]); }
    int32_t child(int i) const { return get_le32(p + static_cast<uint32_t>(i) * d->slot_len()); }
    const uint8_t* key(int i) const { return p + static_cast<uint32_t>(i) * d->slot_len() + 4; }
    int32_t key_loc(int i) const { return get_le32(key(i) + d->key_bytes()); }
    IndexEntry entry(int i) const { return {{key(i), key(i) + d->key_bytes()}, key_loc(i)}; }
};

// The bytes of the node at `addr`, or null when the node does not lie whole in
// the node area of the file.
const uint8_t* node_at(const std::vector<uint8_t>& file, const IndexDesc& d, int32_t addr);

// Visits every node reachable from the root once, depth first and left to
// right, each with its level (0: the root) and its parent (-1 for the root).
// Child fields -1 and nodes outside the file are passed over.
using NodeVisit = std::function<void(int32_t addr, int level, int32_t parent, const NodeBytes& node)>;
void for_each_node(const std::vector<uint8_t>& file, const IndexDesc& d, const NodeVisit& visit);

// Total bytes of the segments (a key image without its record location).
uint32_t key_bytes(const Segments& segs);
// The packed key of a record.
std::vector<uint8_t> key_of(const Segments& segs, const uint8_t* record);

// One segment by the rule of its type: negative when a sorts before b, 0 when
// they are equal, positive when after. Only `size` bytes of a string take part.
int compare_segment(char type, uint16_t size, const uint8_t* a, const uint8_t* b, int precision);
// Segment comparison by the key rules. `a` and `b` are packed segments.
int compare_keys(const IndexDesc& d, const uint8_t* a, const uint8_t* b, int precision);
// Whole entries: by key, then by descending record location.
int compare_entries(const IndexDesc& d, const IndexEntry& a, const IndexEntry& b, int precision);

// The entry a record of a data file gets in an index.
IndexEntry entry_of(const IndexDesc& d, const uint8_t* record, int32_t loc);

// Ordering of model entries for std::multiset / std::sort.
struct EntryLess {
    const IndexDesc* d;
    int precision = 3;
    bool operator()(const IndexEntry& a, const IndexEntry& b) const { return compare_entries(*d, a, b, precision) < 0; }
};

} // namespace zrtest
