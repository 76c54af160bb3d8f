// Writes a whole live record at `datal`: the prefix (blank mark, length) and the data.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"
#include "os/os.h"

int16_t _ZRWRTDA(int16_t k, const void* data, int32_t datasize, int32_t datal, int16_t _hh) {
    using namespace zr;
    if (datasize < 1 || datasize > kMaxRecord) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    // No record of a data file ends past the largest file position, whatever
    // a damaged prefix or header may claim.
    if (int64_t{datal} + kPrefixLen + datasize > INT32_MAX) return ZR_SEEK_RECORD_WRITE;
    if (os::os_seek(f.fdata, datal) != 0) return ZR_SEEK_RECORD_WRITE;
    uint8_t prefix[kPrefixLen];
    encode_prefix({kLiveMark, static_cast<uint16_t>(datasize)}, prefix);

    // Prefix and data go in one transfer, one flush: a program that dies while
    // it writes leaves the slot as it was or the whole new record, never a live
    // mark before the old data of a reused record, nor a slot cut off at the end
    // of the file. In multi-user mode one lock covers the slot while it fits one
    // piece, which every record of up to 32497 bytes does.
    const uint32_t size = static_cast<uint32_t>(datasize);
    if (!multi_user(_hh) || kPrefixLen + size <= kPiece) {
        // The file stands at the record: the lock is taken from there.
        int32_t n;
        int16_t s = locked_write2({.fh = f.fdata, .k = k, .l = kDataFileLockNo, .pos = kHere, .len = kPrefixLen + size,
                                   .fell_short = ZR_WRITE_RECORD_LAST, .flush = true},
                                  prefix, kPrefixLen, data, size, _hh, &n);
        // A short write that ended within the first piece of the data says so.
        if (s == ZR_WRITE_RECORD_LAST && n >= kPrefixLen && size > kPiece &&
            static_cast<uint32_t>(n - kPrefixLen) < kPiece)
            return ZR_WRITE_RECORD_FIRST;
        return s;
    }
    // A longer record is written piece by piece, each under its own lock, the
    // data before the prefix: a record whose data could not be written never
    // shows a live mark, and a deleted record taken for reuse stays deleted.
    if (os::os_seek(f.fdata, int64_t{datal} + kPrefixLen) != 0) return ZR_SEEK_RECORD_WRITE;
    int16_t s = _ZRWRTDD(k, data, static_cast<uint16_t>(datasize), _hh);
    if (s) return s;
    if (os::os_seek(f.fdata, datal) != 0) return ZR_SEEK_RECORD_WRITE;
    return _ZRWRTDD(k, prefix, kPrefixLen, _hh);
}
