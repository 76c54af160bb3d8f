// Test support: an index file checked straight from its bytes. Every node of an
// index is decoded (by the independent decoder of index_decoder.h) and the tree
// is walked from its root with every structural rule verified on the way; the
// walk yields the entries in index order so that a test can compare them with
// a model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/index_decoder.h"

namespace zrtest {

struct CheckOptions {
    int precision = 3;          // the client's float precision
    // No entry was ever taken out of a leaf: every branch entry is then exactly
    // the greatest entry of its left subtree, and nodes below the root are at
    // least as full as a split leaves them.
    bool no_removals = true;
    // Slots without an entry hold the empty pattern (child field -1, key bytes
    // 0); in a branch the key image of the slot holding the last child is 0.
    bool empty_slots = true;
    // A leaf below the root may hold no entry (as one emptied by removals may).
    bool empty_leaves = true;
};

struct TreeReport {
    bool ok = false;
    std::string error;                 // the first rule found broken
    std::vector<IndexEntry> entries;   // in index order
    int levels = 0;                    // 1: the root is a leaf
    int leaves = 0;                    // leaves visited
    std::vector<int32_t> nodes;        // every node address visited
};

// Walks index `nl` of an index file image and checks every rule of its tree.
TreeReport check_index(const std::vector<uint8_t>& file, int nl, const CheckOptions& opt = {});

// Checks every index of a file, and that the nodes of all indexes together
// exactly fill the file behind the header (none overlaps another, none is lost).
std::vector<TreeReport> check_index_file(const std::string& path, const CheckOptions& opt = {},
                                         std::string* error = nullptr);

} // namespace zrtest
