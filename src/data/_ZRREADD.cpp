// Reads the whole record at `datal`, live or deleted, into the caller's buffer.
#include <optional>

#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace zr {
namespace {
// One piece of record data at the current position, under its own lock.
int16_t read_piece(int16_t k, uint8_t* to, uint32_t n, int16_t fail, int16_t hh) {
    return locked_read(
        {.fh = __zr[hh][k].fdata, .k = k, .l = kDataFileLockNo, .pos = kHere, .len = n, .fell_short = fail}, to, hh);
}
} // namespace
} // namespace zr

int16_t _ZRREADD(int16_t k, void* data, int32_t datal, int16_t* deleted, int16_t _hh) {
    uint16_t len;
    return zr::read_record(k, data, datal, deleted, &len, _hh);
}

int16_t zr::read_record(int16_t k, void* data, int32_t datal, int16_t* deleted, uint16_t* len, int16_t _hh) {
    // Every record read goes through here: a caller's missing buffer is refused
    // as the add and the updates refuse it.
    if (!data) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    auto* to = static_cast<uint8_t*>(data);

    if (!multi_user(_hh) && fixed_length(f._dat) && f._dat.size <= kMaxRecord) {
        // The length is known: prefix and data in one transfer.
        if (os::os_seek(f.fdata, datal) != 0) return ZR_SEEK_RECORD;
        uint8_t prefix[kPrefixLen];
        const uint32_t size = static_cast<uint32_t>(f._dat.size);
        int32_t got = os::os_read2(f.fdata, prefix, kPrefixLen, to, size);
        if (got < kPrefixLen) return ZR_READ_PREFIX;
        const RecordPrefix p = decode_prefix(prefix);
        if (!prefix_length_ok(f._dat, p.len)) return ZR_READ_PREFIX;
        *deleted = p.deleted() ? 1 : 0;
        *len = static_cast<uint16_t>(size);
        uint32_t body = static_cast<uint32_t>(got - kPrefixLen);
        if (body == size) return ZR_OK;
        return (size > kPiece && body < kPiece) ? ZR_READ_RECORD_FIRST : ZR_READ_RECORD_LAST;
    }

    // In multi-user mode one lock covers the whole record from its prefix's
    // read to its data's, so that its mark and its data come from one state:
    // another program's add writes a deleted record's place whole under that
    // lock. A fixed length is known beforehand; else the prefix is read under
    // a lock of its own bytes, held until the record's (whose length it
    // gives) is taken. A location before the file's start is left to the
    // prefix's seek to refuse, and no record ends past the largest position.
    std::optional<RangeLock> prefix_lock, record;
    const bool shared = multi_user(_hh) && datal >= 0;
    const bool known = fixed_length(f._dat) && f._dat.size <= kMaxRecord;
    auto fits = [datal](int64_t n) { return int64_t{datal} + kPrefixLen + n <= INT32_MAX; };
    if (shared) {
        const int32_t n = known ? f._dat.size : 0;
        if (!fits(n)) return ZR_READ_RECORD_LAST;
        auto& first = known ? record : prefix_lock;
        first.emplace(f.fdata, k, kDataFileLockNo, datal, kPrefixLen + n, _hh, LockKind::read);
        if (first->failed()) return first->status();
    }
    uint16_t u;
    int16_t s = _ZREX15(k, datal, &u, deleted, _hh);
    if (s) return s;
    *len = u;
    if (shared && !known) {
        if (!fits(u)) return ZR_READ_RECORD_LAST;
        record.emplace(f.fdata, k, kDataFileLockNo, datal, kPrefixLen + u, _hh, LockKind::read);
        if (record->failed()) return record->status();
        if ((s = prefix_lock->release()) < 0) return s;
    }
    os::pause_point(os::Pause::prefix_read);
    uint32_t left = u;
    if (left > kPiece) {
        s = read_piece(k, to, kPiece, ZR_READ_RECORD_FIRST, _hh);
        if (s) return s;
        left -= kPiece;
        to += kPiece;
    }
    if ((s = read_piece(k, to, left, ZR_READ_RECORD_LAST, _hh)) != 0) return s;
    return record ? record->release() : int16_t{ZR_OK};
}

int16_t zr::read_to_cursor(int16_t k, int32_t rec, int32_t loc, void* data, int16_t* deleted, bool moves_anyway,
                           int16_t hh) {
    int16_t mark = 0;
    const int16_t s = _ZRREADD(k, data, loc, &mark, hh);
    if (s && !moves_anyway) return s;
    if (deleted) *deleted = mark;
    _fileman& f = __zr[hh][k];
    f.currec = rec;
    f.datapos = loc;
    return s;
}
