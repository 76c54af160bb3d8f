// Index files: creation and opening, the bytes of headers and nodes, key order,
// insertion with leaf and branch splits, the index cursor after an insertion,
// trees checked against a model, damaged trees, closing and filling.
#include "support/btree_check.h"
#include "support/fixture.h"
#include "support/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "index/index.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using namespace zrtest;

using namespace zrtest::layout;
constexpr int32_t kNodes = kFirstNode;    // first node of an index file

using zrtest::read_file;
// Overwrites bytes of a file in place, the length unchanged.
void patch(const std::string& path, int64_t off, const std::vector<uint8_t>& bytes) {
    zrtest::write_range(path, off, bytes);
}
void patch32(const std::string& path, int64_t off, int32_t v) {
    patch(path, off, le32_bytes(v));
}
void patch16(const std::string& path, int64_t off, uint16_t v) {
    patch(path, off, le16_bytes(v));
}

// Reads the header from the file on disk, not from the library's memory, so a test sees what a
// later open would find. An index number the file does not have gives a blank descriptor. The
// header check is non-fatal because gtest's fatal assertions cannot be used in a function that
// returns a value.
IndexDesc desc_of(const std::string& path, int nl) {
    IndexFileHeader h;
    std::string err;
    EXPECT_TRUE(read_index_header(read_file(path), &h, &err)) << err;
    return nl < h.count ? h.indexes[nl] : IndexDesc{};
}

// The cursor of index nl stands on the entry of `record` at `loc`, with a path
// that really leads from the root to the leaf holding it: the saved path lists
// the ancestors nearest first, ended by -1; followed from the root, each is a
// branch with the next one as a child, and the parent has the leaf as a child.
// Without a path buffer the leaf is found by a descent made here.
::testing::AssertionResult cursor_on(int16_t h, int16_t k, int16_t l, int16_t nl, const std::string& path,
                                     int32_t loc, const uint8_t* record) {
    // x is the library's live state for this index: the saved path, the cursor node and the
    // position in it. Everything below compares that memory with bytes read afresh from the file.
    const _zrindat* x = __zr[h][k]._inval[l]->_id[nl];
    const _zrindex& mem = x->_ind;
    // A short read becomes an empty vector, so callers have one test for "node not there" and
    // never look into a partly filled node.
    auto read_at = [&](int64_t off, size_t n) {
        std::vector<uint8_t> b = read_range(path, off, n);
        if (b.size() != n) b.clear();
        return b;
    };
    IndexFileHeader head;
    std::string err;
    if (!read_index_header(read_at(0, kNodes), &head, &err)) return ::testing::AssertionFailure() << err;
    // The root address is taken from the table on disk and must agree with memory at once after an
    // insertion. A split that moved the root without rewriting the table would be caught here
    // rather than at the next open.
    const IndexDesc& d = head.indexes.at(nl);
    if (d.locroot != mem.locroot)
        return ::testing::AssertionFailure() << "root on disk " << d.locroot << ", in memory " << mem.locroot;
    // The root has its own copy in memory, apart from the cursor node. A write that updated only
    // the file or only the copy shows up as a difference here.
    const std::vector<uint8_t> root = read_at(d.locroot, d.nodesize);
    if (root.empty() || std::memcmp(root.data(), x->root, d.nodesize) != 0)
        return ::testing::AssertionFailure() << "the in-memory root differs from the root on disk";
    const uint8_t* cur = x->curnode;
    if (!cur) return ::testing::AssertionFailure() << "no cursor node";
    // The expected entry is built from the caller's record bytes and location, independently of
    // the node, so it can later be compared with what the cursor really stands on.
    const IndexEntry want = entry_of(d, record, loc);

    // Walks the children of a branch and returns the first address that satisfies the predicate,
    // or -1. A branch with n entries has n + 1 children, hence the <= in the loop. A leaf gives
    // -1, because its child fields hold record locations and not node addresses.
    auto child_with = [&](const std::vector<uint8_t>& node, auto match) -> int32_t {
        NodeBytes n{&d, node.data()};
        if (n.type() != 'b') return -1;
        for (int i = 0; i <= n.count(); ++i) {
            int32_t c = n.child(i);
            if (c != -1 && match(c)) return c;
        }
        return -1;
    };
    // The saved path stops at the leaf's parent, so the leaf's own address is not in it. The leaf
    // is recognised by content instead: the child whose bytes equal the cursor node.
    auto is_leaf_of_cursor = [&](int32_t c) {
        std::vector<uint8_t> b = read_at(c, d.nodesize);
        return !b.empty() && std::memcmp(b.data(), cur, d.nodesize) == 0;
    };

    int32_t leaf = -1;
    if (x->nodelist) {
        std::vector<int32_t> anc;
        int i = 0;
        // Collects the ancestors up to the -1 that ends them. If the loop runs through the whole
        // buffer, no end was stored, and the entries are printed instead of being followed.
        for (; i < zr::kPathEntries && x->nodelist[i] != -1; ++i) anc.push_back(x->nodelist[i]);
        if (i == zr::kPathEntries) {
            auto f = ::testing::AssertionFailure() << "the saved path has no end:";
            for (int j = 0; j < zr::kPathEntries; ++j) f << " " << x->nodelist[j];
            return f;
        }
        // An empty path means the tree is a single node, so the root itself must be the leaf.
        if (anc.empty()) {
            leaf = d.locroot;
        } else {
            if (anc.back() != d.locroot)
                return ::testing::AssertionFailure() << "the saved path ends at " << anc.back() << ", not the root";
            // Goes from the root downwards, which is from the back of the list to its front. With
            // the path 1317, 1368, -1 the loop checks that 1368 has 1317 as a child; the step from
            // 1317 to the leaf is left to the content search below.
            for (size_t j = anc.size() - 1; j > 0; --j) {
                const int32_t next = anc[j - 1];
                if (child_with(read_at(anc[j], d.nodesize), [&](int32_t c) { return c == next; }) != next)
                    return ::testing::AssertionFailure() << "path node " << anc[j] << " has no child " << next;
            }
            leaf = child_with(read_at(anc.front(), d.nodesize), is_leaf_of_cursor);
            if (leaf == -1)
                return ::testing::AssertionFailure() << "no child of " << anc.front() << " holds the cursor node";
        }
    } else {
        // A descent by the key rules, for an index that keeps no path.
        int32_t at = d.locroot;
        // The depth limit ends the descent even when the tree has a cycle; leaf then stays -1.
        for (int depth = 0; depth < 60; ++depth) {
            std::vector<uint8_t> b = read_at(at, d.nodesize);
            if (b.empty()) return ::testing::AssertionFailure() << "node " << at << " cannot be read";
            NodeBytes n{&d, b.data()};
            if (n.type() == 'l') {
                leaf = at;
                break;
            }
            // Stops at the first separator that is not below the wanted entry. A separator equals
            // the greatest entry of its left child, so an equal entry belongs to the left. Passing
            // every separator leaves i at count(), the rightmost child.
            int i = 0;
            while (i < n.count() && compare_entries(d, want, n.entry(i), 3) > 0) ++i;
            at = n.child(i);
        }
    }
    // Needed for all three ways of finding the leaf. When the root is the leaf, or when the
    // descent was made here, nothing has compared the node with the cursor yet.
    std::vector<uint8_t> lb = read_at(leaf, d.nodesize);
    if (lb.empty() || std::memcmp(lb.data(), cur, d.nodesize) != 0)
        return ::testing::AssertionFailure() << "the cursor node is not the leaf at " << leaf << " on disk";
    NodeBytes n{&d, lb.data()};
    if (n.type() != 'l') return ::testing::AssertionFailure() << "the cursor node is no leaf";
    // After an insertion the cursor must stand on a real entry, so a position equal to the count,
    // one past the last entry, is refused too.
    if (x->curpos < 0 || x->curpos >= n.count())
        return ::testing::AssertionFailure() << "curpos " << x->curpos << " of " << n.count();
    // A leaf slot holds the location twice, in its child field and behind the key. Comparing both
    // catches an insertion that shifted one and not the other.
    if (!(n.entry(x->curpos) == want) || n.child(x->curpos) != loc)
        return ::testing::AssertionFailure() << "entry " << x->curpos << " is not the new record's (loc "
                                             << n.key_loc(x->curpos) << ", want " << loc << ")";
    return ::testing::AssertionSuccess();
}

// Common ground for the index tests: one client handle, one data file and short ways to the
// library's slot tables. A test calls make_data first, since the record size it stores is used by
// add and rec32.
class IndexTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        h_ = ZRINIT();
        ASSERT_GE(h_, 0);
    }
    // A size of -1 makes a variable-length data file. The slot must be 0, which holds as long as a
    // test opens one data file at a time; later index calls use k_ as the data file number.
    void make_data(int32_t size, const char* name = "d") {
        k_ = ZRCRDATA(name, size, 0, nullptr, h_);
        ASSERT_EQ(k_, 0);
        size_ = size;
    }
    // Looks the slot up anew on each call, so a test sees the state after a close and reopen and
    // holds no stale reference.
    _fileman& slot() { return __zr[h_][k_]; }
    _zrinval* ifile(int16_t l) { return __zr[h_][k_]._inval[l]; }
    // Checks the pointers and the counter separately. A failed open that freed its slot but left
    // numindex raised, or the reverse, fails the test.
    bool no_index_slots() {
        for (int l = 0; l < zr::kIndexSlots; ++l)
            if (slot()._inval[l]) return false;
        return slot().numindex == 0;
    }
    // Adds a record and returns its location.
    int32_t add(const std::vector<uint8_t>& rec) {
        // The record goes into the data file and into every index open over it in the same call.
        // datapos then holds the place of the new record, which is the location the index entries
        // carry.
        EXPECT_EQ(ZRADD(k_, rec.data(), size_, 'y', h_), 0);
        return slot().datapos;
    }
    // A record with a 32-bit key at offset 0 (the rest zero).
    std::vector<uint8_t> rec32(int32_t key) {
        // Needs a record size of at least 4, so it is of no use over a variable-length file, where
        // size_ is -1.
        std::vector<uint8_t> r(static_cast<size_t>(size_), 0);
        put_le32(r.data(), key);
        return r;
    }

    int16_t h_ = -1;
    int16_t k_ = -1;
    int32_t size_ = 0;
};

// ---------------------------------------------------------------- file layout

struct LayoutCase {
    const char* name;
    uint16_t order_given;
    std::vector<Seg> segs;
    uint16_t order;               // stored
    uint16_t nodesize;
    std::vector<uint16_t> sizes;  // segment sizes after creation
    uint32_t slots_end;           // bytes the slots take
};

class LayoutTest : public IndexTest, public ::testing::WithParamInterface<LayoutCase> {};

// Compares every part of a new index file with hand-computed bytes, then adds one record and
// compares again. The second half also shows what must not change: the file length and all slots
// but the first.
TEST_P(LayoutTest, NewFileAndFirstEntryAreByteExact) {
    const LayoutCase& c = GetParam();
    // 5000 bytes is just enough for the case of twenty strings of 250 bytes, whose last segment
    // starts at 4750.
    make_data(5000);
    _zrcrind def = index_of(c.segs, c.order_given);
    ASSERT_EQ(ZRCRIND(k_, "i", 1, &def, h_), 0);
    // The caller's record receives the stored order and the fixed sizes.
    EXPECT_EQ(+def.order, c.order);
    uint32_t S = 0;
    for (size_t j = 0; j < c.sizes.size(); ++j) {
        EXPECT_EQ(+def.key.keysize[j], c.sizes[j]) << "segment " << j;
        S += c.sizes[j];
    }
    // For a string of 20 the slot is 28 bytes, and 146 slots take 4088. The assertion guards the
    // table of cases itself before its numbers are used on the file.
    const uint32_t m = S + 8;
    ASSERT_EQ(c.order * m, c.slots_end);

    std::vector<uint8_t> f = read_file("i");
    // The length shows that creation writes one root per index directly after the table, with
    // nothing in between or behind.
    ASSERT_EQ(f.size(), size_t{kNodes} + c.nodesize);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6), (std::vector<uint8_t>{0x20, 'Q', 'N', 'I', 1, 0}));
    const uint8_t* dsc = &f[6];
    EXPECT_EQ(get_le16(dsc + 0), c.order);
    EXPECT_EQ(get_le16(dsc + 2), c.nodesize);
    EXPECT_EQ(get_le32(dsc + 4), kNodes);
    EXPECT_EQ(get_le16(dsc + 8), c.segs.size());
    // This field counts the key and the record location behind it, but not the child in front. For
    // two segments of 2 and 4 bytes it is 10, while the slot is 14.
    EXPECT_EQ(get_le16(dsc + 10), S + 4);
    for (size_t j = 0; j < c.segs.size(); ++j) {
        const uint8_t* s = dsc + 12 + 6 * j;
        EXPECT_EQ(s[0], static_cast<uint8_t>(c.segs[j].type)) << "segment " << j;
        EXPECT_EQ(get_le16(s + 2), c.sizes[j]) << "segment " << j;
        EXPECT_EQ(get_le16(s + 4), c.segs[j].offset) << "segment " << j;
    }
    // The empty root: every slot child -1 and key zero; count 0; type "l".
    const uint8_t* root = &f[kNodes];
    std::vector<uint8_t> empty_slot(m, 0);
    std::memset(empty_slot.data(), 0xFF, 4);
    for (uint32_t i = 0; i < c.order; ++i)
        ASSERT_EQ(std::memcmp(root + i * m, empty_slot.data(), m), 0) << "slot " << i;
    // The last three bytes of a node are its 16-bit count and its type byte. They are found from
    // the end of the node, because unused bytes may lie between the last slot and the count.
    EXPECT_EQ(get_le16(root + c.nodesize - 3), 0);
    EXPECT_EQ(root[c.nodesize - 1], 'l');
    const _zrindat* x = ifile(0)->_id[0];
    EXPECT_EQ(std::memcmp(x->root, root, c.nodesize), 0);

    // The first entry: count 1, slot 0 = location, segments, location.
    std::vector<uint8_t> rec(5000);
    // Neighbouring bytes differ, so a segment copied from a wrong offset or with a wrong length
    // gives different bytes.
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 7 + 1);
    const int32_t loc = add(rec);
    std::vector<uint8_t> after = read_file("i");
    ASSERT_EQ(after.size(), f.size());
    std::vector<uint8_t> slot0(4);
    put_le32(slot0.data(), loc);
    // Segments are packed in the order of the definition with no padding, whatever their offsets
    // in the record. They are copied as raw bytes, without any conversion.
    for (size_t j = 0; j < c.segs.size(); ++j)
        slot0.insert(slot0.end(), rec.begin() + c.segs[j].offset, rec.begin() + c.segs[j].offset + c.sizes[j]);
    slot0.resize(slot0.size() + 4);
    put_le32(&slot0[slot0.size() - 4], loc);
    // Slot 0 is compared as a whole, so the child, the key and the trailing location are checked
    // in one step.
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + kNodes, after.begin() + kNodes + m), slot0);
    for (uint32_t i = 1; i < c.order; ++i)
        ASSERT_EQ(std::memcmp(&after[kNodes + i * m], empty_slot.data(), m), 0) << "slot " << i;
    EXPECT_EQ(get_le16(&after[kNodes + c.nodesize - 3]), 1);
    EXPECT_EQ(after[kNodes + c.nodesize - 1], 'l');
    EXPECT_EQ(x->curpos, 0);
    EXPECT_EQ(std::memcmp(x->root, &after[kNodes], c.nodesize), 0);
    EXPECT_TRUE(cursor_on(h_, k_, 0, 0, "i", loc, rec.data()));
}

// Twenty segments is the most an index may have and 250 the longest string, so this gives the
// longest key, 5000 bytes.
std::vector<Seg> twenty_strings() {
    std::vector<Seg> s;
    for (uint16_t j = 0; j < 20; ++j) s.push_back({'s', 250, static_cast<uint16_t>(j * 250)});
    return s;
}

// In all rows the node size is order * (S + 4 * segments + 4) + 3. For segments of 2 and 4 bytes
// at order 6 that is 6 * 18 + 3 = 111, while the slots need only 84. With one segment both agree,
// so no gap is left. A given order is stored doubled: 3 becomes 6 and 2729 becomes 5458. The
// defaults shown are even and keep the node below 4096 bytes, except where the minimum of 4 slots
// applies.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LayoutTest,
    ::testing::Values(
        LayoutCase{"string20_default", 0, {{'s', 20, 3}}, 146, 4091, {20}, 4088},
        LayoutCase{"char_default", 0, {{'c', 0, 9}}, 454, 4089, {1}, 4086},
        LayoutCase{"short_keysize7_default", 0, {{'i', 7, 0}}, 408, 4083, {2}, 4080},
        // Two segments, S = 6: slots 0..83, 84..107 not interpreted, count at 108, type at 110.
        LayoutCase{"two_segments_order3", 3, {{'i', 0, 0}, {'l', 0, 2}}, 6, 111, {2, 4}, 84},
        LayoutCase{"default_raised_to_4", 0, twenty_strings(), 4, 20339, std::vector<uint16_t>(20, 250), 20032},
        LayoutCase{"largest_node", 2729, {{'l', 0, 0}}, 5458, 65499, {4}, 65496},
        LayoutCase{"all_fixed_types", 2, {{'c', 0, 0}, {'h', 0, 1}, {'U', 0, 3}, {'H', 0, 5}, {'L', 0, 7},
                                          {'f', 0, 11}, {'d', 0, 15}},
                   4, 4 * (23 + 28 + 4) + 3, {1, 2, 2, 2, 4, 4, 8}, 4 * 31}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST_F(IndexTest, ThreeIndexesHaveTheirRootsOneAfterTheOther) {
    make_data(64);
    // The middle index has order 3 and two segments, hence 111 bytes. The last has a key of one
    // byte and order 2, stored as 4, hence 4 * 9 + 3 = 39.
    _zrcrind defs[3] = {index_of({{'s', 20, 0}}, 0), index_of({{'i', 0, 20}, {'l', 0, 22}}, 3, 'n'),
                        index_of({{'c', 0, 30}}, 2)};
    ASSERT_EQ(ZRCRIND(k_, "i", 3, defs, h_), 0);
    const uint16_t n[3] = {4091, 111, 39};
    // Each root starts where the one before it ends, so a wrong size in one descriptor would shift
    // all roots after it.
    const int32_t roots[3] = {kNodes, kNodes + 4091, kNodes + 4091 + 111};
    std::vector<uint8_t> f = read_file("i");
    ASSERT_EQ(f.size(), size_t{kNodes} + 4091 + 111 + 39);
    EXPECT_EQ(get_le16(&f[4]), 3);
    for (int j = 0; j < 3; ++j) {
        const uint8_t* dsc = &f[desc_at(j)];
        EXPECT_EQ(get_le16(dsc + 2), n[j]);
        EXPECT_EQ(get_le32(dsc + 4), roots[j]);
        EXPECT_EQ(f[roots[j] + n[j] - 1], 'l');
        EXPECT_EQ(get_le16(&f[roots[j] + n[j] - 3]), 0);
        EXPECT_EQ(get_le32(&f[roots[j]]), -1);
    }
    // nextnode is the address the next new node will get, shared by all indexes of the file. After
    // creation it is the end of the last root.
    EXPECT_EQ(ifile(0)->nextnode, kNodes + 4091 + 111 + 39);
    std::string err;
    auto reports = check_index_file("i", {}, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(reports.size(), 3u);
}

// ------------------------------------------------------------ creation errors

struct CreateErrorCase {
    const char* name;
    bool variable;                   // over a variable-length data file, else fixed length 40
    uint16_t ni;
    std::vector<_zrcrind> defs;
    int16_t status;
};

class CreateErrorTest : public IndexTest, public ::testing::WithParamInterface<CreateErrorCase> {};

TEST_P(CreateErrorTest, RefusedWithStatusAndNothingLeft) {
    // A copy, because creation writes the stored order and sizes back into the records it is
    // given.
    CreateErrorCase c = GetParam();
    make_data(c.variable ? -1 : 40);
    std::vector<_zrcrind> defs = c.defs;
    const int16_t s = ZRCRIND(k_, "i", c.ni, defs.empty() ? nullptr : defs.data(), h_);
    if (c.status < 0) {
        // A refusal must leave neither a file nor a taken slot. Otherwise a second try with
        // corrected records would meet its own remains.
        EXPECT_EQ(s, c.status);
        EXPECT_FALSE(exists("i"));
        EXPECT_TRUE(no_index_slots());
    } else {
        EXPECT_EQ(s, 0);
        std::string err;
        check_index_file("i", {}, &err);
        EXPECT_EQ(err, "");
    }
}

// Makes n equal definitions, for the cases where only the number of indexes matters.
std::vector<_zrcrind> copies(uint16_t n, const _zrcrind& d) { return std::vector<_zrcrind>(n, d); }

const _zrcrind kLong = index_of({{'l', 0, 0}}, 3);

// The limits come in pairs. In a fixed record of 40 bytes, a 4-byte segment fits at offset 36 and
// not at 37, and a string of 10 does not fit at 31. An order of 2730 for a 4-byte key is stored as
// 5460 and needs 5460 * 12 + 3 = 65523 bytes, which is too many, while 2729 gives the accepted
// 65499. Cases that need long segments or far offsets use a variable-length file, where no fixed
// record end gets in the way.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateErrorTest,
    ::testing::Values(
        CreateErrorCase{"nine_indexes", false, 9, copies(9, kLong), ZR_TOO_MANY_INDEXES},
        CreateErrorCase{"no_index", false, 0, copies(1, kLong), ZR_TOO_MANY_INDEXES},
        CreateErrorCase{"eight_indexes", false, 8, copies(8, kLong), 0},
        CreateErrorCase{"order_1", false, 1, {index_of({{'l', 0, 0}}, 1)}, ZR_BAD_ORDER},
        CreateErrorCase{"order_32001", false, 1, {index_of({{'l', 0, 0}}, 32001)}, ZR_BAD_ORDER},
        CreateErrorCase{"order_32000_node_too_large", false, 1, {index_of({{'c', 0, 0}}, 32000)},
                        ZR_NODE_TOO_LARGE},
        CreateErrorCase{"node_65523", false, 1, {index_of({{'l', 0, 0}}, 2730)}, ZR_NODE_TOO_LARGE},
        CreateErrorCase{"order_2", false, 1, {index_of({{'l', 0, 0}}, 2)}, 0},
        CreateErrorCase{"string_0", false, 1, {index_of({{'s', 0, 0}}, 0)}, ZR_BAD_STRING_SIZE},
        CreateErrorCase{"string_251", true, 1, {index_of({{'s', 251, 0}}, 0)}, ZR_BAD_STRING_SIZE},
        CreateErrorCase{"string_250", true, 1, {index_of({{'s', 250, 0}}, 0)}, 0},
        CreateErrorCase{"string_1", false, 1, {index_of({{'s', 1, 39}}, 0)}, 0},
        CreateErrorCase{"type_x", false, 1, {index_of({{'l', 0, 0}, {'x', 2, 4}}, 0)}, ZR_BAD_KEY_TYPE},
        CreateErrorCase{"type_zero", false, 1, {index_of({{'\0', 2, 4}}, 0)}, ZR_BAD_KEY_TYPE},
        CreateErrorCase{"type_upper_C", false, 1, {index_of({{'C', 2, 4}}, 0)}, ZR_BAD_KEY_TYPE},
        CreateErrorCase{"no_segment", false, 1, {index_of({}, 0)}, ZR_BAD_SEGMENT_COUNT},
        CreateErrorCase{"twenty_one_segments", true, 1,
                        {[] {
                            // The count is set by hand afterwards, and only the first 20 types are
                            // filled in. The refusal must therefore come from the count alone.
                            _zrcrind d = index_of({{'c', 0, 0}}, 0);
                            d.key.numkey = 21;
                            for (int j = 0; j < 20; ++j) d.key.keytype[j] = 'c';
                            return d;
                        }()},
                        ZR_BAD_SEGMENT_COUNT},
        CreateErrorCase{"twenty_segments", true, 1,
                        {[] {
                            _zrcrind d = index_of({{'c', 0, 0}}, 0);
                            d.key.numkey = 20;
                            for (int j = 0; j < 20; ++j) d.key.keytype[j] = 'c';
                            return d;
                        }()},
                        0},
        CreateErrorCase{"offset_65501", true, 1, {index_of({{'c', 0, 65501}}, 0)}, ZR_BAD_SEGMENT_OFFSET},
        CreateErrorCase{"offset_65500", true, 1, {index_of({{'c', 0, 65500}}, 0)}, 0},
        CreateErrorCase{"segment_past_fixed_record", false, 1, {index_of({{'l', 0, 37}}, 0)},
                        ZR_BAD_SEGMENT_OFFSET},
        CreateErrorCase{"string_past_fixed_record", false, 1, {index_of({{'s', 10, 31}}, 0)},
                        ZR_BAD_SEGMENT_OFFSET},
        CreateErrorCase{"segment_ends_the_record", false, 1, {index_of({{'l', 0, 36}}, 0)}, 0},
        CreateErrorCase{"flag_x", false, 1, {index_of({{'l', 0, 0}}, 0, 'x')}, ZR_BAD_CURSOR_FLAG},
        CreateErrorCase{"flags_upper_case", false, 2,
                        {index_of({{'l', 0, 0}}, 0, 'Y'), index_of({{'l', 0, 0}}, 0, 'N')}, 0},
        CreateErrorCase{"second_index_bad", false, 2, {kLong, index_of({{'l', 0, 0}}, 0, 'q')},
                        ZR_BAD_CURSOR_FLAG}),
    [](const ::testing::TestParamInfo<CreateErrorCase>& i) { return std::string(i.param.name); });

TEST_F(IndexTest, CreateValidatesRecordsInOrderAndUpdatesThem) {
    make_data(40);
    // More than 8: refused before any record is looked at.
    std::vector<_zrcrind> nine = copies(9, kLong);
    ASSERT_EQ(ZRCRIND(k_, "i", 9, nine.data(), h_), ZR_TOO_MANY_INDEXES);
    for (const _zrcrind& d : nine) EXPECT_EQ(+d.order, 3);

    // A failure keeps what was updated before it: record 0 whole, record 1 up to its failing step.
    _zrcrind defs[3] = {index_of({{'i', 9, 0}}, 3), index_of({{'c', 4, 0}, {'q', 0, 1}}, 5), kLong};
    ASSERT_EQ(ZRCRIND(k_, "i", 3, defs, h_), ZR_BAD_KEY_TYPE);
    EXPECT_EQ(+defs[0].order, 6);
    EXPECT_EQ(+defs[0].key.keysize[0], 2);
    EXPECT_EQ(+defs[1].order, 10);
    EXPECT_EQ(+defs[1].key.keysize[0], 1);
    EXPECT_EQ(+defs[2].order, 3);
    EXPECT_FALSE(exists("i"));

    // The caller's flag is not changed; only the open normalises flags in place.
    _zrcrind upper = index_of({{'l', 0, 0}}, 2, 'Y');
    ASSERT_EQ(ZRCRIND(k_, "i", 1, &upper, h_), 0);
    EXPECT_EQ(char{upper.ret}, 'Y');
    // The capital letter is understood as a request for a cursor even though it is left as it was:
    // the path buffer exists.
    EXPECT_NE(ifile(0)->_id[0]->nodelist, nullptr);
}

// Each try doubles the order in the caller's array, even when the file turns out to exist: 3, 6,
// 12, then 24 for the one that succeeds. A caller who tries again must set the order anew.
TEST_F(IndexTest, ExistingFileIsRefusedAndTheOrderDoublesAgain) {
    make_data(40);
    write_file("i", {1, 2, 3});
    _zrcrind def = index_of({{'l', 0, 0}}, 3);
    EXPECT_EQ(ZRCRIND(k_, "i", 1, &def, h_), ZR_INDEX_EXISTS);
    EXPECT_EQ(+def.order, 6);
    EXPECT_EQ(read_file("i"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(no_index_slots());
    // The same array again: 6 is validated and stored as 12.
    EXPECT_EQ(ZRCRIND(k_, "i", 1, &def, h_), ZR_INDEX_EXISTS);
    EXPECT_EQ(+def.order, 12);
    std::remove("i");
    ASSERT_EQ(ZRCRIND(k_, "i", 1, &def, h_), 0);
    EXPECT_EQ(+def.order, 24);
    EXPECT_EQ(desc_of("i", 0).order, 24);
}

TEST_F(IndexTest, SixthIndexFileOverOneDataFileIsRefused) {
    make_data(40);
    for (int l = 0; l < 5; ++l) {
        _zrcrind def = index_of({{'l', 0, 0}}, 0);
        const char name[3] = {'i', static_cast<char>('0' + l), 0};
        // The return value is the index file's slot number, so the five files take slots 0 to 4 in
        // turn.
        ASSERT_EQ(ZRCRIND(k_, name, 1, &def, h_), l);
    }
    _zrcrind def = index_of({{'l', 0, 0}}, 0);
    EXPECT_EQ(ZRCRIND(k_, "i5", 1, &def, h_), ZR_TOO_MANY_INDEX_FILES);
    EXPECT_FALSE(exists("i5"));
    EXPECT_EQ(slot().numindex, 5);
    char ret[1] = {'y'};
    // The limit holds for opening as well as for creating, and a refused call must not change the
    // counter.
    EXPECT_EQ(ZROPENI(k_, "i0", ret, h_), ZR_TOO_MANY_INDEX_FILES);
    EXPECT_EQ(slot().numindex, 5);
    // A slot given back is the one taken next.
    ASSERT_EQ(ZRCLOSEI(k_, 2, h_), 0);
    EXPECT_EQ(slot().numindex, 4);
    EXPECT_EQ(ZROPENI(k_, "i2", ret, h_), 2);
    EXPECT_EQ(slot().numindex, 5);
}

// -------------------------------------------------------------------- opening

TEST_F(IndexTest, OpenNormalisesFlagsAndGivesCursorsAsAsked) {
    make_data(40);
    char missing[2] = {'y', 'y'};
    EXPECT_EQ(ZROPENI(k_, "nothing", missing, h_), ZR_NO_INDEX_FILE);
    EXPECT_TRUE(no_index_slots());

    _zrcrind defs[2] = {index_of({{'l', 0, 0}}, 2, 'n'), index_of({{'s', 8, 4}}, 3, 'y')};
    ASSERT_EQ(ZRCRIND(k_, "i", 2, defs, h_), 0);
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    const std::vector<uint8_t> before = read_file("i");
    // The flags are the reverse of those used at creation, which shows that having a cursor is a
    // choice made at each open and is not stored in the file.
    char ret[2] = {'Y', 'N'};
    ASSERT_EQ(ZROPENI(k_, "i", ret, h_), 0);
    EXPECT_EQ(ret[0], 'y');
    EXPECT_EQ(ret[1], 'n');
    EXPECT_NE(ifile(0)->_id[0]->curnode, nullptr);
    EXPECT_NE(ifile(0)->_id[0]->nodelist, nullptr);
    // Without a cursor the index keeps no path buffer; this is the case for which cursor_on makes
    // its own descent.
    EXPECT_EQ(ifile(0)->_id[1]->nodelist, nullptr);
    EXPECT_EQ(ifile(0)->nindex, 2);
    // After an open, nextnode is taken from the file length, so the next split appends behind the
    // last node.
    EXPECT_EQ(ifile(0)->nextnode, static_cast<int32_t>(before.size()));
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    // An open and a close without an insertion must leave every byte as it was.
    EXPECT_EQ(read_file("i"), before);

    char bad[2] = {'y', 'x'};
    EXPECT_EQ(ZROPENI(k_, "i", bad, h_), ZR_BAD_CURSOR_FLAG);
    EXPECT_TRUE(no_index_slots());
}

struct OpenErrorCase {
    const char* name;
    bool open_data_file;  // the data file opened as an index file
    void (*damage)(const std::string& path);
    // A fixed status is demanded only where the table names one. With 0 the test accepts any
    // refusal, as several steps may be the first to notice the damage.
    int16_t status;  // 0: any negative status
};

class OpenErrorTest : public IndexTest, public ::testing::WithParamInterface<OpenErrorCase> {};

// Keeps the first n bytes; a size above the present one would lengthen the file with zeros
// instead.
void truncate_to(const std::string& path, size_t n) {
    std::vector<uint8_t> b = read_file(path);
    b.resize(n);
    zrtest::write_file(path, b);
}

// Every case starts from a valid file with two indexes, keeps an undamaged copy, damages the
// original and tries to open it. Opening the copy afterwards proves that the failed open gave back
// its slot.
TEST_P(OpenErrorTest, RefusedAndTheSlotIsFreeAgain) {
    const OpenErrorCase& c = GetParam();
    make_data(40);
    // Two indexes: nodes of 51 and 4091 bytes.
    _zrcrind defs[2] = {index_of({{'l', 0, 0}}, 2), index_of({{'s', 20, 4}}, 0)};
    ASSERT_EQ(ZRCRIND(k_, "i", 2, defs, h_), 0);
    // The close comes before the damage, so nothing the library holds in memory can be written
    // over the patched bytes.
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    std::filesystem::copy_file("i", "good");
    c.damage("i");
    char ret[2] = {'y', 'n'};
    const int16_t s = ZROPENI(k_, c.open_data_file ? "d" : "i", ret, h_);
    if (c.status) EXPECT_EQ(s, c.status);
    else EXPECT_LT(s, 0);
    EXPECT_TRUE(no_index_slots());
    // The slot can be taken again at once.
    ret[0] = 'y';
    ret[1] = 'y';
    EXPECT_EQ(ZROPENI(k_, "good", ret, h_), 0);
    EXPECT_EQ(slot().numindex, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, OpenErrorTest,
    ::testing::Values(
        // A data file is no index file; the open one itself is this client's
        // alone in single-user mode.
        OpenErrorCase{"data_file",  false,
                      [](const std::string& p) {
                          std::filesystem::copy_file("d", p, std::filesystem::copy_options::overwrite_existing);
                      },
                      ZR_BAD_SIGNATURE},
        OpenErrorCase{"data_file_open", true, [](const std::string&) {}, ZR_OPEN_ELSEWHERE},
        OpenErrorCase{"signature", false, [](const std::string& p) { patch(p, 1, {'Q', 'N', 'D'}); },
                      ZR_BAD_SIGNATURE},
        OpenErrorCase{"version", false, [](const std::string& p) { patch(p, 0, {0x30}); }, 0},
        OpenErrorCase{"count_0", false, [](const std::string& p) { patch16(p, 4, 0); }, ZR_READ_INDEX_COUNT},
        OpenErrorCase{"count_9", false, [](const std::string& p) { patch16(p, 4, 9); }, ZR_READ_INDEX_COUNT},
        OpenErrorCase{"count_65535", false, [](const std::string& p) { patch16(p, 4, 0xFFFF); }, ZR_READ_INDEX_COUNT},
        OpenErrorCase{"truncated_in_stamp", false, [](const std::string& p) { truncate_to(p, 3); }, 0},
        OpenErrorCase{"truncated_in_count", false, [](const std::string& p) { truncate_to(p, 5); }, 0},
        OpenErrorCase{"truncated_in_table", false, [](const std::string& p) { truncate_to(p, 500); }, 0},
        OpenErrorCase{"truncated_in_first_root", false, [](const std::string& p) { truncate_to(p, kNodes + 30); },
                      0},
        OpenErrorCase{"truncated_in_second_root", false,
                      [](const std::string& p) { truncate_to(p, kNodes + 51 + 4000); }, 0},
        OpenErrorCase{"nodesize_0", false, [](const std::string& p) { patch16(p, desc_at(0) + kDescNodesize, 0); }, ZR_READ_INDEX_HEADER},
        OpenErrorCase{"nodesize_65501", false, [](const std::string& p) { patch16(p, desc_at(1) + kDescNodesize, 65501); },
                      ZR_READ_INDEX_HEADER},
        OpenErrorCase{"tkeysize_mismatch", false, [](const std::string& p) { patch16(p, desc_at(1) + kDescTkeysize, 25); },
                      ZR_READ_INDEX_HEADER},
        OpenErrorCase{"segment_count_0", false, [](const std::string& p) { patch16(p, desc_at(0) + kDescNumkeys, 0); },
                      ZR_READ_INDEX_HEADER},
        OpenErrorCase{"root_type_unknown", false, [](const std::string& p) { patch(p, kNodes + 50, {'x'}); }, 0}),
    [](const ::testing::TestParamInfo<OpenErrorCase>& i) { return std::string(i.param.name); });

// Each allocation, read, write and seek of a create or an open made to fail in
// turn: the call returns a status and leaves no slot, no buffer (the leak
// checker sees the rest) and no new file behind.
TEST_F(IndexTest, EveryFailingStepOfCreateAndOpenLeavesNothingBehind) {
    using zr::os::Op;
    make_data(40);
    // Made anew for every try, because a failed create may already have doubled the orders in the
    // array.
    auto defs = [] {
        return std::vector<_zrcrind>{index_of({{'l', 0, 0}}, 2, 'y'), index_of({{'s', 8, 4}}, 0, 'n')};
    };
    for (Op op : {Op::alloc, Op::write, Op::seek, Op::open}) {
        int failures = 0;
        // The nth operation of the kind fails, counting from 1. The loop ends when the call
        // succeeds, which means it needs fewer than nth such operations and each one has had its
        // turn. The limit of 100 stops a call that would go on failing.
        for (uint32_t nth = 1;; ++nth) {
            ASSERT_LT(nth, 100u);
            std::vector<_zrcrind> d = defs();
            zr::os::fault_set(op, nth);
            const int16_t s = ZRCRIND(k_, "i", 2, d.data(), h_);
            // Cleared at once, before anything else runs, so that the checks and the close below
            // are not hit by the fault.
            zr::os::fault_clear();
            // The last, successful try is also checked as a whole file: the failures before it
            // must not have left anything that spoils a later create.
            if (s >= 0) {
                std::string err;
                check_index_file("i", {}, &err);
                EXPECT_EQ(err, "") << "op " << static_cast<int>(op) << " nth " << nth;
                ASSERT_EQ(ZRCLOSEI(k_, s, h_), 0);
                std::remove("i");
                break;
            }
            ++failures;
            EXPECT_FALSE(exists("i")) << "op " << static_cast<int>(op) << " nth " << nth << " status " << s;
            ASSERT_TRUE(no_index_slots()) << "op " << static_cast<int>(op) << " nth " << nth << " status " << s;
        }
        // A count of zero would mean the fault did not reach the call, and the loop would have
        // proved nothing for this operation.
        EXPECT_GT(failures, 0) << "op " << static_cast<int>(op);
    }

    std::vector<_zrcrind> d = defs();
    ASSERT_EQ(ZRCRIND(k_, "i", 2, d.data(), h_), 0);
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    const std::vector<uint8_t> file = read_file("i");
    for (Op op : {Op::alloc, Op::read, Op::seek, Op::open}) {
        int failures = 0;
        for (uint32_t nth = 1;; ++nth) {
            ASSERT_LT(nth, 100u);
            // Fresh flags for each try, since an open changes them in place.
            char ret[2] = {'y', 'y'};
            zr::os::fault_set(op, nth);
            const int16_t s = ZROPENI(k_, "i", ret, h_);
            zr::os::fault_clear();
            if (s >= 0) {
                ASSERT_EQ(ZRCLOSEI(k_, s, h_), 0);
                break;
            }
            ++failures;
            ASSERT_TRUE(no_index_slots()) << "op " << static_cast<int>(op) << " nth " << nth << " status " << s;
        }
        EXPECT_GT(failures, 0) << "op " << static_cast<int>(op);
    }
    // None of the failed opens, nor the closes after the successful ones, may have changed the
    // file.
    EXPECT_EQ(read_file("i"), file);
}

// --------------------------------------------------------------------- splits

// One index of one long key at offset 0, order 2 (stored 4): nodes of 51 bytes,
// slots of 12.
class SplitTest : public IndexTest {
protected:
    // Four slots of 12 bytes, each made of child, key and location at 4 bytes, plus 3 bytes for
    // count and type.
    static constexpr uint16_t kNode = 51;
    static constexpr uint32_t kSlot = 12;
    void SetUp() override {
        IndexTest::SetUp();
        make_data(8);
        _zrcrind def = index_of({{'l', 0, 0}}, 2);
        ASSERT_EQ(ZRCRIND(k_, "i", 1, &def, h_), 0);
        ASSERT_EQ(+def.order, 4);
        // Read once after creation and used for the node layout only. Its root address goes stale
        // at the first split of the root, so tests read that from the file again.
        d_ = desc_of("i", 0);
    }
    int32_t add_key(int32_t key) {
        std::vector<uint8_t> r = rec32(key);
        const int32_t loc = add(r);
        // The cursor is checked after every single insertion, so a failure names the key that
        // broke it.
        EXPECT_TRUE(cursor_on(h_, k_, 0, 0, "i", loc, r.data())) << "key " << key;
        locs_[key] = loc;
        return loc;
    }
    // The keys of a node's entries, and its count and type, from the file.
    std::vector<int32_t> keys_at(const std::vector<uint8_t>& f, int32_t addr) {
        NodeBytes n{&d_, &f.at(addr)};
        std::vector<int32_t> out;
        for (int i = 0; i < n.count(); ++i) {
            out.push_back(get_le32(n.key(i)));
            EXPECT_EQ(n.key_loc(i), locs_[get_le32(n.key(i))]) << "node " << addr << " entry " << i;
        }
        return out;
    }
    IndexDesc d_;
    std::map<int32_t, int32_t> locs_;
};

class LeafSplitTest : public SplitTest, public ::testing::WithParamInterface<std::vector<int32_t>> {};

TEST_P(LeafSplitTest, FifthEntrySplitsTheRootLeafThreeAndTwo) {
    // All five orders must end in the same file layout. They differ in where the fifth entry
    // falls, which decides whether it is placed in the old leaf or in the new one.
    for (int32_t key : GetParam()) add_key(key);
    std::vector<uint8_t> f = read_file("i");
    ASSERT_EQ(f.size(), size_t{kNodes} + 3 * kNode);
    // The new root is the third node; the descriptor on disk already names it.
    const int32_t root = kNodes + 2 * kNode;
    // The old root stays at kNodes and becomes the left leaf, the right leaf is appended next and
    // the new root last. The table must follow at once, or a reader would start at the left leaf
    // and miss 40 and 50.
    EXPECT_EQ(get_le32(&f[desc_at(0) + kDescLocroot]), root);
    NodeBytes r{&d_, &f[root]};
    EXPECT_EQ(r.type(), 'b');
    EXPECT_EQ(r.count(), 1);
    EXPECT_EQ(r.child(0), kNodes);
    EXPECT_EQ(r.child(1), kNodes + kNode);
    // The separator is a copy of the greatest entry on the left, location included. 30 stays in
    // the leaf as well, since each record needs its entry there.
    EXPECT_EQ(get_le32(r.key(0)), 30);
    EXPECT_EQ(r.key_loc(0), locs_[30]);
    EXPECT_EQ(r.child(2), -1);
    EXPECT_EQ(keys_at(f, kNodes), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(keys_at(f, kNodes + kNode), (std::vector<int32_t>{40, 50}));
    EXPECT_EQ(f[kNodes + kNode - 1], 'l');
    EXPECT_EQ(f[kNodes + 2 * kNode - 1], 'l');
    // Vacated slots hold the empty pattern again.
    for (int32_t at : {kNodes + 3 * static_cast<int32_t>(kSlot), kNodes + kNode + 2 * static_cast<int32_t>(kSlot),
                       kNodes + kNode + 3 * static_cast<int32_t>(kSlot)}) {
        EXPECT_EQ(get_le32(&f[at]), -1) << at;
        EXPECT_EQ(std::count(&f[at + 4], &f[at + kSlot], 0), 8) << at;
    }
    TreeReport t = check_index(f, 0);
    EXPECT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.levels, 2);
}

INSTANTIATE_TEST_SUITE_P(Orders, LeafSplitTest,
                         ::testing::Values(std::vector<int32_t>{10, 20, 30, 40, 50},  // new entry right
                                           std::vector<int32_t>{10, 20, 40, 50, 30},  // new entry last of left
                                           std::vector<int32_t>{20, 30, 40, 50, 10},  // first of left
                                           std::vector<int32_t>{10, 20, 30, 50, 40},  // first of right
                                           std::vector<int32_t>{50, 40, 30, 20, 10}));

TEST_F(SplitTest, BranchOfOrderFourSplitsTwoAndOne) {
    // 50, 80 and 110 are each the fifth entry of the rightmost leaf and split it, adding B, C and
    // D. The separators 30, 60 and 90 go up to R1, and the third one makes the branch itself split
    // into R1 and R2 under a new root.
    for (int32_t key = 10; key <= 110; key += 10) add_key(key);
    std::vector<uint8_t> f = read_file("i");
    // Nodes: A 1062, B 1113, R1 1164, C 1215, D 1266, R2 1317, new root 1368.
    ASSERT_EQ(f.size(), size_t{kNodes} + 7 * kNode);
    // Addresses follow the order in which the nodes were made: a branch split appends its right
    // half after the new leaf, and the new root comes behind both.
    const int32_t A = kNodes, B = A + kNode, R1 = B + kNode, C = R1 + kNode, D = C + kNode, R2 = D + kNode,
                  root = R2 + kNode;
    EXPECT_EQ(get_le32(&f[desc_at(0) + kDescLocroot]), root);
    NodeBytes r{&d_, &f[root]}, left{&d_, &f[R1]}, right{&d_, &f[R2]};
    EXPECT_EQ(keys_at(f, root), (std::vector<int32_t>{60}));
    EXPECT_EQ(r.child(0), R1);
    EXPECT_EQ(r.child(1), R2);
    // Left: two entries, its last child -1; the separator 60 stays in it.
    EXPECT_EQ(keys_at(f, R1), (std::vector<int32_t>{30, 60}));
    EXPECT_EQ(left.type(), 'b');
    EXPECT_EQ(left.child(0), A);
    EXPECT_EQ(left.child(1), B);
    // The child that followed 60 was C, which has moved to the right half. The field is set to -1,
    // and no search gets there, because entries above 60 are already sent right by the root.
    EXPECT_EQ(left.child(2), -1);
    // Right: one entry, two children.
    EXPECT_EQ(keys_at(f, R2), (std::vector<int32_t>{90}));
    EXPECT_EQ(right.type(), 'b');
    EXPECT_EQ(right.child(0), C);
    EXPECT_EQ(right.child(1), D);
    EXPECT_EQ(keys_at(f, D), (std::vector<int32_t>{100, 110}));
    // The cursor: entry 1 of D, path R2, root.
    const _zrindat* x = ifile(0)->_id[0];
    EXPECT_EQ(x->curpos, 1);
    EXPECT_EQ(x->nodelist[0], R2);
    EXPECT_EQ(x->nodelist[1], root);
    // The path lists the parent first and the root last, so a later step upwards reads it from the
    // front.
    EXPECT_EQ(x->nodelist[2], -1);
    TreeReport t = check_index(f, 0);
    EXPECT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.levels, 3);
}

// Insertion sequences that make branches split with the new entry on either
// side; after every insertion the cursor and, at the end, the tree are checked.
class SplitSequenceTest : public SplitTest, public ::testing::WithParamInterface<std::vector<int32_t>> {};

TEST_P(SplitSequenceTest, TreeAndCursorStayRight) {
    std::vector<uint8_t> f;
    for (int32_t key : GetParam()) {
        add_key(key);
        f = read_file("i");
        // The whole tree is checked after each key and not only at the end, because later splits
        // could hide or spread an early mistake.
        TreeReport t = check_index(f, 0);
        ASSERT_TRUE(t.ok) << "after key " << key << ": " << t.error;
    }
    std::vector<int32_t> want = GetParam();
    std::sort(want.begin(), want.end());
    TreeReport t = check_index(f, 0);
    std::vector<int32_t> got;
    // The leaf entries read from left to right must be the sorted input: none lost, none doubled
    // by a split.
    for (const IndexEntry& e : t.entries) got.push_back(get_le32(e.key.data()));
    EXPECT_EQ(got, want);
}

// Both ends are included, and the direction follows the sign of step. A step of 0 would not end.
std::vector<int32_t> range(int32_t from, int32_t to, int32_t step) {
    std::vector<int32_t> v;
    for (int32_t x = from; step > 0 ? x <= to : x >= to; x += step) v.push_back(x);
    return v;
}

// In the first sequence, 20 splits the left leaf into 10, 20, 40 and 50, 60, so the branch gets
// 40, 60, 90 and splits behind 60. In the second, 105 splits 40, 90, 100, 105, 110 behind 100,
// giving 30, 100, 110 in the branch, with the new entry to the right of 100. In the third, 50
// makes the separator 90 and lies to its left. The computed sequences have no repeated key; 151 is
// prime, so i * 37 gives a different remainder for each i below it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SplitSequenceTest,
    ::testing::Values(
        // The new entry below the left half of a splitting branch.
        std::vector<int32_t>{40, 50, 60, 70, 80, 90, 100, 110, 10, 20},
        // The separator at position left - 1 of the branch, the new entry below its right child.
        std::vector<int32_t>{10, 20, 30, 90, 100, 110, 120, 130, 40, 105},
        // ... and below its left child.
        std::vector<int32_t>{10, 20, 30, 90, 100, 110, 120, 130, 40, 50},
        range(1, 200, 1), range(120, 1, -1),
        [] {
            std::vector<int32_t> v;
            for (int32_t i = 0; i < 100; ++i) v.push_back(i % 2 ? 1000 - i : i);  // from both ends inwards
            return v;
        }(),
        [] {
            std::vector<int32_t> v;
            for (int32_t i = 0; i < 150; ++i) v.push_back((i * 37) % 151);
            return v;
        }()));

TEST_F(SplitTest, EqualKeysLieInDescendingOrderOfLocation) {
    std::vector<int32_t> locs;
    for (int i = 0; i < 12; ++i) {
        // Four records get key 5 and eight get key 7, enough for a run of equal keys to spread
        // over several leaves.
        std::vector<uint8_t> r = rec32(i % 3 == 0 ? 5 : 7);
        const int32_t loc = add(r);
        EXPECT_TRUE(cursor_on(h_, k_, 0, 0, "i", loc, r.data()));
        if (i % 3) locs.push_back(loc);
    }
    TreeReport t = check_index(read_file("i"), 0);
    ASSERT_TRUE(t.ok) << t.error;
    ASSERT_EQ(t.entries.size(), 12u);
    std::vector<int32_t> sevens;
    for (const IndexEntry& e : t.entries)
        if (get_le32(e.key.data()) == 7) sevens.push_back(e.loc);
    // Records are appended, so their locations grow with each add and the reversed list is the
    // descending order the index must show.
    std::reverse(locs.begin(), locs.end());
    EXPECT_EQ(sevens, locs);
    EXPECT_EQ(get_le32(t.entries.front().key.data()), 5);
}

// Thirteen keys over many records: equal keys go in ahead of their equals, and
// the right half of a branch split off the rightmost path keeps a single child,
// so the tree grows about a level every few dozen records. The path stack has
// room for 49 ancestors: every add that succeeds leaves a path with its end,
// and a split that would need more is refused before anything is written,
// leaving a tree that is still whole and searchable.
TEST_F(SplitTest, DeepTreeNeverOutgrowsThePathStack) {
    int32_t refused_at = 0;
    for (int32_t n = 1; n <= 1400 && !refused_at; ++n) {
        // The multiplier leaves 2 when divided by 13, so the keys step through all thirteen values
        // in turn and each gets its equals at regular intervals.
        std::vector<uint8_t> r = rec32((n * 7919) % 13);
        // The file is kept before each add, because it is not known beforehand which one will be
        // refused.
        const std::vector<uint8_t> before = read_file("i");
        const int16_t s = ZRADD(k_, r.data(), 8, 'y', h_);
        if (s == 0) {
            ASSERT_TRUE(cursor_on(h_, k_, 0, 0, "i", slot().datapos, r.data())) << "record " << n;
            continue;
        }
        EXPECT_LT(s, 0);
        // The refusal must come before the first node is written. A split stopped halfway would
        // leave new nodes that no parent names, or a parent without its entries.
        EXPECT_EQ(read_file("i"), before) << "record " << n << " refused with " << s;
        refused_at = n;
    }
    TreeReport t = check_index(read_file("i"), 0);
    ASSERT_TRUE(t.ok) << t.error;
    if (!refused_at) return;  // a library that copes with deeper trees passes too
    EXPECT_GE(t.levels, 49) << "refused at record " << refused_at;
    // Every key can still be looked up.
    for (int32_t key = 0; key < 13; ++key) {
        uint8_t k4[4];
        put_le32(k4, key);
        int32_t retl;
        int16_t pos, pi;
        // Searches by key alone and only demands that it is found. The route leads down the deep
        // tree, so it also shows that searching does not depend on the room for the path.
        EXPECT_EQ(_ZRKEYSH(k_, 0, 0, k4, 0, &retl, &pos, &pi, 's', h_), 0) << "key " << key;
    }
}

// ----------------------------------------------------------------- key order

struct OrderCase {
    const char* name;
    char type;
    uint16_t size;
    std::vector<uint8_t> a, b;
    int16_t precision;
    int expect;  // sign of a against b
};

// Gives the raw bytes of the value, as they would stand in a record.
std::vector<uint8_t> f32(float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);  // the test host is little-endian, like the files
    return b;
}
std::vector<uint8_t> f64(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// A string ends at a zero that both keys share, so bytes behind it do not count, and its bytes
// compare as signed: 0xE9 is -23 and comes before zero. A single 'c' is unsigned, so there 0xE9
// comes after 'A'. 'i', 'h' and 'l' are signed and 'U', 'H' and 'L' are not, which the pair of all
// ones and 1 tells apart. Floating values within the precision tie: at 0, 2.0 equals 2.9 but not
// 3.0.
const std::vector<OrderCase> kOrderCases = {
    {"s_common_zero_ends", 's', 5, {0x41, 0x42, 0, 0, 0}, {0x41, 0x42, 0, 7, 7}, 3, 0},
    {"s_shorter_first", 's', 5, {0x41, 0x42, 0, 0, 0}, {0x41, 0x42, 0x43, 0, 0}, 3, -1},
    {"s_high_byte_before_zero", 's', 5, {0x41, 0x42, 0xE9, 0, 0}, {0x41, 0x42, 0, 0, 0}, 3, -1},
    {"s_signed_second_byte", 's', 5, {0x41, 0x42, 0, 0, 0}, {0x41, 0xC1, 0, 0, 0}, 3, 1},
    {"s_whole_length_equal", 's', 5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 3, 0},
    {"s_last_byte", 's', 5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, 3, -1},
    {"s_one_byte_signed", 's', 1, {0x7F}, {0x80}, 3, 1},
    {"c_unsigned", 'c', 1, {0xE9}, {0x41}, 3, 1},
    {"c_equal", 'c', 1, {0x41}, {0x41}, 3, 0},
    {"c_zero_first", 'c', 1, {0x00}, {0xFF}, 3, -1},
    {"i_minus_one_first", 'i', 2, {0xFF, 0xFF}, {0x01, 0x00}, 3, -1},
    {"h_minus_one_first", 'h', 2, {0xFF, 0xFF}, {0x01, 0x00}, 3, -1},
    {"U_ffff_after", 'U', 2, {0xFF, 0xFF}, {0x01, 0x00}, 3, 1},
    {"H_ffff_after", 'H', 2, {0xFF, 0xFF}, {0x01, 0x00}, 3, 1},
    {"i_little_endian", 'i', 2, {0x00, 0x01}, {0xFF, 0x00}, 3, 1},
    {"U_little_endian", 'U', 2, {0x00, 0x01}, {0xFF, 0x00}, 3, 1},
    {"i_extremes", 'i', 2, {0x00, 0x80}, {0xFF, 0x7F}, 3, -1},
    {"l_minus_one_first", 'l', 4, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}, 3, -1},
    {"L_ffffffff_after", 'L', 4, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}, 3, 1},
    {"l_little_endian", 'l', 4, {0, 0, 0, 1}, {0xFF, 0, 0, 0}, 3, 1},
    {"l_extremes", 'l', 4, {0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}, 3, -1},
    {"L_extremes", 'L', 4, {0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}, 3, 1},
    {"l_equal", 'l', 4, {1, 2, 3, 4}, {1, 2, 3, 4}, 3, 0},
    {"f_within_precision", 'f', 4, f32(2.0f), f32(2.0009f), 3, 0},
    {"f_outside_precision", 'f', 4, f32(2.0f), f32(2.002f), 3, -1},
    {"f_negative_first", 'f', 4, f32(-1.0f), f32(1.0f), 3, -1},
    {"f_precision_0_equal", 'f', 4, f32(2.0f), f32(2.9f), 0, 0},
    {"f_precision_0_apart", 'f', 4, f32(2.0f), f32(3.0f), 0, -1},
    {"d_within_precision", 'd', 8, f64(1.0004), f64(1.0), 3, 0},
    {"d_outside_precision", 'd', 8, f64(1.001), f64(1.0), 3, 1},
    {"d_precision_0_equal", 'd', 8, f64(0.0), f64(0.9999999), 0, 0},
    {"d_precision_0_apart", 'd', 8, f64(0.0), f64(1.0), 0, -1},
    {"d_precision_5_equal", 'd', 8, f64(1.000005), f64(1.0), 5, 0},
    {"d_precision_5_apart", 'd', 8, f64(1.00002), f64(1.0), 5, 1},
    {"d_negative_first", 'd', 8, f64(-3.5), f64(-3.4), 3, -1},
};

// One entry in a node built here, compared with a search key: the library's
// scan and this suite's own comparison must both give the table's answer.
TEST_F(IndexTest, KeyTypesOrderByTheirRules) {
    make_data(16);
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        // The index file is made anew for each case, because the key type is fixed at creation.
        // Its tree stays empty; only the definition is needed for the comparison.
        _zrcrind def = index_of({{c.type, c.size, 0}}, 2);
        ASSERT_EQ(ZRCRIND(k_, "t", 1, &def, h_), 0);
        ASSERT_EQ(ZRSPDOUB(c.precision, h_), 0);
        const IndexDesc d = desc_of("t", 0);
        // The suite's own comparison is tested against the same table, since the tree checks and
        // the model rest on it.
        EXPECT_EQ(compare_keys(d, c.a.data(), c.b.data(), c.precision), c.expect) << "checker";
        EXPECT_EQ(compare_keys(d, c.b.data(), c.a.data(), c.precision), -c.expect) << "checker, swapped";
        // Each pair is also tried with the roles exchanged and the sign turned round, which
        // catches a rule that looks at only one of the two keys.
        for (int swap = 0; swap < 2; ++swap) {
            const std::vector<uint8_t>& search = swap ? c.b : c.a;
            const std::vector<uint8_t>& entry = swap ? c.a : c.b;
            const int expect = swap ? -c.expect : c.expect;
            std::vector<uint8_t> node(d.nodesize + 8, 0);
            // The key starts behind the 4-byte child of slot 0, and the record location follows
            // it. The scan is given the address of the first key, not of the node.
            std::memcpy(&node[4], entry.data(), entry.size());
            put_le32(&node[4 + entry.size()], 1234);
            put_le16(&node[d.nodesize - 3], 1);
            node[d.nodesize - 1] = 'l';
            const int16_t count = 1;
            // A value no scan returns, so a call that leaves the position unset is noticed.
            int16_t pos = -5;
            const int16_t r = _ZRKSND(k_, 0, 0, &node[4], search.data(), 0, &count, &pos, 's', h_);
            // Search key before the entry: -1 at 0; equal: 0 at 0; after: 1 at the count.
            EXPECT_EQ(r, expect) << (swap ? "swapped" : "");
            EXPECT_EQ(pos, expect > 0 ? 1 : 0) << (swap ? "swapped" : "");
        }
        ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
        std::remove("t");
    }
}

// The scan over several entries, in every mode, with equal keys tied by
// descending record location.
TEST_F(IndexTest, NodeScanFindsPositionInEveryMode) {
    make_data(8);
    _zrcrind def = index_of({{'l', 0, 0}}, 2);
    ASSERT_EQ(ZRCRIND(k_, "t", 1, &def, h_), 0);
    const IndexDesc d = desc_of("t", 0);
    std::vector<uint8_t> node(d.nodesize, 0);
    // Pairs of key and location, already in index order: 10@500, 20@900, 20@300. The two entries
    // with key 20 differ only by location, and the higher one comes first.
    const int32_t entries[3][2] = {{10, 500}, {20, 900}, {20, 300}};
    for (int i = 0; i < 3; ++i) {
        put_le32(&node[i * 12], entries[i][1]);
        put_le32(&node[i * 12 + 4], entries[i][0]);
        put_le32(&node[i * 12 + 8], entries[i][1]);
    }
    struct Row {
        char mode;
        int32_t key, loc;
        int16_t r, pos;
    };
    // Modes 's' and 'c' look at the key alone and stop at the first equal one, so 20 gives
    // position 1. Modes 'd' and 'k' use the location too: 20@600 falls behind 900 and before 300,
    // giving -1 at 2, while 20@300 is an exact hit at 2. 20@100 lies behind everything, giving 1
    // at 3.
    const Row rows[] = {
        {'s', 5, 0, -1, 0},   {'s', 10, 0, 0, 0},   {'s', 15, 0, -1, 1},  {'s', 20, 0, 0, 1},
        {'s', 25, 0, 1, 3},   {'c', 20, 0, 0, 1},   {'c', 21, 0, 1, 3},   {'d', 20, 900, 0, 1},
        {'d', 20, 1000, -1, 1}, {'d', 20, 600, -1, 2}, {'d', 20, 300, 0, 2}, {'d', 20, 100, 1, 3},
        {'d', 10, 499, -1, 1}, {'k', 20, 1000, -1, 1}, {'k', 20, 600, -1, 2}, {'k', 20, 300, 0, 2},
        {'k', 20, 100, 1, 3},
    };
    const int16_t three = 3;
    for (const Row& row : rows) {
        uint8_t key[8];
        put_le32(key, row.key);
        put_le32(key + 4, row.loc);  // the image's location, for mode "k"
        int16_t pos = -5;
        // In mode 'k' the location must come from the key image, so the address argument gets a
        // useless value that would spoil the result if it were used.
        const int32_t addr = row.mode == 'k' ? -77 : row.loc;
        EXPECT_EQ(_ZRKSND(k_, 0, 0, &node[4], key, addr, &three, &pos, row.mode, h_), row.r)
            << row.mode << " " << row.key << "@" << row.loc;
        EXPECT_EQ(pos, row.pos) << row.mode << " " << row.key << "@" << row.loc;
    }
    const int16_t none = 0;
    int16_t pos = -5;
    uint8_t key[8] = {};
    // An empty node answers "before position 0", so an insertion into it needs no case of its own.
    EXPECT_EQ(_ZRKSND(k_, 0, 0, &node[4], key, 0, &none, &pos, 's', h_), -1);
    EXPECT_EQ(pos, 0);
}

// Float keys compare equal within the precision, so entries equal to both of
// two values further apart lie among them in the order of their locations: a
// record of 1.0000, then one of 1.0008 (equal to it at precision 3) go into the
// leaf as 1.0008, 1.0000, the later first. A search for 1.0012 equals the first
// and lies above the second: the scan from the first entry finds 1.0008, where
// a bisection, which first meets 1.0000 and goes right of it, would find nothing.
TEST_F(IndexTest, FloatKeysEqualWithinThePrecisionAreFoundByTheScanFromTheFirst) {
    struct Case {
        const char* name;
        char type;
        uint16_t size;
        std::vector<uint8_t> (*value)(double);
    };
    const Case cases[] = {
        {"f", 'f', 4, [](double v) { return f32(static_cast<float>(v)); }},
        {"d", 'd', 8, [](double v) { return f64(v); }},
    };
    make_data(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _zrcrind def = index_of({{c.type, 0, 0}}, 2);
        ASSERT_EQ(ZRCRIND(k_, "t", 1, &def, h_), 0);
        auto record = [&](double v, int32_t id) {
            std::vector<uint8_t> r(12, 0);
            const std::vector<uint8_t> b = c.value(v);
            std::memcpy(r.data(), b.data(), b.size());
            put_le32(&r[8], id);
            return r;
        };
        const std::vector<uint8_t> low = record(1.0, 1), high = record(1.0008, 2);
        ASSERT_EQ(ZRADD(k_, low.data(), 12, 'y', h_), 0);
        const int32_t low_at = slot().datapos;
        ASSERT_EQ(ZRADD(k_, high.data(), 12, 'y', h_), 0);
        const int32_t high_at = slot().datapos;
        // The leaf as the file holds it: the later record first.
        IndexImage img;
        std::string err;
        ASSERT_TRUE(img.load("t", &err)) << err;
        const auto entries = img.leaf_entries(0, img.desc(0).locroot);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].loc, high_at);
        EXPECT_EQ(entries[1].loc, low_at);

        std::vector<uint8_t> key = c.value(1.0012);
        key.resize(c.size + 4u, 0);
        std::vector<uint8_t> got(12, 0);
        int16_t del = -1;
        EXPECT_EQ(ZRGETI(k_, 0, 0, key.data(), got.data(), &del, h_), 0);
        EXPECT_EQ(got, high);
        ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
        std::remove("t");
    }
}

// ------------------------------------------------------------------ the model

// Records of 24 bytes: c at 0, l at 1, s(5) at 5, i at 10, d at 12, the record
// number at 20. Few distinct values, so that equal keys abound.
std::vector<uint8_t> model_record(std::mt19937& rng, int32_t n) {
    static const uint8_t chars[] = {'a', 'b', 0x41, 0xE9, 0x00};
    static const int32_t longs[] = {-3, -1, 0, 1, 2, INT32_MIN, INT32_MAX};
    static const uint8_t bytes[] = {0x00, 'A', 'B', 0xC1, 0x7F};
    static const int16_t shorts[] = {-1, 0, 1, 32767, -32768};
    std::vector<uint8_t> r(24, 0);
    r[0] = chars[rng() % 5];
    put_le32(&r[1], longs[rng() % 7]);
    for (int j = 0; j < 5; ++j) r[5 + j] = bytes[rng() % 5];
    put_le16(&r[10], static_cast<uint16_t>(shorts[rng() % 5]));
    // Gives -2.0 to 2.0 in steps of 0.5, far wider than the comparison precision of 3, so that
    // near values do not blur the order.
    const double dv = static_cast<double>(static_cast<int>(rng() % 9) - 4) * 0.5;
    std::memcpy(&r[12], &dv, 8);
    put_le32(&r[20], n);
    return r;
}

// Three indexes with stored orders 4, 6 and 4. They differ in key type, number of segments and use
// of a cursor, and they share one file, so their nodes lie mixed in it.
std::vector<_zrcrind> model_defs() {
    return {index_of({{'c', 0, 0}, {'l', 0, 1}}, 2, 'y'), index_of({{'s', 5, 5}}, 3, 'y'),
            index_of({{'i', 0, 10}, {'d', 0, 12}}, 2, 'n')};
}

// Keeps, for each index, a sorted multiset of the entries it should hold, ordered by the suite's
// own comparison. After an insertion only the cursor is checked; the complete trees are compared
// at chosen points, since that reads the whole file.
class ModelTest : public IndexTest {
protected:
    using Model = std::multiset<IndexEntry, EntryLess>;

    void SetUp() override {
        IndexTest::SetUp();
        make_data(24);
    }
    void make_models(const std::string& path) {
        models_.clear();
        descs_.clear();
        // All descriptors are stored before the first model is made. The models keep pointers into
        // descs_, and a vector that grew afterwards could move its elements away from under them.
        for (int nl = 0; nl < 3; ++nl) descs_.push_back(desc_of(path, nl));
        for (int nl = 0; nl < 3; ++nl) models_.emplace_back(EntryLess{&descs_[nl], 3});
    }
    void add_checked(const std::string& path, int16_t l, const std::vector<uint8_t>& r) {
        ASSERT_EQ(ZRADD(k_, r.data(), 24, 'y', h_), 0);
        const int32_t loc = slot().datapos;
        records_.emplace_back(loc, r);
        for (int nl = 0; nl < 3; ++nl) {
            // The entry carries the location, so records with equal keys stay apart in the model
            // and have a definite order among themselves.
            models_[nl].insert(entry_of(descs_[nl], r.data(), loc));
            // Index 2 has no cursor and borrows the client's work node, which
            // still holds its leaf: it is the last index the add worked on.
            ASSERT_TRUE(cursor_on(h_, k_, l, static_cast<int16_t>(nl), path, loc, r.data()))
                << "index " << nl << " record " << records_.size();
        }
    }
    void expect_models(const std::string& path, int min_levels) {
        std::string err;
        // Works from the file alone, so it can be used with the index open or closed. Sizes are
        // compared first, which keeps the loop below within both lists.
        std::vector<TreeReport> t = check_index_file(path, {}, &err);
        ASSERT_EQ(err, "");
        ASSERT_EQ(t.size(), 3u);
        for (int nl = 0; nl < 3; ++nl) {
            ASSERT_TRUE(t[nl].ok) << t[nl].error;
            const std::vector<IndexEntry> want(models_[nl].begin(), models_[nl].end());
            ASSERT_EQ(t[nl].entries.size(), want.size()) << "index " << nl;
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_TRUE(t[nl].entries[i] == want[i]) << "index " << nl << " entry " << i << ": loc "
                                                         << t[nl].entries[i].loc << ", model " << want[i].loc;
            EXPECT_GE(t[nl].levels, min_levels) << "index " << nl;
        }
    }

    std::vector<IndexDesc> descs_;
    std::vector<Model> models_;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> records_;
};

TEST_F(ModelTest, RandomRecordsAgreeWithTheModelThroughReopenAndRebuild) {
    std::mt19937 rng(20240607u);
    std::vector<_zrcrind> defs = model_defs();
    ASSERT_EQ(ZRCRIND(k_, "m", 3, defs.data(), h_), 0);
    make_models("m");
    // Equal keys go in ahead of their equals, always at the same few places:
    // the trees of order 4 grow deep (about 40 levels at 2000 records).
    int32_t n = 0;
    for (int batch = 0; batch < 5; ++batch) {
        // The wrapper is needed because a fatal failure inside a helper ends only the helper;
        // without it the loop would run on over a broken tree.
        for (int i = 0; i < 250; ++i) ASSERT_NO_FATAL_FAILURE(add_checked("m", 0, model_record(rng, ++n)));
        ASSERT_NO_FATAL_FAILURE(expect_models("m", batch < 4 ? 1 : 4));
    }
    // Closed and opened again: the same trees, and they keep growing right.
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    ASSERT_NO_FATAL_FAILURE(expect_models("m", 4));
    char ret[3] = {'y', 'Y', 'n'};
    ASSERT_EQ(ZROPENI(k_, "m", ret, h_), 0);
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 250; ++i) ASSERT_NO_FATAL_FAILURE(add_checked("m", 0, model_record(rng, ++n)));
        ASSERT_NO_FATAL_FAILURE(expect_models("m", 4));
    }
    ASSERT_EQ(ZRCLOSED(k_, h_), 0);
    ASSERT_NO_FATAL_FAILURE(expect_models("m", 4));

    // Every seventh record marked deleted on disk; a new index file filled from
    // the data file holds them all.
    int32_t deleted = 0;
    // The location of a record is where its status byte lies. The data file is closed at this
    // point, so the marks and the counter can be changed behind the library and are read at the
    // next open. With 2000 records, 286 get the mark.
    for (size_t i = 0; i < records_.size(); i += 7, ++deleted) patch("d", records_[i].first, {'d'});
    patch32("d", 8, deleted);
    ASSERT_EQ(ZROPEND("d", h_), k_);
    std::vector<_zrcrind> again = model_defs();
    std::vector<uint8_t> buf(24);
    // Filling runs through the data file in order and uses the caller's buffer for each record,
    // which is why the buffer holds the last one afterwards.
    ASSERT_EQ(ZRCRINDD(k_, "m2", 3, again.data(), buf.data(), h_), 0);
    EXPECT_EQ(+again[0].order, 4);
    EXPECT_EQ(std::vector<uint8_t>(buf), records_.back().second);
    // The models were built with the descriptors of the first file. They still serve because the
    // new indexes have the same key definitions; node addresses play no part in the comparison.
    ASSERT_NO_FATAL_FAILURE(expect_models("m2", 4));
    // The cursor of the new indexes stands on the last record's entries.
    for (int16_t nl = 0; nl < 3; ++nl)
        EXPECT_TRUE(cursor_on(h_, k_, 0, nl, "m2", records_.back().first, records_.back().second.data()));
}

// ------------------------------------------------------------- damaged trees

struct DamageCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> fields;  // (offset, value) of 32-bit fields to overwrite
    int32_t key;                                      // the key added afterwards
};

// With kNodes at 1062 and nodes of 51 bytes, these are node 6 for the root, node 2 for R1, node 5
// for R2, and the end of the file after seven nodes.
constexpr int32_t kRoot = 1368, kR1 = 1164, kR2 = 1317, kEnd = 1419;

class DamagedTreeTest : public SplitTest, public ::testing::WithParamInterface<DamageCase> {};

// The tree of BranchOfOrderFourSplitsTwoAndOne: root 1368 [60] -> R1 1164
// [30,60] (A 1062, B 1113), R2 1317 [90] (C 1215, D 1266).
TEST_P(DamagedTreeTest, AddReturnsAStatusAndWritesNoNode) {
    const DamageCase& c = GetParam();
    for (int32_t key = 10; key <= 110; key += 10) add_key(key);
    // Closing first is needed because the library would otherwise go on with its own copy of the
    // root, and the close would write the table after the damage was done.
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    ASSERT_EQ(read_file("i").size(), size_t{kEnd});
    for (auto [off, value] : c.fields) patch32("i", off, value);
    const std::vector<uint8_t> damaged = read_file("i");
    char ret[1] = {'y'};
    // The open must succeed: the damage lies in child fields, which matter only once a descent
    // follows them.
    ASSERT_EQ(ZROPENI(k_, "i", ret, h_), 0);
    std::vector<uint8_t> r = rec32(c.key);
    EXPECT_LT(ZRADD(k_, r.data(), 8, 'y', h_), 0);
    // Compared before and after the close, so neither the failed add nor the cleanup may touch the
    // file.
    EXPECT_EQ(read_file("i"), damaged);
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    EXPECT_EQ(read_file("i"), damaged);
}


// The key chooses the way to the damaged field. Under the root entry 60, key 5 takes the child at
// the start of the node and 200 the one 12 bytes further. Key 105 goes right at 60 and right again
// at 90. Key 45 goes to R1 and then to its second child, which now names R2, whose first child
// leads back to R1. A child at kEnd - 20 starts inside the file but has only 20 of the 51 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTreeTest,
    ::testing::Values(DamageCase{"child_past_end", {{kRoot, 100000}}, 5},
                      DamageCase{"child_partly_past_end", {{kRoot + 12, kEnd - 20}}, 200},
                      DamageCase{"child_negative", {{kRoot, -2}}, 5},
                      DamageCase{"first_child_minus_one", {{kRoot, -1}}, 5},
                      DamageCase{"rightmost_child_minus_one", {{kRoot + 12, -1}}, 200},
                      DamageCase{"lower_child_minus_one", {{kR2 + 12, -1}}, 105},
                      DamageCase{"child_in_header", {{kRoot, 6}}, 5},
                      DamageCase{"root_child_is_root", {{kRoot + 12, kRoot}}, 200},
                      DamageCase{"branch_child_is_itself", {{kR1, kR1}}, 5},
                      DamageCase{"branch_child_is_root", {{kR1, kRoot}}, 5},
                      DamageCase{"two_branches_in_a_cycle", {{kR1 + 12, kR2}, {kR2, kR1}}, 45},
                      DamageCase{"right_branch_last_child_is_itself", {{kR2 + 12, kR2}}, 200}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// Node reads and writes at addresses no seek can reach, or past the end.
TEST_F(SplitTest, NodeTransfersAtImpossibleAddressesFail) {
    for (int32_t key = 10; key <= 50; key += 10) add_key(key);
    const std::vector<uint8_t> before = read_file("i");
    std::vector<uint8_t> node(kNode + 8, 0xAB);
    // A read just before: the file position then lies on a whole, plausible node.
    ASSERT_EQ(_ZRREADN(k_, 0, 0, kNodes, node.data(), h_), 0);
    for (int32_t at : {-1, -2, INT32_MIN}) {
        EXPECT_EQ(_ZRREADN(k_, 0, 0, at, node.data(), h_), ZR_SEEK_NODE_READ) << at;
        EXPECT_EQ(_ZRWRTND(k_, 0, 0, node.data(), at, h_), ZR_SEEK_NODE_WRITE) << at;
    }
    // A node the file does not reach whole was never written: the index lacks what it held.
    EXPECT_EQ(_ZRREADN(k_, 0, 0, static_cast<int32_t>(before.size()), node.data(), h_), ZR_INDEX_INCOMPLETE);
    EXPECT_EQ(_ZRREADN(k_, 0, 0, static_cast<int32_t>(before.size()) - 10, node.data(), h_), ZR_INDEX_INCOMPLETE);
    EXPECT_EQ(read_file("i"), before);
    // A write at the end extends the file by one node.
    ASSERT_EQ(_ZRREADN(k_, 0, 0, kNodes, node.data(), h_), 0);
    ASSERT_EQ(_ZRWRTND(k_, 0, 0, node.data(), static_cast<int32_t>(before.size()), h_), 0);
    EXPECT_EQ(read_file("i").size(), before.size() + kNode);
}

// ------------------------------------------------------------------- closing

TEST_F(IndexTest, CloseRewritesTheTableOnlyAfterKeysWentIn) {
    make_data(8);
    _zrcrind def = index_of({{'l', 0, 0}}, 2);
    ASSERT_EQ(ZRCRIND(k_, "i", 1, &def, h_), 0);
    std::vector<uint8_t> before = read_file("i");
    // Also starts the operation counts again, so the count after the close covers the close alone
    // and not the writes of the creation.
    zr::os::fault_clear();
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), 0u) << "after create";
    EXPECT_EQ(read_file("i"), before);

    char ret[1] = {'y'};
    ASSERT_EQ(ZROPENI(k_, "i", ret, h_), 0);
    zr::os::fault_clear();
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), 0u) << "after open";

    // One key (no split): the close writes the table from memory.
    ASSERT_EQ(ZROPENI(k_, "i", ret, h_), 0);
    add(rec32(1));
    patch16("i", 6, 0x5555);  // the order of descriptor 0, spoiled behind the library's back
    zr::os::fault_clear();
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    // One write covers the whole table, and the spoiled order comes back as 4. This shows that the
    // close took the table from memory and did not read it from the file first.
    EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), 1u);
    EXPECT_EQ(desc_of("i", 0).order, 4);
    TreeReport t = check_index(read_file("i"), 0);
    EXPECT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.entries.size(), 1u);
}

TEST_F(IndexTest, CloseInMultiUserModeWritesNothing) {
    if (!CHECK_SHARE_LOADED()) ZR_SKIP_OR_FAIL("no byte-range locks on the file system of the temporary directory: set TMPDIR to a local disk");
    make_data(8);
    _zrcrind def = index_of({{'l', 0, 0}}, 2);
    ASSERT_EQ(ZRCRIND(k_, "i", 1, &def, h_), 0);
    ASSERT_EQ(ZRMUSER('y', h_), 0);
    // The fifth key splits the root, so the root address in the table changes while the file is
    // open. As the close writes nothing here, the tree check succeeds only if the add itself has
    // put the new address on disk.
    for (int32_t key = 1; key <= 7; ++key) add(rec32(key));
    zr::os::fault_clear();
    ASSERT_EQ(ZRCLOSEI(k_, 0, h_), 0);
    EXPECT_EQ(zr::os::fault_count(zr::os::Op::write), 0u);
    TreeReport t = check_index(read_file("i"), 0);
    EXPECT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.entries.size(), 7u);
}

// ------------------------------------------------------------------- filling

TEST_F(IndexTest, FillOverAnEmptyDataFileFailsAndLeavesNoFile) {
    make_data(8);
    _zrcrind def = index_of({{'l', 0, 0}}, 2);
    std::vector<uint8_t> buf(8);
    // The file is created before the first record is asked for, so the failure has to remove it
    // again and free the slot.
    EXPECT_EQ(ZRCRINDD(k_, "i", 1, &def, buf.data(), h_), ZR_EMPTY_FIRST);
    EXPECT_FALSE(exists("i"));
    EXPECT_TRUE(no_index_slots());
}

TEST_F(IndexTest, FillThatFailsHalfwayRemovesTheFile) {
    make_data(8);
    // 3 and 50 have no common factor, so the keys are 0 to 49, each once, in mixed order.
    for (int32_t key = 0; key < 50; ++key) add(rec32(key * 3 % 50));
    _zrcrind def = index_of({{'l', 0, 0}}, 2);
    std::vector<uint8_t> buf(8);
    // Stamp, count, table and root are the first four writes; the tenth is deep in the fill.
    zr::os::fault_set(zr::os::Op::write, 10);
    EXPECT_LT(ZRCRINDD(k_, "i", 1, &def, buf.data(), h_), 0);
    zr::os::fault_clear();
    EXPECT_FALSE(exists("i"));
    EXPECT_TRUE(no_index_slots());
    // Nothing of it stays behind: the same call now succeeds.
    def = index_of({{'l', 0, 0}}, 2);
    ASSERT_EQ(ZRCRINDD(k_, "i", 1, &def, buf.data(), h_), 0);
    TreeReport t = check_index(read_file("i"), 0);
    EXPECT_TRUE(t.ok) << t.error;
    // All fifty records are in the new index, so the second fill began at the first record and not
    // where the failed one stopped.
    EXPECT_EQ(t.entries.size(), 50u);
}

} // namespace
