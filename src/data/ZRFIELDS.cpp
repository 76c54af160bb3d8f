// Reads a data file's field table into the caller's array; the number of descriptors.
#include "data/data.h"
#include "os/os.h"

namespace {
// Reads `count` descriptors at the current position into fd.
bool read_fields(int16_t fdata, _zr_field* fd, uint32_t count) {
    using namespace zr;
    const uint32_t bytes = count * kFieldLen;
    if (zr::os::os_read(fdata, fd, bytes) != static_cast<int32_t>(bytes)) return false;
    // The descriptors are read into the array they fill and decoded there.
    for (uint32_t i = 0; i < count; ++i) fd[i] = decode_field(reinterpret_cast<const uint8_t*>(&fd[i]));
    return true;
}
} // namespace

extern "C" ZR_API int16_t ZRFIELDS(int16_t k, _zr_field* fd, int16_t _hh) {
    using namespace zr;
    int32_t n;
    int16_t s = ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, &n, _hh);
    if (s) return s;
    if (n == 0) return 0;
    if (!fd) return ZR_READ_FIELDS_FIRST;
    const int16_t fdata = __zr[_hh][k].fdata;
    if (os::os_seek(fdata, kFieldTablePos) != 0) return ZR_READ_FIELDS_FIRST;
    uint32_t left = static_cast<uint32_t>(n);
    if (left * kFieldLen > kPiece) {
        if (!read_fields(fdata, fd, kFieldsPerPiece)) return ZR_READ_FIELDS_FIRST;
        fd += kFieldsPerPiece;
        left -= kFieldsPerPiece;
    }
    if (!read_fields(fdata, fd, left)) return ZR_READ_FIELDS;
    return static_cast<int16_t>(n);
}
