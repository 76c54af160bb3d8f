// Test support: an index file checked straight from its bytes. The header and
// every node of an index are decoded here, without the library, and the tree is
// walked from its root with every structural rule verified on the way; the walk
// yields the entries in index order so that a test can compare them with a model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

struct SegmentDesc {
    char type = 0;
    uint16_t size = 0;
    uint16_t offset = 0;
};

struct IndexDesc {
    uint16_t order = 0;
    uint16_t nodesize = 0;
    int32_t locroot = -1;
    int16_t numkeys = 0;
    uint16_t tkeysize = 0;
    std::vector<SegmentDesc> segs;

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

struct CheckOptions {
    int precision = 3;          // the client's float precision
    // No entry was ever taken out of a leaf: every branch entry is then exactly
    // the greatest entry of its left subtree, and nodes below the root are at
    // least as full as a split leaves them.
    bool no_removals = true;
    // Slots without an entry hold the empty pattern (child field -1, key bytes
    // 0); in a branch the key image of the slot holding the last child is 0.
    bool empty_slots = true;
};

struct TreeReport {
    bool ok = false;
    std::string error;                 // the first rule found broken
    std::vector<IndexEntry> entries;   // in index order
    int levels = 0;                    // 1: the root is a leaf
    std::vector<int32_t> nodes;        // every node address visited
};

// Decodes and checks the file header: stamp, count 1..8, descriptors.
bool read_index_header(const std::vector<uint8_t>& file, IndexFileHeader* out, std::string* error);

// Walks index `nl` of an index file image and checks every rule of its tree.
TreeReport check_index(const std::vector<uint8_t>& file, int nl, const CheckOptions& opt = {});

// Checks every index of a file, and that the nodes of all indexes together
// exactly fill the file behind the header (none overlaps another, none is lost).
std::vector<TreeReport> check_index_file(const std::string& path, const CheckOptions& opt = {},
                                         std::string* error = nullptr);

// Segment comparison by the key rules: negative when key a sorts before key b,
// 0 when they are equal, positive when after. `a` and `b` are packed segments.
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

// Little-endian fields of a byte image.
int32_t rd32(const uint8_t* p);
uint16_t rd16(const uint8_t* p);
void wr32(uint8_t* p, int32_t v);
void wr16(uint8_t* p, uint16_t v);

// A node as the file holds it.
struct NodeBytes {
    const IndexDesc* d;
    const uint8_t* p;
    int16_t count() const { return static_cast<int16_t>(rd16(p + d->nodesize - 3)); }
    char type() const { return static_cast<char>(p[d->nodesize - 1]); }
    int32_t child(int i) const { return rd32(p + static_cast<uint32_t>(i) * d->slot_len()); }
    const uint8_t* key(int i) const { return p + static_cast<uint32_t>(i) * d->slot_len() + 4; }
    int32_t key_loc(int i) const { return rd32(key(i) + d->key_bytes()); }
    IndexEntry entry(int i) const { return {{key(i), key(i) + d->key_bytes()}, key_loc(i)}; }
};

} // namespace zrtest
