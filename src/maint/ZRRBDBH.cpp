// Opens a data file whose header counters cannot be trusted and counts them
// again from the records: how many, how many deleted, their size, and where the
// next record goes. The file stays open in the slot returned.
#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"
#include "maint/maint.h"
#include "os/os.h"

extern "C" ZR_API int16_t ZRRBDBH(const char* name, void* data, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (!os::os_exists(name)) return ZR_REBUILD_NO_FILE;
    const int16_t k = _ZRGETST(_hh);
    if (k < 0) return k;
    if (!data) return ZR_BAD_RECORD_LENGTH;
    _fileman& f = __zr[_hh][k];
    const int16_t fdata = _ZREX33(name, _hh);
    if (fdata < 0) return open_refusal(fdata, ZR_REBUILD_OPEN);
    // Counting anew writes the counters: a file this program may only read is refused.
    if (!os::os_writable(fdata)) {
        os::os_close(fdata);
        return ZR_READ_ONLY;
    }
    f.fdata = fdata;
    RangeLock whole(fdata, k, kDataFileLockNo, 0, kWholeFile, _hh);
    // Every failure from here on closes the file and frees the slot again.
    auto fail = [&](int16_t status) {
        whole.release();
        os::os_close(fdata);
        lock_row_clear(_hh, k, kDataFileLockNo);
        f.fdata = -1;
        f.update = kSlotFree;
        return status;
    };
    if (whole.failed()) {
        os::os_close(fdata);
        f.fdata = -1;
        return whole.status();
    }
    const int64_t end = os::os_seek_end(fdata);
    if (end < 0 || end > INT32_MAX) return fail(ZR_REBUILD_LENGTH);
    f.update = kSlotDirty;
    for (_zrinval*& iv : f._inval) iv = nullptr;
    f.numindex = 0;
    f.owrec = -1;
    int16_t s = _ZRCHKEV(fdata, kDataSignature, k, kDataFileLockNo, _hh);
    if (s) return fail(s);

    // The counters as they stand: only the field table's length is relied on,
    // and the record size when it is one a data file can have.
    // The whole-file lock covers the header's: no release of it can fail.
    uint8_t raw[kHeaderLen];
    s = locked_read({.fh = fdata, .k = k, .l = kDataFileLockNo, .pos = kHeaderPos, .len = kHeaderLen,
                     .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_HEADER_READ,
                     .fell_short = ZR_READ_HEADER},
                    raw, _hh);
    if (s) return fail(s);
    const _zrdata was = decode_header(raw);
    if (was.fields < 0 || was.fields > kMaxFieldBytes || kFieldTablePos + was.fields > end) return fail(ZR_READ_HEADER);
    const bool size_valid = was.size == kVariableSize || (was.size >= 1 && was.size <= kMaxFixedSize);

    // The scan reads every slot as a variable-length record, prefix and data.
    f._dat = {0, 0, kVariableSize, kFieldTablePos + was.fields, was.fields};
    int32_t ll = kFieldTablePos + was.fields;
    int32_t size = -2; // no record seen yet
    while (ll < end) {
        uint16_t len;
        int16_t mark;
        if ((s = _ZREX15(k, ll, &len, &mark, _hh)) != 0) return fail(s);
        if ((s = _ZRREADD(k, data, ll, &mark, _hh)) != 0) return fail(s);
        if (mark) ++f._dat.delrec;
        ++f._dat.numrec;
        if (len != size && size != kVariableSize) size = size == -2 ? len : kVariableSize;
        ll += len + kPrefixLen;
    }
    // A file without records keeps a valid size from its header, else variable lengths.
    f._dat.size = size != -2 ? size : (size_valid ? was.size : kVariableSize);
    f._dat.nextdata = ll;

    if (multi_user(_hh)) {
        if ((s = _ZRUPDH(k, _hh)) != 0) return fail(s);
        if ((s = whole.release()) < 0) return fail(s);
    } else if (auto_update(_hh)) {
        f.update = kSlotClean;
        if ((s = _ZRUPDH(k, _hh)) != 0) return fail(s);
    }
    // The cursor as after opening: on record 1, behind the field table.
    f.currec = 1;
    f.datapos = first_record_pos(f._dat);
    return k;
}
