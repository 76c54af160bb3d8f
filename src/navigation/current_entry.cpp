// Whether an entry of a cursor's leaf copy still names its record. In
// multi-user mode the copy is kept between calls, and another program may have
// purged the data file or given a deleted record's place to a new record since
// it was taken: the entry then points where another record, or none, begins.
// The record found at the entry's location must carry the entry's key.
#include <algorithm>
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "os/os.h"

namespace zr {
namespace {

// A record of a variable-length file up to this long is read whole by its check.
constexpr uint32_t kWholeRecordRead = 4096;

// Whether the record bytes `rec` (zeros past the record's end) carry the key
// of the key image `image`: each segment equal by the rules of the index, or
// byte for byte (a float that is no number equals nothing by those rules).
bool carries_key(const _zrindex& d, const uint8_t* rec, const uint8_t* image, int16_t hh) {
    // The float tolerances are taken when a float segment first differs in its bytes.
    float ft = 0.0f;
    double dt = 0.0;
    bool tolerances = false;
    uint32_t at = 0;
    for (int a = 0; a < d.numkeys; ++a) {
        const _zrindky& seg = d.k[a];
        const uint8_t* r = rec + seg.offset;
        if (std::memcmp(r, image + at, seg.keysize) != 0) {
            if (!tolerances && (seg.keytype == 'f' || seg.keytype == 'd')) {
                float_tolerances(__zrprec[hh], &ft, &dt);
                tolerances = true;
            }
            if (compare_key_segment(seg.keytype, seg.keysize, r, image + at, ft, dt) != 0) return false;
        }
        at += seg.keysize;
    }
    return true;
}

// Whether a record of `len` bytes can begin at `loc` of the file as its
// counters describe it now.
bool record_fits(const _zrdata& h, int32_t loc, uint16_t len) {
    const int64_t off = int64_t{loc} - first_record_pos(h);
    if (off < 0 || int64_t{loc} + kPrefixLen + len > h.nextdata) return false;
    if (!fixed_length(h)) return true;
    const int64_t per = int64_t{h.size} + kPrefixLen;
    return off % per == 0 && off / per < h.numrec;
}

// The bytes of a record read for the comparison: on the stack when they are
// few, as they nearly always are.
class KeyBytes {
public:
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() {
        if (p_ != local_) os::os_free(p_);
    }
    uint8_t* get(uint32_t n) {
        if (n > sizeof local_) p_ = static_cast<uint8_t*>(os::os_alloc(n));
        return p_;
    }

private:
    uint8_t local_[kWholeRecordRead];
    uint8_t* p_ = local_;
};

// entry_names_record, and with `data` also the read of the record when it is
// short: the check then reads it whole (*whole true), so that nothing is read
// twice. Every transfer stays inside the record, which another program may
// have locked next to others it has not.
int16_t check_entry(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted, bool* whole) {
    const int16_t k = ix.k, hh = ix.hh;
    _fileman& f = ix.file;
    const _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    const NodeView v(x->curnode, d);
    const int32_t loc = v.child(pos);
    if (!record_fits(f._dat, loc, 0)) return ZR_RECORD_COUNT_CHANGED;
    uint16_t len;
    int16_t mark;
    int16_t s = _ZREX15(k, loc, &len, &mark, hh);
    // In a variable-length file a place inside a record holds no prefix.
    if (s == ZR_READ_PREFIX && !fixed_length(f._dat)) return ZR_RECORD_COUNT_CHANGED;
    if (s) return s;
    if (!record_fits(f._dat, loc, len)) return ZR_RECORD_COUNT_CHANGED;
    // The record's bytes up to its last key byte (zeros past its end, as keys
    // are taken), or the whole record when it is short and wanted.
    const uint32_t extent = key_extent(d);
    const uint32_t n = data && len <= kWholeRecordRead ? len : std::min<uint32_t>(len, extent);
    KeyBytes buf;
    uint8_t* rec = buf.get(std::max(n, extent));
    if (!rec) return ZR_NOMEM_WORK;
    if (n < extent) std::memset(rec + n, 0, extent - n);
    if (n > 0) {
        const int32_t at = loc + kPrefixLen;
        RangeLock lock(f.fdata, k, kDataFileLockNo, at, static_cast<int32_t>(n), hh, LockKind::read);
        if (lock.failed()) return lock.status();
        if (os::os_seek(f.fdata, at) != 0) return ZR_SEEK_RECORD;
        const int32_t got = os::os_read(f.fdata, rec, n);
        if ((s = lock.release()) < 0) return s;
        if (got != static_cast<int32_t>(n)) return ZR_READ_RECORD_LAST;
    }
    if (!carries_key(d, rec, v.key(pos), hh)) return ZR_RECORD_COUNT_CHANGED;
    if (data && n == len) {
        std::memcpy(data, rec, len);
        if (deleted) *deleted = mark;
        *whole = true;
    }
    return ZR_OK;
}

} // namespace

int16_t entry_names_record(const IndexRef& ix, int16_t pos) {
    return check_entry(ix, pos, nullptr, nullptr, nullptr);
}

int16_t entry_in_step(const IndexRef& ix, int16_t pos) {
    const int16_t s = entry_names_record(ix, pos);
    return s == ZR_RECORD_COUNT_CHANGED ? int16_t{ZR_INDEX_INCOMPLETE} : s;
}

int16_t record_in_step(const IndexRef& ix, int16_t pos, const void* data, uint16_t len, int16_t otherwise) {
    const _zrindat* x = ix.x;
    const _zrindex& d = x->_ind;
    const NodeView v(x->curnode, d);
    // The commonest case first, without a padded copy: every segment lies
    // within the record read and equals the entry's byte for byte.
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t* image = v.key(pos);
    bool equal = true;
    for (int a = 0, at = 0; a < d.numkeys && equal; at += d.k[a].keysize, ++a)
        equal = uint32_t{d.k[a].offset} + d.k[a].keysize <= len &&
                std::memcmp(bytes + d.k[a].offset, image + at, d.k[a].keysize) == 0;
    if (equal) return ZR_OK;
    KeySource keys;
    const void* rec = keys.of(data, len, key_extent(d));
    if (!rec) return ZR_NOMEM_WORK;
    return carries_key(d, static_cast<const uint8_t*>(rec), image, ix.hh) ? int16_t{ZR_OK} : otherwise;
}

int16_t read_current(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted) {
    const _fileman& f = ix.file;
    if (!data) return read_entry(ix, pos, data, deleted, nullptr); // refused as ever
    if (!fixed_length(f._dat)) {
        // Where the records of a variable-length file begin only the records
        // themselves tell: nothing is read into the caller's buffer from a
        // place that may lie inside a record.
        bool whole = false;
        const int16_t s = check_entry(ix, pos, data, deleted, &whole);
        return s || whole ? s : read_entry(ix, pos, data, deleted, nullptr);
    }
    const _zrindat* x = ix.x;
    const NodeView v(x->curnode, x->_ind);
    if (!record_fits(f._dat, v.child(pos), static_cast<uint16_t>(f._dat.size))) return ZR_RECORD_COUNT_CHANGED;
    int16_t mark = 0;
    const int16_t s = read_entry(ix, pos, data, &mark, nullptr);
    if (s) {
        if (deleted) *deleted = mark;
        return s;
    }
    // Another program purged the file or gave the place to another record.
    const int16_t r = record_in_step(ix, pos, data, static_cast<uint16_t>(f._dat.size), ZR_RECORD_COUNT_CHANGED);
    if (r == 0 && deleted) *deleted = mark;
    return r;
}

} // namespace zr
