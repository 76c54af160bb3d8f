// The bytes behind the records a data file's counters count. An add writes its
// record and then the counters; a program that ends between the two, or while
// it writes the record, leaves at most that one record behind them, and its
// add never returned: that is cut off. A program that added without
// auto-update and ended without ZRCLOSED leaves whole records behind counters
// that say fewer, each of whose adds returned 0: those are never written over
// nor cut, and the file is refused until its counters are counted again.
#include "data/data.h"
#include "os/os.h"

namespace {
using namespace zr;

// Whether the `tail` bytes behind the counted records at `at` are no more than
// one record: shorter than a prefix, or a record's worth by the length the
// file gives its records (fixed) or the prefix there gives its own (variable).
// 1 yes, 0 no, or a status.
int16_t one_record_at_most(int16_t fdata, const _zrdata& d, int32_t at, int64_t tail) {
    if (tail < kPrefixLen) return 1;
    if (fixed_length(d)) return tail <= int64_t{kPrefixLen} + d.size ? 1 : 0;
    uint8_t raw[kPrefixLen];
    if (!os::os_seek(fdata, at)) return ZR_SEEK_RECORD;
    if (os::os_read(fdata, raw, kPrefixLen) != kPrefixLen) return ZR_READ_PREFIX;
    const RecordPrefix p = decode_prefix(raw);
    // A prefix no add writes is no add's leftover: what lies there is left to the repair.
    if ((p.mark != kLiveMark && p.mark != kDeletedMark) || !prefix_length_ok(d, p.len)) return 0;
    return tail <= int64_t{kPrefixLen} + p.len ? 1 : 0;
}
} // namespace

int16_t settle_counted_end(int16_t k, int16_t seek_failed, int16_t hh) {
    using namespace zr;
    const _fileman& f = __zr[hh][k];
    const int32_t at = f._dat.nextdata;
    const int64_t end = os::os_seek_end(f.fdata);
    if (end < 0) return seek_failed;
    // A file shorter than its counters say is the reads' to report.
    if (end <= at) return ZR_OK;
    const int16_t one = one_record_at_most(f.fdata, f._dat, at, end - at);
    if (one < 0) return one;
    if (one == 0) return ZR_UNCOUNTED_RECORDS;
    return os::os_truncate(f.fdata, at) == 0 ? ZR_OK : ZR_TRUNCATE;
}
