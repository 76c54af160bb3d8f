// Writes a whole live record at `datal`: the prefix (blank mark, length) and the data.
#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZRWRTDA(int16_t k, const void* data, int32_t datasize, int32_t datal, int16_t _hh) {
    using namespace zr;
    if (datasize < 1 || datasize > kMaxRecord) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    if (!os::os_seek(f.fdata, datal)) return ZR_SEEK_RECORD_WRITE;
    uint8_t prefix[kPrefixLen] = {static_cast<uint8_t>(kLiveMark), 0, 0};
    put_le16(prefix + 1, static_cast<uint16_t>(datasize));

    if (!multi_user(_hh)) {
        // No locks to keep apart: prefix and data go in one transfer, one flush.
        const uint32_t size = static_cast<uint32_t>(datasize);
        int32_t n = os::os_write2(f.fdata, prefix, kPrefixLen, data, size);
        if (auto_update(_hh)) {
            int16_t s = _ZRAUTO(f.fdata, k, kDataFileLockNo, _hh);
            if (s) return s;
        }
        if (n == static_cast<int32_t>(kPrefixLen + size)) return ZR_OK;
        if (n < kPrefixLen) return ZR_WRITE_RECORD_LAST;
        return (size > kPiece && static_cast<uint32_t>(n - kPrefixLen) < kPiece) ? ZR_WRITE_RECORD_FIRST
                                                                                  : ZR_WRITE_RECORD_LAST;
    }
    int16_t s = _ZRWRTDD(k, prefix, kPrefixLen, _hh);
    if (s) return s;
    return _ZRWRTDD(k, data, static_cast<uint16_t>(datasize), _hh);
}
