// Loads a dBase III file into a new data file of fixed-length records: one
// record per dBase record not marked "*", its bytes behind the delete flag as
// they stand. Every failure closes the dBase file and removes the new data file.
#include <algorithm>

#include "data/data.h"
#include "lock/lock.h"
#include "maint/dbase.h"
#include "maint/maint.h"
#include "os/os.h"

namespace {
// The new file takes a record and its prefix for every dBase record not marked
// "*", and every one must end at the largest file position or below. Only when
// the dBase file holds more records than could fit are the marks read, and the
// import is refused before the new file exists when too many are live.
int16_t import_room(int db, int32_t count, uint16_t headlen, uint16_t reclen) {
    using namespace zr;
    if (reclen < 2 || reclen - 1 > kMaxFixedSize || count <= 0) return ZR_OK; // refused further on
    const int64_t per = int64_t{reclen} - 1 + kPrefixLen;
    const int64_t fit = (int64_t{INT32_MAX} - kFieldTablePos) / per;
    if (count <= fit) return ZR_OK;
    // Records the file does not hold are never imported.
    const int64_t size = os::os_seek_end(db);
    const int64_t held = size < 0 ? count : std::min<int64_t>(count, std::max<int64_t>(0, size - headlen) / reclen);
    if (held <= fit) return ZR_OK;
    int64_t live = 0;
    for (int64_t n = 0; n < held; ++n) {
        uint8_t flag;
        // A record that cannot be read ends the import there anyway.
        if (os::os_seek(db, int64_t{headlen} + n * reclen) != 0 || os::os_read(db, &flag, 1) != 1) break;
        if (flag != dbase::kDeletedFlag && ++live > fit) return ZR_SEEK_RECORD_WRITE;
    }
    return ZR_OK;
}

// Adds each of the `count` records that follow, unless it is marked deleted,
// to the new data file in slot `k`, in file order.
int16_t load_records(int db, int16_t k, int32_t count, uint16_t reclen, int16_t hh) {
    using namespace zr;
    os::Buffer buf;
    if (!buf.allocate(reclen)) return ZR_DB3_NOMEM_RECORD;
    uint8_t* rec = buf.data();
    for (int32_t n = 1; n <= count; ++n) {
        if (os::os_read(db, rec, reclen) != reclen) return ZR_DB3_READ_RECORD;
        if (rec[0] == dbase::kDeletedFlag) continue;
        if (int16_t s = ZRADD(k, rec + 1, 0, 'y', hh)) return s;
    }
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZRIMPDB3(const char* name, const char* dbase3, int32_t* numrec, int32_t* fixsize,
                                   int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    // The dBase file is only read.
    const int db = os::os_open_read(dbase3);
    if (db < 0) return ZR_DB3_OPEN;
    uint8_t head[dbase::kHeaderPrefixLen];
    if (os::os_read(db, head, sizeof head) != static_cast<int32_t>(sizeof head)) {
        os::os_close(db);
        return ZR_DB3_READ_HEADER;
    }
    const int32_t count = get_le32(head + dbase::kCountPos);
    const uint16_t headlen = get_le16(head + dbase::kHeaderLenPos);
    const uint16_t reclen = get_le16(head + dbase::kRecordLenPos);
    if (int16_t s = import_room(db, count, headlen, reclen)) {
        os::os_close(db);
        return s;
    }
    const int16_t k = ZRCRDATA(name, static_cast<uint16_t>(reclen - 1), 0, nullptr, _hh);
    if (k < 0) {
        os::os_close(db);
        return k;
    }
    _fileman& f = __zr[_hh][k];
    RangeLock whole(f.fdata, k, kDataFileLockNo, 0, kWholeFile, _hh);
    auto fail = [&](int16_t status) {
        whole.release();
        ZRCLOSED(k, _hh);
        os::os_remove(name);
        os::os_close(db);
        return status;
    };
    if (whole.failed()) return fail(whole.status());
    if (os::os_seek(db, headlen) != 0) return fail(ZR_DB3_SEEK);
    if (int16_t s = load_records(db, k, count, reclen, _hh)) return fail(s);
    if (os::os_close(db) != 0) {
        whole.release();
        ZRCLOSED(k, _hh);
        os::os_remove(name);
        return ZR_DB3_CLOSE;
    }
    if (numrec) *numrec = f._dat.numrec;
    if (fixsize) *fixsize = f._dat.size;
    if (int16_t s = whole.release(); s < 0) return s;
    return k;
}
