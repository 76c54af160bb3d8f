// Index descriptors on disk and their rules, the node-size rule, and the slot
// moves of NodeView (the layout: index.h).
#include <cstring>

#include "data/data.h"
#include "index/index.h"

namespace zr {

// Turns descriptors into their fixed little-endian bytes and back, tests them, and moves slots
// within nodes. Decoding checks nothing, so a descriptor from a file has to pass check_descriptor
// before its sizes serve for slot arithmetic. That check runs segment_rule over the segments in
// use, sums their bytes and derives the node size from the sum. The NodeView moves neither read
// nor change the entry count: slot numbers and the number of used slots come in as arguments.
void encode_descriptor(const _zrindex& d, uint8_t out[kDescriptorLen]) {
    std::memset(out, 0, kDescriptorLen);
    put_le16(out + 0, d.order);
    put_le16(out + 2, d.nodesize);
    put_le32(out + 4, d.locroot);
    put_le16(out + 8, static_cast<uint16_t>(d.numkeys));
    put_le16(out + 10, d.tkeysize);
    for (int j = 0; j < kMaxSegments; ++j) {
        uint8_t* s = out + 12 + j * kSegmentDescLen;
        s[0] = static_cast<uint8_t>(d.k[j].keytype);
        s[1] = static_cast<uint8_t>(d.k[j].filler);
        put_le16(s + 2, d.k[j].keysize);
        put_le16(s + 4, d.k[j].offset);
    }
}

void encode_table(const _zrinval* iv, uint8_t out[kIndexTableLen]) {
    std::memset(out, 0, kIndexTableLen);
    for (int16_t j = 0; j < iv->nindex; ++j) encode_descriptor(iv->_id[j]->_ind, out + j * kDescriptorLen);
}

_zrindex decode_descriptor(const uint8_t in[kDescriptorLen]) {
    _zrindex d{};
    d.order = get_le16(in + 0);
    d.nodesize = get_le16(in + 2);
    d.locroot = get_le32(in + 4);
    d.numkeys = get_le16s(in + 8);
    d.tkeysize = get_le16(in + 10);
    for (int j = 0; j < kMaxSegments; ++j) {
        const uint8_t* s = in + 12 + j * kSegmentDescLen;
        d.k[j].keytype = static_cast<char>(s[0]);
        d.k[j].filler = static_cast<char>(s[1]);
        d.k[j].keysize = get_le16(s + 2);
        d.k[j].offset = get_le16(s + 4);
    }
    return d;
}

uint32_t node_bytes_per_order(uint32_t key_bytes, int segments) {
    return key_bytes + 4u * static_cast<uint32_t>(segments) + 4u;
}

uint64_t node_size(uint32_t order, uint32_t key_bytes, int segments) {
    // Widened to 64 bits so that a large order cannot wrap and slip under the size limit. Order 4
    // with one 10-byte segment gives 4 * (10 + 4 + 4) + 3 = 75 bytes.
    return uint64_t{order} * node_bytes_per_order(key_bytes, segments) + 3u;
}

DescriptorRule segment_rule(const _zrindky& s) {
    const int fixed = type_size(s.keytype);
    if (fixed < 0) return DescriptorRule::segment_type;
    // A type_size of 0 marks a type whose length the descriptor sets, within 1 to 250 bytes; for
    // the others the stored size must match exactly.
    if (fixed == 0 ? (s.keysize < 1 || s.keysize > kMaxStringSegment) : s.keysize != fixed)
        return DescriptorRule::segment_size;
    if (s.offset > kMaxSegmentOffset) return DescriptorRule::segment_offset;
    return DescriptorRule::kept;
}

DescriptorCheck check_descriptor(const _zrindex& d) {
    DescriptorCheck c;
    auto broken = [&c](DescriptorRule r) {
        c.broken = r;
        return c;
    };
    // Tested first, since this count bounds the walk over k.
    if (d.numkeys < 1 || d.numkeys > kMaxSegments) return broken(DescriptorRule::segment_count);
    for (; c.segment < d.numkeys; ++c.segment) {
        const DescriptorRule r = segment_rule(d.k[c.segment]);
        if (r != DescriptorRule::kept) return broken(r);
        c.key_bytes += d.k[c.segment].keysize;
    }
    // The rules from here on concern no single segment.
    c.segment = 0;
    if (d.tkeysize != c.key_bytes + kLocationLen) return broken(DescriptorRule::key_image_size);
    if (d.order < 4 || d.order % 2 != 0) return broken(DescriptorRule::order);
    c.node_size = node_size(d.order, c.key_bytes, d.numkeys);
    if (c.node_size > kMaxNodeSize || d.nodesize != c.node_size) return broken(DescriptorRule::node_size);
    if (d.locroot < kFirstNodePos) return broken(DescriptorRule::root);
    return c;
}

bool descriptor_plausible(const _zrindex& d) { return check_descriptor(d).broken == DescriptorRule::kept; }

void NodeView::set_key(int i, const uint8_t* image) const { std::memcpy(key(i), image, d_.tkeysize); }

void NodeView::insert_slot(int i, int used) const {
    // The ranges overlap, hence memmove. Slot `used` must exist, and slot i keeps its old bytes
    // until it is filled.
    if (i < used) std::memmove(slot(i + 1), slot(i), static_cast<uint32_t>(used - i) * slot_len());
}

void NodeView::remove_slot(int i, int used) const {
    if (i + 1 < used) std::memmove(slot(i), slot(i + 1), static_cast<uint32_t>(used - i - 1) * slot_len());
    clear_slots(used - 1, 1);
}

void NodeView::clear_slots(int from, int n) const {
    if (n > 0) _ZREX10(slot(from), slot_len(), n);
}

void NodeView::copy_slots(int to, const NodeView& src, int from, int n) const {
    if (n > 0) std::memmove(slot(to), src.slot(from), static_cast<uint32_t>(n) * slot_len());
}

// With used 3 and i 1, entries 1 and 2 move up together with children 2 and 3, while child 1 stays
// as the child before the new entry. The node needs room up to child used + 1.
void NodeView::insert_branch_entry(int i, int used, const uint8_t* image, int32_t right) const {
    // Entry j and child j + 1 lie side by side, from key(j) on.
    if (i < used) std::memmove(key(i + 1), key(i), static_cast<uint32_t>(used - i) * slot_len());
    set_key(i, image);
    set_child(i + 1, right);
}

} // namespace zr
