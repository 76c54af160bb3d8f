// The header counters, the field descriptors and the field lengths of the data
// file format.
#include <cstring>

#include "data/data.h"

namespace zr {

// Offsets count from the header, not the file: out + 12 lands at file position 16. decode_header
// must mirror them.
void encode_header(const _zrdata& d, uint8_t out[kHeaderLen]) {
    put_le32(out + 0, d.numrec);
    put_le32(out + 4, d.delrec);
    put_le32(out + 8, d.size);
    put_le32(out + 12, d.nextdata);
    put_le32(out + 16, d.fields);
}

_zrdata decode_header(const uint8_t in[kHeaderLen]) {
    // The values fill _zrdata by position, so their order matters as much as the offsets.
    return {get_le32(in + 0), get_le32(in + 4), get_le32(in + 8), get_le32(in + 12), get_le32(in + 16)};
}

bool header_plausible(const _zrdata& d) {
    // Size 0 must fail here, since fixed_length would take it for variable-length.
    if (d.size != kVariableSize && (d.size < 1 || d.size > kMaxFixedSize)) return false;
    if (d.fields < 0 || d.fields > kMaxFieldBytes) return false;
    if (d.numrec < 0 || d.delrec < 0 || d.delrec > d.numrec) return false;
    const int64_t first = int64_t{kFieldTablePos} + d.fields;
    if (d.nextdata < first) return false;
    const int64_t per = int64_t{d.size} + kPrefixLen;
    // With fields 72, size 10 and numrec 3, first is 96 and per 13, so nextdata must be exactly
    // 135. The 64-bit product keeps a huge numrec from wrapping into a match.
    if (fixed_length(d)) return d.nextdata == first + per * d.numrec;
    // Every variable-length record takes at least four bytes.
    return (d.nextdata - first) >= int64_t{d.numrec} * (kPrefixLen + 1);
}

namespace {
constexpr int kFieldTypeAt = 0;
constexpr int kFieldDescAt = 1;
constexpr int kFieldLengthAt = 34;
static_assert(kFieldDescAt + sizeof(_zr_field::f_desc) == kFieldLengthAt);
} // namespace

void encode_field(const _zr_field& f, uint8_t out[kFieldLen]) {
    out[kFieldTypeAt] = static_cast<uint8_t>(f.f_type);
    // All 33 bytes are copied, so a description that fills them needs no terminator.
    std::memcpy(out + kFieldDescAt, f.f_desc, sizeof f.f_desc);
    put_le16(out + kFieldLengthAt, f.f_length);
}

_zr_field decode_field(const uint8_t in[kFieldLen]) {
    _zr_field f;
    f.f_type = static_cast<char>(in[kFieldTypeAt]);
    std::memcpy(f.f_desc, in + kFieldDescAt, sizeof f.f_desc);
    f.f_length = get_le16(in + kFieldLengthAt);
    return f;
}

// Letters are case-sensitive: 'l' gives 4, 'S' gives -1. In index creation a positive result
// replaces the caller's segment size, while 0 leaves it to be checked.
int type_size(char type) {
    switch (type) {
    case 's': return 0;
    case 'c': return 1;
    case 'i': case 'h': case 'U': case 'H': return 2;
    case 'l': case 'L': case 'f': return 4;
    case 'd': return 8;
    default: return -1;
    }
}

} // namespace zr
