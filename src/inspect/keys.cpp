// Keys as inspection sees them: whole key images compared in index order, keys
// compared as an update does, and keys rendered as text.
#include <algorithm>
#include <bit>
#include <charconv>

#include "inspect/files.h"

namespace zr::inspect {

namespace {

// The backslash and the bar are escaped although printable, since one begins an escape and the
// other separates segments in format_key: a bar in a key comes out as \x7c.
void put_char(uint8_t c, std::string* out) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '|') out->push_back(static_cast<char>(c));
    else *out += "\\x" + detail::hex_byte(c).substr(2);
}

template <typename T>
void put_number(T v, std::string* out) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
}

// Numeric types read their own fixed width from p whatever size says, so the caller must have that
// many bytes there.
void render_segment(char type, uint16_t size, const uint8_t* p, std::string* out) {
    switch (type) {
    case 's':
        for (uint16_t j = 0; j < size && p[j] != 0; ++j) put_char(p[j], out);
        return;
    case 'c': put_char(p[0], out); return;
    case 'i': case 'h': put_number(get_le16s(p), out); return;
    case 'U': case 'H': put_number(get_le16(p), out); return;
    case 'l': put_number(get_le32(p), out); return;
    case 'L': put_number(get_le32u(p), out); return;
    case 'f': put_number(std::bit_cast<float>(get_le32u(p)), out); return;
    // The low half comes first; the high half is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    case 'd': put_number(std::bit_cast<double>(get_le32u(p) | (uint64_t{get_le32u(p + 4)} << 32)), out); return;
    default:
        for (uint16_t j = 0; j < size; ++j) *out += detail::hex_byte(p[j]).substr(2);
        return;
    }
}

} // namespace

// Segments lie packed without padding: sizes 4 and 2 are read at offsets 0 and 4.
std::string format_key(const IndexInfo& d, const uint8_t* key) {
    std::string out;
    uint32_t at = 0;
    for (size_t a = 0; a < d.segments.size(); ++a) {
        if (a) out += '|';
        render_segment(d.segments[a].type, d.segments[a].size, key + at, &out);
        at += d.segments[a].size;
    }
    return out;
}

namespace detail {

std::string hex_byte(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    return {'0', 'x', digits[b >> 4], digits[b & 15]};
}

Tolerances tolerances(int precision) {
    Tolerances t;
    // Clamping comes before the narrowing cast, which would turn 40000 into -25536.
    float_tolerances(static_cast<int16_t>(std::clamp(precision, 0, 32767)), &t.ft, &t.dt);
    return t;
}

// Both images must carry a 4-byte record location right after their last segment, as it breaks
// ties.
int compare_images(const _zrindex& d, const uint8_t* a, const uint8_t* b, const Tolerances& t) {
    uint32_t at = 0;
    for (int s = 0; s < d.numkeys; ++s) {
        const _zrindky& seg = d.k[s];
        if (int c = compare_key_segment(seg.keytype, seg.keysize, a + at, b + at, t.ft, t.dt)) return c;
        at += seg.keysize;
    }
    // Among equal keys the greater record location comes first.
    const int32_t la = get_le32(a + at), lb = get_le32(b + at);
    return la > lb ? -1 : (la < lb ? 1 : 0);
}

// Bytes must match exactly, with no float tolerance, and the record location is not compared.
bool same_key(const _zrindex& d, const uint8_t* a, const uint8_t* b) {
    uint32_t at = 0;
    for (int s = 0; s < d.numkeys; ++s) {
        const _zrindky& seg = d.k[s];
        for (uint16_t j = 0; j < seg.keysize; ++j) {
            if (a[at + j] != b[at + j]) return false;
            // What follows a string's terminator is ignored, but the next segment still starts a
            // full keysize further on.
            if (seg.keytype == 's' && a[at + j] == 0) break;
        }
        at += seg.keysize;
    }
    return true;
}

std::string render_key(const _zrindex& d, const uint8_t* key) { return format_key(index_info(d, 0), key); }

} // namespace detail
} // namespace zr::inspect
