// Test support: an index file read straight from disk, with the partial-key
// ordering, an independent descent and a structural check of every tree, so
// that tests can compare what the library does with what the bytes on file
// say. The bytes are decoded by index_decoder.h, the tree checked by
// btree_check.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/index_decoder.h"

namespace zrtest {

using Seg = SegmentDesc;
using Segs = Segments;
using TreeEntry = IndexEntry; // key: segments only

// Compares packed keys a and b segment by segment: negative when a sorts
// before b, 0 when equal, positive after. With `numkeys` >= 0 only that many
// segments take part, the last cut to `lklen` bytes when it is a string.
int compare_key(const Segs& segs, const uint8_t* a, const uint8_t* b, int numkeys = -1, int lklen = -1);
// Key images (segments, then the record location): equal keys sort by
// descending location.
int compare_image(const Segs& segs, const uint8_t* a, const uint8_t* b);

// The outcome of a descent: the leaf it ends in (-1 when a child field -1 was
// met), the position there and the result as the search routine reports it
// (0 equal, -1 first greater, 1 all less; mode 'p' moves 1 onto the last entry).
// `stepped`: the key was found in the leaf after the one the branches led to.
struct Descent {
    int32_t leaf = -1;
    int pos = 0;
    int count = 0;
    int result = 1;
    bool stepped = false;
};

class IndexImage {
public:
    // Reads the whole file; false with a message when it is no index file.
    bool load(const std::string& path, std::string* err);
    int index_count() const;

    using Desc = IndexDesc;
    const Desc& desc(int nl) const;

    // Descends index `nl` as the library's search does. `mode`: 's' key only
    // (the first `numkeys` segments, the last cut to `lklen`), 'p' the same with
    // the leaf outcome of the nearest-entry search, 'k' key and location. A
    // search on keys alone that the branches send into a leaf whose keys all lie
    // below the key looks at the next leaf too, when the branch entry between
    // the two equals the key (the copy of an entry taken out of its leaf).
    Descent descend(int nl, const uint8_t* key, int32_t loc, char mode, int numkeys = -1, int lklen = -1) const;
    // The entries of the leaf at `addr`.
    std::vector<TreeEntry> leaf_entries(int nl, int32_t addr) const;
    // Checks every rule a tree keeps (ordering, bounds of every subtree, leaf
    // depth, child fields, counts, the rightmost path) and collects the leaf
    // entries in order. An empty string when the tree is sound.
    std::string check(int nl, std::vector<TreeEntry>* entries, int* depth, int* leaves) const;
    // The entries of every branch, in no particular order.
    std::vector<TreeEntry> branch_entries(int nl) const;
    // The leaves in order, as addresses.
    std::vector<int32_t> leaves(int nl) const;

private:
    const uint8_t* node(int nl, int32_t addr) const; // null when outside the file
    std::vector<uint8_t> bytes_;
    IndexFileHeader header_;
};

} // namespace zrtest
