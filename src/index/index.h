// Index files: the file and node format, the control blocks of an open index
// file, node buffers and node I/O, key comparison and descent, insertion.
//
// The index file format. All integers little-endian, "f" and "d" key values
// IEEE 754 single and double in the same byte order; nothing is padded.
//
// File header (1062 bytes), then the nodes:
//   offset  size  meaning
//   0       1     version stamp 0x20 (major 2, minor 0), as a data file's
//   1       3     signature "QNI"
//   4       2     index count, 1 to 8; written at creation, never rewritten
//   6       1056  descriptor table: 8 descriptors of 132 bytes, the first
//                 `count` meaningful; written (and locked) whole, bytes 6 .. 1061
//   1062    ...   nodes
//
// Descriptor (132 bytes, _zrindex in memory):
//   +0   2   order: slots of a node, the most entries of a leaf; even, >= 4
//   +2   2   nodesize: bytes of every node, at most 65500 (node-size rule below)
//   +4   4   locroot: address of the root node (signed)
//   +8   2   numkeys: key segments, 1 to 20 (signed)
//   +10  2   tkeysize: bytes of a key image, the segments' S plus 4
//   +12  120 20 segment entries of 6 bytes, the first numkeys meaningful:
//              +0 1 type letter (s c i h U H l L f d)   +1 1 filler, never read
//              +2 2 size: 1 to 250 for "s", else the type's (c 1; i h U H 2;
//                   l L f 4; d 8)                        +4 2 offset in the record, <= 65500
//
// Key image (tkeysize bytes): the segments in descriptor order, each copied
// unchanged from the record at its offset (a string whole, bytes after a zero
// included), then the record location (4 bytes, signed): no two entries are
// equal as images.
//
// Node (nodesize bytes at its address; m = tkeysize + 4, the slot size):
//   i*m, i < order    slot i: child field (4 bytes, signed), then a key image
//   order*m .. nodesize-4
//                     with more than one segment, 4 * (numkeys - 1) * order
//                     bytes never interpreted (the tail: written as a new
//                     node's buffer held them, and left as it is after)
//   nodesize-3        entry count (2 bytes, signed)
//   nodesize-1        type: 'l' leaf, 'b' branch
// Entry i (i < count) is the key image of slot i. A branch's children are the
// child fields of slots 0 .. count (address or -1 for none): child i holds
// the entries up to entry i, a copy of its subtree's greatest when placed;
// child count those above; only branches on the rightmost path have one there
// (left halves of a split have -1). How many entries a node holds and where it
// splits: the tree's rules, beside NodeView. In a leaf each entry's child field repeats its record location and is never
// followed. Entries ascend by key, equal keys by descending location. Slots past
// the entries (a branch's key image of slot count too) have no meaning: a new
// node holds the empty pattern, child field -1 and zero key bytes, in every
// slot, and a split or a removal gives it back to the slots it vacates.
//
// Node-size rule (S the segments' bytes, n their number; node_size()):
//   nodesize = order * (S + 4n + 4) + 3, at most 65500; with one segment the
//   slots end where the count begins. No order given: the largest even number
//   not above 4093 / (S + 4n + 4), at least 4; an order p given (2 to 32000): 2p.
//
// Space: the roots of a new file lie one after another from 1062 on (index 0
// first); every further node is appended at the end and never freed or reused.
// The next-node address is kept only in memory (_zrinval::nextnode): 1062 plus
// the roots' sizes after creation, the file's length once opened (and again
// under the whole-file lock in multi-user mode, refresh_next_node); each split
// takes one node there, a new root one more. A purge rebuilds from 1062 on.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/client.h"

namespace zr {

// Where the header's parts lie and the format's limits (the format above).
constexpr int32_t kIndexCountPos = 4;
constexpr int32_t kIndexTablePos = 6;
constexpr int32_t kIndexTableLen = 1056;
constexpr int32_t kDescriptorLen = 132;
constexpr int32_t kSegmentDescLen = 6;
constexpr int32_t kFirstNodePos = 1062;
constexpr int kMaxSegments = 20;
constexpr uint32_t kMaxNodeSize = 65500;
constexpr uint16_t kMaxSegmentOffset = 65500;
constexpr uint16_t kMaxStringSegment = 250;
constexpr uint16_t kMaxGivenOrder = 32000;
constexpr uint32_t kDefaultOrderBudget = 4093;
constexpr int32_t kNoNode = -1;
constexpr char kLeaf = 'l';
constexpr char kBranch = 'b';
constexpr int32_t kChildLen = 4;      // child field ahead of every key image
constexpr int32_t kLocationLen = 4;   // record location behind every key image

} // namespace zr

// One key segment of an index, as stored in its descriptor.
struct _zrindky {
    char keytype;
    char filler;
    uint16_t keysize;
    uint16_t offset;
};

// An index descriptor, as held in memory.
struct _zrindex {
    uint16_t order;     // slots of a node: entries a leaf holds
    uint16_t nodesize;  // bytes of every node
    int32_t locroot;    // address of the root node
    int16_t numkeys;    // segments, 1 to 20
    uint16_t tkeysize;  // bytes of a key image: segments plus the record location
    _zrindky k[20];
};

// One open index.
struct _zrindat {
    _zrindex _ind;
    int16_t curpos;     // entry of the cursor in curnode, -1 = none
    uint8_t* root;      // copy of the root node
    uint8_t* curnode;   // cursor node (or the client's dumnode, borrowed)
    int32_t* nodelist;  // the cursor's path: 50 node addresses
    char ret;           // 'y': the index owns curnode and nodelist
    // The walk the cursor is on: leaf-to-leaf moves made one after another in
    // one direction, each from the leaf the one before reached (`walk_mark`).
    uint64_t walk_mark;
    int64_t walk_moves;
    int8_t walk_dir;
    // The tree's height (its levels, the leaves' included) as counted when its
    // root lay at `height_root` (0: never counted). A tree grows a level only
    // by a new root, which goes to a new address.
    int32_t height_root;
    int16_t height;
};

// An index file open over a data file.
struct _zrinval {
    int16_t findex;     // handle of the index file
    char update;        // 'y' once a key was inserted since create or open
    int16_t nindex;     // indexes in the file, 1 to 8
    int32_t nextnode;   // where the next new node goes
    _zrindat* _id[8];
};

namespace zr {

// Encodes and decodes one 132-byte descriptor.
void encode_descriptor(const _zrindex& d, uint8_t out[kDescriptorLen]);
_zrindex decode_descriptor(const uint8_t in[kDescriptorLen]);
// The descriptor table of an index file as it goes to the file: one descriptor
// per index, zeros after the last.
void encode_table(const _zrinval* iv, uint8_t out[kIndexTableLen]);
// The node-size rule: a node of `order` slots over segments of `key_bytes`
// bytes in all, `segments` of them, takes order * (key_bytes + 4 * segments + 4)
// + 3 bytes; node_bytes_per_order is what one unit of the order adds.
uint32_t node_bytes_per_order(uint32_t key_bytes, int segments);
uint64_t node_size(uint32_t order, uint32_t key_bytes, int segments);
// The rules a descriptor read from a file keeps when its index can be walked,
// in the order they are tested; `kept` when it keeps them all.
enum class DescriptorRule : uint8_t {
    kept,
    segment_count,  // 1 to 20 segments
    segment_type,   // a key type letter
    segment_size,   // 1 to 250 bytes for "s", the type's size for the others
    segment_offset, // at most 65500
    key_image_size, // tkeysize: the segments' bytes and the record location
    order,          // even, at least 4
    node_size,      // the node-size rule, at most 65500 bytes
    root,           // behind the file header
};
// The first rule a descriptor breaks, with what it was tested against.
struct DescriptorCheck {
    DescriptorRule broken = DescriptorRule::kept;
    int segment = 0;        // the segment a segment rule was broken by
    uint32_t key_bytes = 0; // the bytes of the segments tested
    uint64_t node_size = 0; // the node size order and segments make, once tested
};
DescriptorCheck check_descriptor(const _zrindex& d);
// The rules of one key segment (type, size, offset), `kept` when it keeps them.
DescriptorRule segment_rule(const _zrindky& s);
// Whether a descriptor read from a file describes an index this library can walk.
bool descriptor_plausible(const _zrindex& d);
// One key segment of a search key `s` against an entry's `n` by the rules of
// its type: -1 when the search key sorts before the entry, 0 equal, 1 after.
// `ft` and `dt` are the float tolerances of a precision (float_tolerances).
int compare_key_segment(char type, uint16_t size, const uint8_t* s, const uint8_t* n, float ft, double dt);
// The tolerances within which "f" and "d" segments compare equal: 10 to the
// power -precision, built as the stepwise products.
void float_tolerances(int16_t precision, float* ft, double* dt);

// The tree's rules, each told here once, in terms of the order (the slots of
// a node: even, at least 4). A leaf holds up to `order` entries, one in each
// slot. A branch holds up to order - 2: an insertion into a branch that holds
// that many splits it with the separator in, order - 1 entries whose order
// children fill the slots. A full leaf splits with its new entry, order + 1
// entries: the left leaf keeps the first order / 2 + 1, the right one the
// order / 2 after them, and a copy of the left one's last goes up as the
// separator. A full branch splits with the separator in: the left branch keeps
// the first order / 2 entries (children 0 .. order / 2 - 1, then -1 as its
// last child), the right one the order / 2 - 1 after them with the children
// from child order / 2 on, and a copy of the left one's last goes up. So either half of a split holds at least
// leaf_split_right or branch_split_right entries (the room bound counts on it).
constexpr int max_leaf_entries(int order) { return order; }
constexpr int max_branch_entries(int order) { return order - 2; }
constexpr int leaf_split_left(int order) { return order / 2 + 1; }
constexpr int leaf_split_right(int order) { return order + 1 - leaf_split_left(order); }
constexpr int branch_split_left(int order) { return order / 2; }
constexpr int branch_split_right(int order) { return order - 1 - branch_split_left(order); }
// At the smallest order a full leaf splits 3 and 2 and a full branch 2 and 1;
// at order 6, 4 and 3, and 3 and 2.
static_assert(leaf_split_left(4) == 3 && leaf_split_right(4) == 2 && max_branch_entries(4) == 2);
static_assert(branch_split_left(4) == 2 && branch_split_right(4) == 1);
static_assert(leaf_split_left(6) == 4 && leaf_split_right(6) == 3);
static_assert(branch_split_left(6) == 3 && branch_split_right(6) == 2);

// A worked tree. One index of two segments, "l" at record offset 0 and "c" at
// 4, order 2 given (4 stored): S = 5, tkeysize 9, m = 13, nodesize
// 4 * (5 + 8 + 4) + 3 = 71: slots at +0, +13, +26, +39, the tail +52 .. +67,
// the count at +68, the type at +70. Eight records of 8 bytes with the keys
// (10, 'A') .. (80, 'H'), added in this order to a new data file, lie at 24,
// 35, .. 101. The fifth add split the root leaf at 1062 (3 entries stay, 2 go
// to 1133) and grew the root at 1204; the eighth split 1133 (40, 50 and 60
// stay, 70 and 80 go to 1275) and (60, 'F') went up into the root.
// The root at 1204, a branch of 2 entries (the most at order 4):
//   +0   26 04 00 00                  child 0: 1062, entries up to (30,'C')@46
//   +4   1E 00 00 00 43 2E 00 00 00   entry 0: 30, 'C', location 46
//   +13  6D 04 00 00                  child 1: 1133, entries up to (60,'F')@79
//   +17  3C 00 00 00 46 4F 00 00 00   entry 1: 60, 'F', location 79
//   +26  FB 04 00 00                  child 2: 1275, the entries above (the
//                                     rightmost path: the root has one there)
//   +30  00 * 9                       slot 2's key image: no meaning
//   +39  FF FF FF FF, 00 * 9          slot 3, empty
//   +52  00 * 16                      the tail (here what the new node's buffer held)
//   +68  02 00 62                     count 2, type 'b'
// The leaf at 1275, 2 entries:
//   +0   5A 00 00 00 46 00 00 00 47 5A 00 00 00   location 90, then the image
//                                                 70, 'G', 90
//   +13  65 00 00 00 50 00 00 00 48 65 00 00 00   101; 80, 'H', 101
//   +26  FF FF FF FF, 00 * 9 (twice)              slots 2 and 3, empty
//   +52  00 * 16, then 02 00 6C                   the tail; count 2, type 'l'
//
// The tree after removals. Entries leave the tree in one way only: an add that
// reuses a deleted record first takes that record's old entry out of its leaf
// (remove_entry): the slots behind it move down and the last one is reset to
// the empty pattern. Nothing else changes: no node is merged or freed, no
// branch is rewritten, and the height stays. What holds then:
// - Leaf entries ascend, and every one lies within the bounds its ancestors
//   give (above the entry before its subtree, at or below the entry of it).
// - A branch entry may be a copy of an entry no longer in any leaf. It still
//   bounds its left subtree from above, now strictly; entries of its key with
//   lower locations may lie to its right, so a search on keys alone that is
//   sent left of it and finds nothing there goes on to the first leaf right
//   of it once (_ZRKEYSH).
// - A leaf below the root may hold fewer entries than a split leaves in it.
//   The add takes a deleted record only where every index's leaf keeps
//   another entry, tested and removed under the same locks, so this library
//   empties no leaf; one left empty otherwise (by another writer) is passed
//   over by the walks (edge_leaf), stepped back from by the partial search,
//   and admitted by the checks.
// - Branch counts, the children and the -1 behind the last entry of every
//   branch off the rightmost path are as the insertions left them.
// The inspection's checks test the bounds and the order, not that a branch
// entry equals its subtree's greatest nor how full a node below the root is.

// A node seen through its slots: child fields, key images, count and type.
class NodeView {
public:
    NodeView(uint8_t* p, const _zrindex& d) : p_(p), d_(d) {}
    uint32_t slot_len() const { return uint32_t{d_.tkeysize} + kChildLen; }
    uint8_t* slot(int i) const { return p_ + static_cast<uint32_t>(i) * slot_len(); }
    int32_t child(int i) const { return get_le32(slot(i)); }
    void set_child(int i, int32_t v) const { put_le32(slot(i), v); }
    uint8_t* key(int i) const { return slot(i) + kChildLen; }
    int32_t key_location(int i) const { return get_le32(key(i) + d_.tkeysize - kLocationLen); }
    int16_t count() const { return get_le16s(p_ + d_.nodesize - 3); }
    void set_count(int16_t n) const { put_le16(p_ + d_.nodesize - 3, static_cast<uint16_t>(n)); }
    char type() const { return static_cast<char>(p_[d_.nodesize - 1]); }
    void set_type(char t) const { p_[d_.nodesize - 1] = static_cast<uint8_t>(t); }
    bool leaf() const { return type() == kLeaf; }
    // The most entries a node of this one's type holds (a branch's, unless a leaf).
    int max_entries() const { return leaf() ? max_leaf_entries(d_.order) : max_branch_entries(d_.order); }
    uint8_t* bytes() const { return p_; }
    // Where slot i begins in the node.
    uint32_t slot_pos(int i) const { return static_cast<uint32_t>(i) * slot_len(); }
    void set_key(int i, const uint8_t* image) const;

    // Opens slot i in a node holding `used` entries: slots i .. used-1 move up by one.
    void insert_slot(int i, int used) const;
    // Takes slot i out of a node holding `used` entries: slots i+1 .. used-1
    // move down by one, and slot used-1 becomes empty.
    void remove_slot(int i, int used) const;
    // Resets n slots from slot `from` on to the empty pattern: child field -1, key bytes 0.
    void clear_slots(int from, int n) const;
    // Copies n slots of `src` from its slot `from` on to slot `to` on here (`src` may be this node).
    void copy_slots(int to, const NodeView& src, int from, int n) const;
    // Puts `image` in as entry i of a branch holding `used` entries, `right`
    // the child behind it: entries i .. used-1 and their children behind move up.
    void insert_branch_entry(int i, int used, const uint8_t* image, int32_t right) const;

private:
    uint8_t* p_;
    const _zrindex& d_;
};

// Where the farthest key segment ends in a record: of one index, of an index
// file's indexes, of every index file open over a data file.
uint32_t key_extent(const _zrindex& d);
uint32_t key_extent(const _zrinval* iv);
uint32_t key_extent(const _fileman& f);

// The bytes keys are taken from: the record itself, or, for a record of a
// variable-length file shorter than the key segments reach, a copy padded with
// zeros, so that no key is read from beyond the record.
class KeySource {
public:
    KeySource() = default;
    KeySource(const KeySource&) = delete;
    KeySource& operator=(const KeySource&) = delete;
    ~KeySource();
    // The record as keys see it; null when memory for the copy is short.
    const void* of(const void* data, uint32_t len, uint32_t extent);

private:
    uint8_t* pad_ = nullptr;
    uint32_t cap_ = 0;
};

inline _zrinval* index_file(int16_t hh, int16_t k, int16_t l) { return __zr[hh][k]._inval[l]; }
inline _zrindat* index_of(int16_t hh, int16_t k, int16_t l, int16_t nl) { return __zr[hh][k]._inval[l]->_id[nl]; }
// Gives an index's cursor the path the last descent left on the client's path
// stack; an index without a cursor of its own keeps none.
inline void keep_cursor_path(_zrindat* x, int16_t hh) {
    if (x->nodelist) std::memcpy(x->nodelist, __zrwrk[hh].dumlist, kPathBytes);
}

// One index as the library's own helpers take it. The fixed-name routines
// name an index by four numbers (data file slot k, index file slot l, index nl
// of that file, client hh); a call resolves them once, after checking them,
// into the control blocks of the data file, the index file and the index, the
// index's descriptor and the client's work buffers, and hands this on. It
// holds the blocks, never their buffers: a cursor node may be borrowed and the
// work buffers grown while it lives.
struct IndexRef {
    int16_t k, l, nl, hh;
    _fileman& file;
    _zrinval* iv;
    _zrindat* x;
    _zrindex& d;
    _filewrk& w;
    // The buffer that holds the index's cursor leaf: its own, or, for an index
    // without a cursor, the client's dumnode, lent to it from here on (every
    // descent and walk of such an index leaves its node there).
    uint8_t* cursor_node() const {
        if (!x->nodelist) x->curnode = w.dumnode;
        return x->curnode;
    }
    // The index nl of index file l over data file k, for client hh (checked numbers).
    static IndexRef of(int16_t k, int16_t l, int16_t nl, int16_t hh) {
        _zrinval* iv = __zr[hh][k]._inval[l];
        _zrindat* x = iv->_id[nl];
        return {k, l, nl, hh, __zr[hh][k], iv, x, x->_ind, __zrwrk[hh]};
    }
};

// A node where it lies in the file's map, when it can be compared there (a
// single-user file, the node within the file and fit to be walked); null
// otherwise, and the node is read with _ZRREADN, which tells why it cannot be.
const uint8_t* node_in_place(_zrinval* iv, int32_t addr, const _zrindex& d);
// Requires: the index file's whole-file lock (R or W) held.
// Takes the next-node address from the file's length (multi-user mode, under
// the file's whole-file lock: another program may have appended nodes).
int16_t refresh_next_node(_zrinval* iv);

// Requires: the index file's whole-file lock (W) held.
// The nodes an insertion appends when the leaf it goes into is full: the
// leaf's new half, one more for each full ancestor in a row on `path`
// (nearest first, ended by -1) and a new root when the root splits too.
int16_t split_nodes(const IndexRef& ix, const int32_t* path, int32_t* nodes);
// Whether the insertion of the entry (keyed, loc) finds the levels it needs:
// a split that reaches a full root adds a level, and a descent records its
// ancestors on the path stack, which holds kPathEntries - 1 of them. 0, or
// ZR_NOMEM_WORK (a tree too deep) where the leaf and every ancestor are full
// in a tree as deep as that, so that an add refuses before it writes anything.
// Requires: the index file's whole-file lock (W) held.
int16_t level_room(const IndexRef& ix, const void* keyed, int32_t loc);
// The most nodes, root included, that a tree of `keys` keys built by
// insertions alone can take (a rebuild's room test, made before it starts).
int64_t tree_nodes_bound(int64_t keys, uint16_t order);

// Whether a node read from a file can be walked: a known type and a count the
// node's slots can hold.
bool node_plausible(const uint8_t* node, const _zrindex& d);
// Whether the node at `addr` lies, in part or whole, past the end of the index
// file (this process's gathered nodes included): one the tree names that was
// never written.
bool node_past_end(_zrinval* iv, int32_t addr, const _zrindex& d);

} // namespace zr

namespace zr {
// How a search key is compared with the entries of a node, and the character
// each mode stands for where a fixed-name routine takes it (`parse` of
// _ZRKEYSH and _ZRKSND):
enum class Search : char {
    // 'c': the key segments taken from a record, each at its offset; the
    // locations are not compared (the first entry of the key is found).
    keys = 'c',
    // 'd': the same, then the record location given: the one place of the
    // entry of the record at that location.
    keys_location = 'd',
    // 's': a key image, the segments packed one after another; the locations
    // are not compared.
    image = 's',
    // 'k': a whole key image, compared with the location it carries.
    image_location = 'k',
    // 'p': a key image of the leading segments (PartialKey), compared as
    // `image`; a descent tells which side of the partial key its position lies.
    partial = 'p',
};

// The path stack of a descent: the ancestors of the node reached, nearest
// first, ended by kNoNode (kPathEntries addresses, as the client's dumlist).
// A push moves every address one down, and the farthest falls off.
inline void path_push(int32_t* path, int32_t addr) {
    for (int i = kPathEntries - 1; i > 0; --i) path[i] = path[i - 1];
    path[0] = addr;
}
inline int32_t path_pop(int32_t* path) {
    const int32_t addr = path[0];
    for (int i = 0; i < kPathEntries - 1; ++i) path[i] = path[i + 1];
    return addr;
}
inline int32_t path_at(const int32_t* path, int level) {
    return level >= 0 && level < kPathEntries ? path[level] : kNoNode;
}

// Where a search key falls among the `count` entries of a node (`node` its
// first byte): `cmp` 0 at the first entry equal to it, -1 at the first
// greater, 1 behind the last (`position` == count; -1 and 0 for no entries).
struct NodePlace {
    int16_t cmp;
    int16_t position;
};
NodePlace place_in_node(const IndexRef& ix, const uint8_t* node, int16_t count, const void* key, int32_t location,
                        Search mode);

// What a descent from the root found.
struct Descent {
    // 0: an entry equal to the key at `position`; 1: none, `position` where
    // the key would go (for Search::partial: -1 when `position` holds the first
    // key above the partial key, 1 when it holds the last key below it, the
    // leaf having none above); a failure below -1.
    int16_t status = 0;
    int32_t leaf = kNoNode; // the leaf it ended in; kNoNode: a child field -1 ended it (a damaged tree)
    int16_t position = 0;
    int16_t count = 0;      // the entries of the leaf
    int32_t path[kPathEntries]; // the leaf's ancestors (path_push)
};

// Descends from the root of an index to the leaf where `key` belongs, compared
// in `mode` (`location` for the modes with a location). Nodes on the way are
// compared where they lie (the root's copy, the file's map); the leaf is left
// in the index's cursor node (an index without a cursor borrows the client's
// dumnode for it).
Descent descend(const IndexRef& ix, const void* key, int32_t location, Search mode);
// The same descent leaving the index's cursor as it was: the leaf is left in
// the client's dumnode.
Descent descend_scratch(const IndexRef& ix, const void* key, int32_t location, Search mode);
// The one place where a descent's answer goes to the tables the fixed-name
// routines share: keep_path puts its path on the client's path stack
// (dumlist); place_cursor does that and gives the index's cursor the path too,
// the cursor on entry `pos` of the cursor node (an index without a cursor of
// its own keeps none).
void keep_path(const IndexRef& ix, const Descent& found);
// The same for a walk's path (edge_leaf): its first `n` addresses, the last kNoNode.
void keep_path(const IndexRef& ix, const int32_t* path, int n);
void place_cursor(const IndexRef& ix, const Descent& found, int16_t pos);

// Requires: the index file's whole-file lock (W) held.
// Takes the entry of the record at `loc` out of its leaf (the removal of a
// reused record's old entry); `data` is the old record. 1 when no such entry was found.
int16_t remove_entry(const IndexRef& ix, const void* data, int32_t loc);
} // namespace zr

// ---- node buffers and node I/O ----
// Allocates an index-file slot's blocks and buffers in stages 1 to 3, or all (4).
int16_t _ZRALLOC(int16_t k, int16_t l, int16_t ni, const uint16_t* nodesize, const char* ret, int16_t level,
                 int16_t _hh);
// Releases an index-file slot's buffers from stage `error` down and gives the slot back.
int16_t _ZRALOCE(int16_t k, int16_t l, int16_t error, int16_t ni, int16_t _hh);
// Releases everything of an index-file slot (_ZRALOCE from stage 4).
int16_t _ZRFREE(int16_t k, int16_t l, int16_t _hh);
// Grows the client's work nodes to hold a node of `nodesize` bytes.
int16_t _ZRCHKWK(uint16_t nodesize, int16_t _hh);
// Reads the node at `retl` into `node`, refusing one that cannot be walked.
int16_t _ZRREADN(int16_t k, int16_t l, int16_t nl, int32_t retl, uint8_t* node, int16_t _hh);
// Requires: the index file's whole-file lock (W) held.
// Writes a node at `ll`. `from`: the node's bytes below it equal the file's
// already (single-user mode then writes only the rest; the file ends the same).
int16_t _ZRWRTND(int16_t k, int16_t l, int16_t n, const uint8_t* node, int32_t ll, int16_t _hh, uint32_t from = 0);
// Makes a buffer an empty node of type `flag`, its tail left as it is.
int16_t _ZRINITN(int16_t k, int16_t l, int16_t nl, char flag, uint8_t* node, int16_t _hh);
// Resets `n` slots of `u` bytes to the empty pattern.
int16_t _ZREX10(uint8_t* p, uint32_t u, int32_t n);
// Stores a node's entry count.
int16_t _ZREX8(int16_t k, int16_t l, int16_t nl, uint8_t* ptr, int16_t numkey, int16_t _hh);

// ---- index file lifecycle ----
// Normalises a cursor flag to 'y' or 'n'; anything else is refused.
int16_t _ZRINDRT(char* ret);
// Reserves the lowest free index-file slot of a data file.
int16_t _ZRINDST(int16_t k, int16_t _hh);
// Discards a half-made index file: closes and removes it, releases the slot.
int16_t _ZREX2(int16_t k, int16_t l, const char* s, int16_t _hh);
// Reads the descriptor table into the indexes' descriptors.
int16_t _ZRRDIH(int16_t k, int16_t l, int16_t _hh);
// Requires: the index file's whole-file lock (W) held.
// Writes the descriptor table from the indexes' descriptors.
int16_t _ZRUPIH(int16_t k, int16_t l, int16_t _hh);

// ---- key comparison and descent ----
// Finds a search key's place among a node's `*pi` entries (`p`: slot 0's key
// image): the first equal (0), the first greater (-1) or none greater (1), at
// `*pos`; `parse` a mode's character (Search). Over place_in_node.
int16_t _ZRKSND(int16_t k, int16_t l, int16_t nl, const uint8_t* p, const void* data, int32_t addr,
                const int16_t* pi, int16_t* pos, char parse, int16_t _hh);
// Requires: the index file's whole-file lock (R or W) held.
// Descends from the root to the leaf a search key belongs in, the ancestors on
// the path stack, the leaf left in the cursor node: descend, its answer in
// *retl, *pos, *pi and the status, its path kept (keep_path).
int16_t _ZRKEYSH(int16_t k, int16_t l, int16_t nl, const void* data, int32_t addr, int32_t* retl, int16_t* pos,
                 int16_t* pi, char parse, int16_t _hh);
// Pushes a node address on the path stack (level -1) or stores it at a level.
int16_t _ZREX4(const int32_t* retl, int16_t level, int16_t _hh);
// Pops a node address from the path stack (level -1) or fetches the one at a level.
int16_t _ZREX9(int32_t* prenode, int16_t level, int16_t _hh);

// ---- insertion ----
// Requires: the index file's whole-file lock (W) held.
// Inserts a record's entry into one index, splitting nodes as needed; the
// index's cursor is left on the new entry.
int16_t _ZRADDI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t loc, int16_t _hh);
namespace zr {
// Requires: the index file's whole-file lock (W) held.
// Inserts a record's entry (the record `data` at `loc`) into one index: the
// descent in Search::keys_location, its path kept (keep_path), then insert_found.
int16_t insert_entry(const IndexRef& ix, const void* data, int32_t loc);
// The insertion once its descent has ended: `found` as the descent
// for the entry (data, loc) in Search::keys_location gives it, its leaf in the
// index's cursor node. The index's cursor is left on the new entry, with the
// path that really leads to it, and so is the client's path stack.
int16_t insert_found(const IndexRef& ix, const void* data, int32_t loc, Descent found);
} // namespace zr
// Inserts a record's entry at `pos` of a leaf buffer holding `pi` entries and
// writes the leaf at `retl`. `on_disk`: `node` holds that node as the file has it.
int16_t _ZRKEYND(int16_t k, int16_t l, int16_t nl, uint8_t* node, int16_t pos, int16_t pi, int32_t retl,
                 const void* data, int32_t loc, int16_t _hh, bool on_disk = false);
// Inserts a separator as entry `pos` of a branch image, `*address` the child
// behind it; the count is left as it is.
int16_t _ZREX11(int16_t k, int16_t l, int16_t nl, int16_t pos, uint32_t m, uint8_t* node, const uint8_t* savekey,
                const int32_t* address, int16_t _hh);
