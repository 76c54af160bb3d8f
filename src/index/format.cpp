// Index descriptors on disk: 132 bytes each, segments of 6 bytes.
#include <cstring>

#include "data/data.h"
#include "index/index.h"

namespace zr {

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

bool table_differs(const _zrinval* iv, const uint8_t before[kIndexTableLen]) {
    uint8_t now[kIndexTableLen];
    encode_table(iv, now);
    return std::memcmp(now, before, kIndexTableLen) != 0;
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
    return uint64_t{order} * node_bytes_per_order(key_bytes, segments) + 3u;
}

bool descriptor_plausible(const _zrindex& d) {
    if (d.numkeys < 1 || d.numkeys > kMaxSegments) return false;
    uint32_t sum = 0;
    for (int j = 0; j < d.numkeys; ++j) {
        const _zrindky& s = d.k[j];
        int fixed = type_size(s.keytype);
        if (fixed < 0) return false;
        if (fixed == 0 ? (s.keysize < 1 || s.keysize > kMaxStringSegment) : s.keysize != fixed) return false;
        if (s.offset > kMaxSegmentOffset) return false;
        sum += s.keysize;
    }
    if (d.tkeysize != sum + kLocationLen) return false;
    if (d.order < 4 || d.order % 2 != 0) return false;
    const uint64_t nodesize = node_size(d.order, sum, d.numkeys);
    if (nodesize > kMaxNodeSize || d.nodesize != nodesize) return false;
    return d.locroot >= kFirstNodePos;
}

} // namespace zr
