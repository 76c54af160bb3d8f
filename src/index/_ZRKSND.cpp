// Compares a search key with the entries of one node: the first entry equal to
// it (0), the first greater (-1), or none greater (1).
#include <bit>
#include <cstring>

#include "index/index.h"

namespace {

// A string segment: -1 when the search key's bytes `s` sort before the
// entry's `n`, 0 when equal, 1 after.
[[gnu::always_inline]] inline int compare_string(uint16_t size, const uint8_t* s, const uint8_t* n) {
    uint16_t j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: the first differing byte decides, unless a
        // zero byte common to both comes before it.
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        for (; j + 8u <= size; j += 8) {
            uint64_t a, b;
            std::memcpy(&a, s + j, 8);
            std::memcpy(&b, n + j, 8);
            const uint64_t zeros = (a - ones) & ~a & highs; // lowest set bit: the first zero byte of a
            const uint64_t diff = a ^ b;
            if (diff == 0) {
                if (zeros) return 0;
                continue;
            }
            const int at = std::countr_zero(diff) / 8;
            if (zeros && std::countr_zero(zeros) / 8 < at) return 0;
            return static_cast<int8_t>(n[j + at]) > static_cast<int8_t>(s[j + at]) ? -1 : 1;
        }
    }
    for (; j < size; ++j) {
        if (n[j] == s[j]) {
            if (n[j] == 0) return 0;
            continue;
        }
        return static_cast<int8_t>(n[j]) > static_cast<int8_t>(s[j]) ? -1 : 1;
    }
    return 0;
}

// -1: the search key sorts before the entry; 0: equal; 1: after.
int compare_segment(char type, uint16_t size, const uint8_t* s, const uint8_t* n, float ft, double dt) {
    using namespace zr;
    auto order = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    switch (type) {
    case 's': return compare_string(size, s, n);
    case 'c': return order(s[0], n[0]);
    case 'i': case 'h': return order(get_le16s(s), get_le16s(n));
    case 'U': case 'H': return order(get_le16(s), get_le16(n));
    case 'l': return order(get_le32(s), get_le32(n));
    case 'L': return order(get_le32u(s), get_le32u(n));
    case 'f': {
        const float a = std::bit_cast<float>(get_le32u(s)), b = std::bit_cast<float>(get_le32u(n));
        float r = a - b;
        if (r < 0) r = -r;
        if (r < ft) return 0;
        return a >= b ? 1 : -1;
    }
    case 'd': {
        const uint64_t ua = get_le32u(s) | (uint64_t{get_le32u(s + 4)} << 32);
        const uint64_t ub = get_le32u(n) | (uint64_t{get_le32u(n + 4)} << 32);
        const double a = std::bit_cast<double>(ua), b = std::bit_cast<double>(ub);
        double r = a - b;
        if (r < 0) r = -r;
        if (r < dt) return 0;
        return a >= b ? 1 : -1;
    }
    default: return 0; // only a damaged descriptor has another letter
    }
}

} // namespace

namespace zr {

int compare_key_segment(char type, uint16_t size, const uint8_t* s, const uint8_t* n, float ft, double dt) {
    return compare_segment(type, size, s, n, ft, dt);
}

void float_tolerances(int16_t precision, float* ft, double* dt) {
    *ft = 1.0f;
    *dt = 0.9999999999;
    for (int16_t i = 0; i < precision && (*ft != 0.0f || *dt != 0.0); ++i) {
        *ft *= 0.1f;
        *dt *= 0.1;
    }
}

} // namespace zr

namespace zr {

NodePlace place_in_node(const IndexRef& ix, const uint8_t* at, int16_t count, const void* data, int32_t addr,
                        Search parse) {
    const _zrindex& d = ix.d;
    if (count <= 0) return {-1, 0};
    const auto* key = static_cast<const uint8_t*>(data);
    const bool record = parse == Search::keys_location || parse == Search::keys;
    if (parse == Search::image_location) addr = get_le32(key + d.tkeysize - kLocationLen);
    const bool with_location = parse == Search::image_location || parse == Search::keys_location;

    // Where each segment of the search key lies.
    const uint8_t* seg[kMaxSegments];
    uint32_t packed = 0;
    for (int a = 0; a < d.numkeys; ++a) {
        seg[a] = record ? key + d.k[a].offset : key + packed;
        packed += d.k[a].keysize;
    }
    const NodeView node(const_cast<uint8_t*>(at), d);
    bool tolerant = false; // float segments compare within a tolerance: not a strict order
    for (int a = 0; a < d.numkeys; ++a) tolerant |= d.k[a].keytype == 'f' || d.k[a].keytype == 'd';
    // The float tolerances, 10 to the power -p computed as the stepwise
    // products: only float segments use them.
    float ft = 0.0f;
    double dt = 0.0;
    if (tolerant) float_tolerances(__zrprec[ix.hh], &ft, &dt);
    // -1: the search key sorts before entry i; 0: equal; 1: after.
    // A key of one string segment, the commonest, is compared without the
    // loop over segments and the dispatch on their types.
    const bool one_string = d.numkeys == 1 && d.k[0].keytype == 's';
    auto compare = [&](int16_t i) {
        const uint8_t* entry = node.key(i);
        int c = 0;
        if (one_string) {
            c = compare_string(d.k[0].keysize, seg[0], entry);
        } else {
            uint32_t off = 0;
            for (int a = 0; a < d.numkeys && c == 0; ++a) {
                c = compare_segment(d.k[a].keytype, d.k[a].keysize, seg[a], entry + off, ft, dt);
                off += d.k[a].keysize;
            }
        }
        if (c == 0 && with_location) {
            const int32_t loc = get_le32(entry + d.tkeysize - kLocationLen);
            c = loc > addr ? 1 : (loc < addr ? -1 : 0);
        }
        return c;
    };
    // The answer is the first entry not below the search key. Entries are in
    // ascending order, so with exact segment types it is found by bisection;
    // with float tolerances the entries are scanned from the first.
    int16_t first = 0;
    int c = 1;
    if (!tolerant) {
        int16_t lo = 0, hi = count;
        while (lo < hi) {
            const int16_t mid = static_cast<int16_t>(lo + (hi - lo) / 2);
            if (compare(mid) <= 0) hi = mid;
            else lo = static_cast<int16_t>(mid + 1);
        }
        first = lo;
        if (first < count) c = compare(first);
    } else {
        for (; first < count; ++first)
            if ((c = compare(first)) <= 0) break;
    }
    return {static_cast<int16_t>(c), first};
}

} // namespace zr

int16_t _ZRKSND(int16_t k, int16_t l, int16_t nl, const uint8_t* p, const void* data, int32_t addr,
                const int16_t* pi, int16_t* pos, char parse, int16_t _hh) {
    using namespace zr;
    // `p` is the key image of slot 0, behind its child field.
    const NodePlace r = place_in_node(IndexRef::of(k, l, nl, _hh), p - kChildLen, *pi, data, addr,
                                      static_cast<Search>(parse));
    *pos = r.position;
    return r.cmp;
}
