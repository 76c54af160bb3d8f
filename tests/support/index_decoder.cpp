/*
 * Decodes an index file from a byte vector and orders its keys. read_index_header validates the
 * descriptors first; node_at, the tree walk and the comparisons then rely on their sizes without
 * checking them again. Keys are handled as packed segments, laid end to end in descriptor order,
 * so key_of and compare_keys must step through the segments the same way.
 */
#include "support/index_decoder.h"

#include <cstring>
#include <set>
#include <utility>

namespace zrtest {

namespace {

// The size a type letter fixes, 0 for a string, -1 for no known type.
int fixed_size(char type) {
    switch (type) {
    case 's': return 0;
    case 'c': return 1;
    case 'i': case 'h': case 'U': case 'H': return 2;
    case 'l': case 'L': case 'f': return 4;
    case 'd': return 8;
    default: return -1;
    }
}

template <typename T>
int sign_of(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

bool read_index_header(const std::vector<uint8_t>& f, IndexFileHeader* out, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    // Comes first because the reads of the stamp and count below index the vector unchecked.
    if (f.size() < static_cast<size_t>(kIndexNodesAt))
        return fail("file of " + std::to_string(f.size()) + " bytes has no whole header");
    if (f[0] != 0x20 || f[1] != 'Q' || f[2] != 'N' || f[3] != 'I') return fail("bad stamp");
    // Filled locally and moved to the caller only at the end, so a refused header leaves *out
    // untouched.
    IndexFileHeader h;
    h.count = get_le16(&f[layout::kIndexCount]);
    if (h.count < 1 || h.count > 8) return fail("index count " + std::to_string(h.count));
    for (int j = 0; j < h.count; ++j) {
        const uint8_t* p = &f[static_cast<size_t>(layout::desc_at(j))];
        const std::string which = "descriptor " + std::to_string(j) + ": ";
        IndexDesc d;
        d.order = get_le16(p + layout::kDescOrder);
        d.nodesize = get_le16(p + layout::kDescNodesize);
        d.locroot = get_le32(p + layout::kDescLocroot);
        d.numkeys = static_cast<int16_t>(get_le16(p + layout::kDescNumkeys));
        d.tkeysize = get_le16(p + layout::kDescTkeysize);
        if (d.numkeys < 1 || d.numkeys > 20) return fail(which + "segment count " + std::to_string(d.numkeys));
        uint32_t sum = 0;
        for (int s = 0; s < d.numkeys; ++s) {
            const uint8_t* q = p + layout::kDescSegments + s * layout::kSegmentBytes;
            SegmentDesc seg{static_cast<char>(q[0]), get_le16(q + 2), get_le16(q + 4)};
            const int fixed = fixed_size(seg.type);
            if (fixed < 0) return fail(which + "segment type " + std::to_string(int{q[0]}));
            // Strings may take 1 to 250 bytes; for other types the stored size must equal the
            // fixed one.
            if (fixed == 0 ? (seg.size < 1 || seg.size > 250) : seg.size != fixed)
                return fail(which + "segment size " + std::to_string(seg.size) + " for type " + seg.type);
            if (seg.offset > 65500) return fail(which + "segment offset " + std::to_string(seg.offset));
            sum += seg.size;
            d.segs.push_back(seg);
        }
        // The key image is the packed segments plus a 4-byte record location, so a single 12-byte
        // string gives 16.
        if (d.tkeysize != sum + 4) return fail(which + "key image size " + std::to_string(d.tkeysize));
        if (d.order < 4 || d.order % 2) return fail(which + "order " + std::to_string(d.order));
        // Order 6 with one 12-byte segment gives 6 * (12 + 4 + 4) + 3 = 123. The last 3 bytes hold
        // the node's count and type. The rule adds 4 bytes for each segment, while a slot takes
        // only 8 beyond the segments, so keys of several segments leave unused space before the
        // count.
        const uint64_t size = uint64_t{d.order} * (sum + 4u * static_cast<uint32_t>(d.numkeys) + 4u) + 3u;
        if (size > 65500 || d.nodesize != size) return fail(which + "node size " + std::to_string(d.nodesize));
        if (d.locroot < kIndexNodesAt) return fail(which + "root " + std::to_string(d.locroot));
        h.indexes.push_back(std::move(d));
    }
    *out = std::move(h);
    return true;
}

const uint8_t* node_at(const std::vector<uint8_t>& file, const IndexDesc& d, int32_t addr) {
    // The sum is made in 64 bits so that an address near the int32 limit can't wrap past the
    // check. A node ending exactly at the end of the file is accepted.
    if (addr < kIndexNodesAt || int64_t{addr} + d.nodesize > static_cast<int64_t>(file.size())) return nullptr;
    return file.data() + addr;
}

void for_each_node(const std::vector<uint8_t>& file, const IndexDesc& d, const NodeVisit& visit) {
    std::set<int32_t> seen; // a damaged tree may lead back to a node
    auto walk = [&](auto&& self, int32_t addr, int level, int32_t parent) -> void {
        const uint8_t* p = node_at(file, d, addr);
        // A node reached twice is reported only with the level and parent of the first visit, and
        // this also ends the recursion on a cycle.
        if (!p || !seen.insert(addr).second) return;
        const NodeBytes n{&d, p};
        visit(addr, level, parent, n);
        if (n.type() != 'b') return;
        // A branch with n keys has n + 1 children, hence the <=. The order bound keeps a damaged,
        // too large count from reading child fields beyond the node; a negative count gives no
        // children.
        for (int i = 0; i <= n.count() && i < d.order; ++i)
            if (n.child(i) != -1) self(self, n.child(i), level + 1, addr);
    };
    walk(walk, d.locroot, 0, -1);
}

uint32_t key_bytes(const Segments& segs) {
    uint32_t n = 0;
    for (const SegmentDesc& s : segs) n += s.size;
    return n;
}

std::vector<uint8_t> key_of(const Segments& segs, const uint8_t* record) {
    std::vector<uint8_t> k;
    // The offset is a position in the record, so the record must reach at least to the end of its
    // furthest segment.
    for (const SegmentDesc& s : segs) k.insert(k.end(), record + s.offset, record + s.offset + s.size);
    return k;
}

namespace {
// A real stored little-endian, byte by byte.
template <typename Real>
Real real_at(const uint8_t* p) {
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(Real); ++i) bits |= uint64_t{p[i]} << (8 * i);
    Real r;
    if constexpr (sizeof(Real) == 4) {
        // Narrowing the value first makes the copy take the right four bytes on a host of either
        // byte order.
        const auto b32 = static_cast<uint32_t>(bits);
        std::memcpy(&r, &b32, sizeof r);
    } else {
        std::memcpy(&r, &bits, sizeof r);
    }
    return r;
}

// Two reals equal within `tol` made `precision` times a tenth smaller, else in order.
template <typename Real>
int compare_within(Real x, Real y, Real tol, int precision) {
    // With precision 3 a tolerance of 1.0 shrinks to about 0.001, so 2.0 and 2.0005 compare equal
    // while 2.0 and 2.01 don't.
    for (int i = 0; i < precision; ++i) tol *= Real(0.1);
    const Real diff = x < y ? y - x : x - y;
    if (diff < tol) return 0;
    return x < y ? -1 : 1;
}
} // namespace

int compare_segment(char type, uint16_t size, const uint8_t* a, const uint8_t* b, int precision) {
    switch (type) {
    case 's':
        // Signed bytes, up to a zero byte both strings share.
        for (uint16_t j = 0; j < size; ++j) {
            if (a[j] == b[j]) {
                // Bytes behind a shared zero are ignored, so leftovers after the terminator don't
                // make two names differ.
                if (a[j] == 0) return 0;
                continue;
            }
            // As signed bytes 0xE9 is -23 and sorts before 'A' (65), and even before the zero that
            // ends a shorter string.
            return sign_of(static_cast<int>(static_cast<int8_t>(a[j])), static_cast<int>(static_cast<int8_t>(b[j])));
        }
        return 0;
    // Unlike string bytes, a single character compares unsigned, so here 0xE9 sorts after 'A'.
    case 'c': return sign_of(a[0], b[0]);
    case 'i': case 'h': return sign_of(static_cast<int16_t>(get_le16(a)), static_cast<int16_t>(get_le16(b)));
    case 'U': case 'H': return sign_of(get_le16(a), get_le16(b));
    case 'l': return sign_of(get_le32(a), get_le32(b));
    case 'L': return sign_of(static_cast<uint32_t>(get_le32(a)), static_cast<uint32_t>(get_le32(b)));
    case 'f': return compare_within(real_at<float>(a), real_at<float>(b), 1.0f, precision);
    case 'd': return compare_within(real_at<double>(a), real_at<double>(b), 0.9999999999, precision);
    default: return 0;
    }
}

int compare_keys(const IndexDesc& d, const uint8_t* a, const uint8_t* b, int precision) {
    uint32_t at = 0;
    for (const SegmentDesc& s : d.segs) {
        // The first segment that differs decides; later ones count only when all before them are
        // equal, for reals within the tolerance.
        if (int c = compare_segment(s.type, s.size, a + at, b + at, precision)) return c;
        at += s.size;
    }
    return 0;
}

int compare_entries(const IndexDesc& d, const IndexEntry& a, const IndexEntry& b, int precision) {
    if (int c = compare_keys(d, a.key.data(), b.key.data(), precision)) return c;
    // Among equal keys, the entry at location 500 sorts before the one at 300.
    return a.loc > b.loc ? -1 : (a.loc < b.loc ? 1 : 0);
}

IndexEntry entry_of(const IndexDesc& d, const uint8_t* record, int32_t loc) { return {key_of(d.segs, record), loc}; }

} // namespace zrtest
