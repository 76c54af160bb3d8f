// Creates a data file (stamp, counters, field table) and leaves it open in a
// free slot; every failure after the file exists removes it again.
#include <algorithm>

#include "data/data.h"
#include "lock/lock.h"
#include "os/os.h"

namespace {
// Writes the field table (laid out as data.h tells), filling in the lengths the
// type letters fix.
int16_t write_fields(int16_t fdata, uint16_t num_fd, _zr_field* fd) {
    using namespace zr;
    uint8_t piece[kFieldsPerPiece * kFieldLen];
    for (uint32_t first = 0; first < num_fd; first += kFieldsPerPiece) {
        const uint32_t count = std::min<uint32_t>(kFieldsPerPiece, num_fd - first);
        for (uint32_t i = 0; i < count; ++i) {
            _zr_field& f = fd[first + i];
            if (const int len = type_size(f.f_type); len > 0) f.f_length = static_cast<uint16_t>(len);
            encode_field(f, piece + i * kFieldLen);
        }
        const uint32_t bytes = count * kFieldLen;
        if (os::os_write(fdata, piece, bytes) != static_cast<int32_t>(bytes)) return ZR_WRITE_FIELD;
    }
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZRCRDATA(const char* name, int32_t fixsize, uint16_t num_fd, _zr_field* fd,
                                   int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    const int16_t k = _ZRGETST(_hh);
    if (k < 0) return k;
    if (!name) return ZR_CREATE_DATA;
    if (os::os_exists(name)) return ZR_FILE_EXISTS;
    if (!(fixsize >= 1 && fixsize <= kMaxFixedSize) && fixsize != kVariableSize) return ZR_BAD_RECORD_SIZE;
    _fileman& f = __zr[_hh][k];
    const int16_t fdata = _ZREX32(name, _hh);
    if (fdata < 0) return open_refusal(fdata, ZR_CREATE_DATA);

    auto fail = [&](int16_t status) {
        os::os_close(fdata);
        os::os_remove(name);
        f.fdata = -1;
        return status;
    };
    const int32_t fields = int32_t{num_fd} * kFieldLen;
    if (fields > kMaxFieldBytes) return fail(ZR_TOO_MANY_FIELDS);
    if (num_fd > 0 && !fd) return fail(ZR_WRITE_FIELD);

    f.fdata = fdata;
    f._dat = {0, 0, fixsize, kFieldTablePos + fields, fields};
    f.owrec = -1;
    int16_t s;
    {
        RangeLock whole(fdata, k, kDataFileLockNo, 0, kWholeFile, _hh);
        if (whole.failed()) return fail(whole.status());
        // The lock goes before the file is closed, so that the table forgets it.
        auto fail_locked = [&](int16_t status) {
            whole.release();
            return fail(status);
        };
        if ((s = _ZRWRTEV(fdata, kDataSignature, k, kDataFileLockNo, _hh)) != 0) return fail_locked(s);
        if ((s = _ZRUPDH(k, _hh)) != 0) return fail_locked(s);
        if (fields > 0 && (s = write_fields(fdata, num_fd, fd)) != 0) return fail_locked(s);
        // The file is complete on disk; a failed release is reported, and the
        // file is closed, but kept.
        s = whole.release();
    }
    if (s < 0) {
        os::os_close(fdata);
        f.fdata = -1;
        return s;
    }
    set_file_access(fdata, _hh); // written straight to disk until now
    f.update = kSlotClean;
    f.numindex = 0;
    for (_zrinval*& iv : f._inval) iv = nullptr;
    f.currec = 0;
    f.datapos = 0;
    return k;
}
