// The bytes behind the records a data file's counters count. A multi-user add
// writes its record and then the counters; a program that ends between the
// two, or while it writes the record, leaves at most that one record behind
// them, and its add never returned. A program that added in single-user mode
// without auto-update and ended without ZRCLOSED leaves records behind
// counters that say fewer, each of whose adds returned 0, the last one perhaps
// cut short by the end. Only a record cut short is cut off at the open, where
// no one can tell which kind of program left it; a whole record, or more, is
// never written over nor cut, and the file is refused until its counters are
// counted again. A multi-user add, which only ever meets what another
// multi-user program left since the open, also cuts one whole record.
#include "data/data.h"
#include "os/os.h"

namespace {
using namespace zr;

constexpr int kCounterRereads = 8;

// What the `tail` bytes behind the counted records at `at` are, by the length
// the file gives its records (fixed) or the prefix there gives its own
// (variable): 1 one record cut short (or shorter than a prefix), 2 one whole
// record, 0 more than one record or no add's record; or a status.
int16_t one_record_at_most(int16_t fdata, const _zrdata& d, int32_t at, int64_t tail) {
    if (tail < kPrefixLen) return 1;
    auto sized = [tail](int64_t whole) -> int16_t { return tail < whole ? 1 : (tail == whole ? 2 : 0); };
    if (fixed_length(d)) return sized(int64_t{kPrefixLen} + d.size);
    uint8_t raw[kPrefixLen];
    if (os::os_seek(fdata, at) != 0) return ZR_SEEK_RECORD;
    if (os::os_read(fdata, raw, kPrefixLen) != kPrefixLen) return ZR_READ_PREFIX;
    const RecordPrefix p = decode_prefix(raw);
    // A prefix no add writes is no add's leftover: what lies there is left to the repair.
    if ((p.mark != kLiveMark && p.mark != kDeletedMark) || !prefix_length_ok(d, p.len)) return 0;
    return sized(int64_t{kPrefixLen} + p.len);
}
} // namespace

int16_t settle_counted_end(int16_t k, int16_t seek_failed, bool cut_whole, int16_t hh) {
    using namespace zr;
    const _fileman& f = __zr[hh][k];
    int32_t at;
    int64_t end;
    for (int reread = 0;; ++reread) {
        at = f._dat.nextdata;
        end = os::os_seek_end(f.fdata);
        if (end < 0) return seek_failed;
        // A file shorter than its counters say is the reads' to report.
        if (end <= at) return ZR_OK;
        // Multi-user mode: on a file server the counters read under the lock
        // may still lag behind another program's last add, whose record the
        // length already shows. They are read again before anything behind
        // them is judged, until two readings agree.
        if (!multi_user(hh) || reread >= kCounterRereads) break;
        if (const int16_t r = _ZRRDDH(k, hh)) return r;
        if (f._dat.nextdata == at) break;
    }
    const int16_t one = one_record_at_most(f.fdata, f._dat, at, end - at);
    if (one < 0) return one;
    if (one == 0 || (one == 2 && !cut_whole)) return ZR_UNCOUNTED_RECORDS;
    // A file open for reading only keeps the piece: nothing reads past the
    // counted records.
    if (!os::os_writable(f.fdata)) return ZR_OK;
    return os::os_truncate(f.fdata, at) == 0 ? ZR_OK : ZR_TRUNCATE;
}
