// Writes the live records of a fixed-length data file into a new dBase III
// file, each value as text by its type, through a given column mapping or one
// built from the data file's field descriptors.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "maint/dbase.h"
#include "maint/maint.h"
#include "os/os.h"

namespace {
using namespace zr;

constexpr int kMaxColumns = 128;

// The width a column is written with: one for a logical, eight for a date,
// else the mapping's.
uint8_t written_width(const _zrdb3fd& e) {
    switch (e.db3type) {
    case 'L': case 'l': return 1;
    case 'D': case 'd': return 8;
    default: return e.db3len;
    }
}

// The bytes an entry's value takes in the record: its type's size, or for a
// text the width its column is written with (0: no such type).
uint32_t value_size(const _zrdb3fd& e) {
    const int n = type_size(e.zrtype);
    if (n == 0) return written_width(e);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The column's text, exactly `width` bytes: numbers right-aligned, texts
// padded with blanks on the right. A number whose text is wider than its
// column fills it with '*', as dBase software writes a number it cannot show
// and its readers take for no value: cut, it would read as another number.
// The text is formed in a buffer that no value can overflow. Returns whether
// the value was too wide.
bool column_text(const _zrdb3fd& e, const uint8_t* v, char* out) {
    const int n = e.db3len;
    char text[512];
    int len = 0;
    bool number = true;
    switch (e.zrtype) {
    case 'c': case 's': {
        const int most = e.zrtype == 'c' ? 1 : n;
        while (len < most && len < n && v[len] != 0) {
            text[len] = static_cast<char>(v[len]);
            ++len;
        }
        number = false;
        break;
    }
    case 'H': case 'h': case 'i': len = std::snprintf(text, sizeof text, "%*d", n, get_le16s(v)); break;
    case 'U': len = std::snprintf(text, sizeof text, "%*u", n, static_cast<unsigned>(get_le16(v))); break;
    case 'l': len = std::snprintf(text, sizeof text, "%*ld", n, static_cast<long>(get_le32(v))); break;
    case 'L': len = std::snprintf(text, sizeof text, "%*lu", n, static_cast<unsigned long>(get_le32u(v))); break;
    case 'f': {
        float f;
        const uint32_t bits = get_le32u(v);
        std::memcpy(&f, &bits, 4);
        len = std::snprintf(text, sizeof text, "%*.*f", n, e.db3dec, static_cast<double>(f));
        break;
    }
    case 'd': {
        double d;
        const uint64_t bits = get_le32u(v) | (uint64_t{get_le32u(v + 4)} << 32);
        std::memcpy(&d, &bits, 8);
        len = std::snprintf(text, sizeof text, "%*.*f", n, e.db3dec, d);
        break;
    }
    }
    if (len < 0) len = 0;
    if (number && len > n) {
        std::memset(out, '*', static_cast<size_t>(n));
        return true;
    }
    if (len > static_cast<int>(sizeof text) - 1) len = sizeof text - 1;
    const int take = len < n ? len : n;
    if (number && take < n) { // only when the text could not be formed whole
        std::memset(out, ' ', static_cast<size_t>(n - take));
        std::memcpy(out + (n - take), text, static_cast<size_t>(take));
    } else {
        std::memcpy(out, text, static_cast<size_t>(take));
        std::memset(out + take, ' ', static_cast<size_t>(n - take));
    }
    return false;
}

// The mapping from the data file's field descriptors.
int16_t build_mapping(int16_t k, os::Buffer& mapping, int16_t* numfd, int16_t hh) {
    int32_t fields;
    int16_t s = ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, &fields, hh);
    if (s) return s;
    // A mapping of 128 or more columns is refused rather than a file without columns written.
    if (fields >= kMaxColumns) return ZR_DB3_BAD_COLUMNS;
    os::Buffer fd;
    if (fields > 0 && !fd.allocate(sizeof(_zr_field) * static_cast<uint64_t>(fields))) return ZR_DB3_NOMEM_FIELDS;
    auto* f = reinterpret_cast<_zr_field*>(fd.data());
    const int16_t n = fields > 0 ? ZRFIELDS(k, f, hh) : int16_t{0};
    if (n < 0) return n;
    if (!mapping.allocate(sizeof(_zrdb3fd) * static_cast<uint64_t>(n > 0 ? n : 1))) return ZR_DB3_NOMEM_MAPPING;
    auto* m = reinterpret_cast<_zrdb3fd*>(mapping.data());
    int32_t offset = 0;
    for (int16_t i = 0; i < n; ++i) {
        _zrdb3fd& e = m[i];
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.db3name, f[i].f_desc, sizeof e.db3name);
        e.zroffset = offset;
        e.zrtype = f[i].f_type;
        switch (f[i].f_type) {
        case 's': e.db3type = 'C'; e.db3len = static_cast<uint8_t>(f[i].f_length); break;
        case 'c': e.db3type = 'C'; e.db3len = 1; break;
        case 'H': case 'U': case 'h': case 'i': e.db3type = 'N'; e.db3len = 6; break;
        case 'L': case 'l': e.db3type = 'N'; e.db3len = 11; break;
        case 'f': case 'd': e.db3type = 'N'; e.db3len = 16; e.db3dec = 5; break;
        default: break;
        }
        // The next value follows this one: its type's size on, a text's length
        // on, and no further after a field of no type.
        const int size = type_size(f[i].f_type);
        offset += size == 0 ? f[i].f_length : std::max(size, 0);
    }
    *numfd = n;
    return ZR_OK;
}


// Every value must lie inside the record: it is read from a buffer of the
// record's size. A text is read for the width its column is written with,
// fixed for logicals and dates.
bool values_inside_record(const _zrdb3fd* db3fd, int16_t numfd, int32_t record_size) {
    for (int16_t i = 0; i < numfd; ++i) {
        const _zrdb3fd& e = db3fd[i];
        const uint32_t size = value_size(e);
        if (size == 0 || (e.zroffset & 0xFFFF) + size > static_cast<uint32_t>(record_size)) return false;
    }
    return true;
}

// The 32 header bytes, the record length left 0.
int16_t write_file_header(int fd, uint32_t records, int16_t numfd) {
    uint8_t head[dbase::kHeaderLen] = {};
    int y, mo, d;
    os::os_utc_date(&y, &mo, &d);
    head[0] = dbase::kVersion;
    head[dbase::kDatePos] = static_cast<uint8_t>(y - 1900);
    head[dbase::kDatePos + 1] = static_cast<uint8_t>(mo);
    head[dbase::kDatePos + 2] = static_cast<uint8_t>(d);
    put_le32(head + dbase::kCountPos, records);
    put_le16(head + dbase::kHeaderLenPos, static_cast<uint16_t>(dbase::header_length(numfd)));
    if (os::os_write(fd, head, dbase::kHeaderPrefixLen) != dbase::kHeaderPrefixLen) return ZR_DB3_WRITE_PREFIX;
    if (os::os_write(fd, head + dbase::kHeaderPrefixLen, dbase::kHeaderReservedLen) != dbase::kHeaderReservedLen)
        return ZR_DB3_WRITE_RESERVED;
    return ZR_OK;
}

// A descriptor for each column and the header's end byte; *recsize grows by
// each column's width. The widths of logicals and dates are fixed, and stored
// back into the mapping.
int16_t write_columns(int fd, _zrdb3fd* db3fd, int16_t numfd, uint32_t* recsize) {
    for (int16_t i = 0; i < numfd; ++i) {
        _zrdb3fd& e = db3fd[i];
        uint8_t col[dbase::kColumnLen] = {};
        // A column name is at most ten characters and always ends in a zero
        // byte, however long the description it was taken from.
        for (int j = 0; j < dbase::kNameChars && e.db3name[j] != 0; ++j) {
            const char c = e.db3name[j];
            col[j] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        uint8_t& type = col[dbase::kColumnTypePos];
        uint8_t& width = col[dbase::kColumnWidthPos];
        switch (e.db3type) {
        case 'C': case 'c': type = 'C'; width = e.db3len; break;
        case 'N': case 'n': type = 'N'; width = e.db3len; col[dbase::kColumnDecimalsPos] = e.db3dec; break;
        case 'L': case 'l': type = 'L'; width = e.db3len = 1; break;
        case 'D': case 'd': type = 'D'; width = e.db3len = 8; break;
        default: return ZR_DB3_BAD_COLUMN_TYPE;
        }
        *recsize += width;
        if (os::os_write(fd, col, dbase::kColumnLen) != dbase::kColumnLen) return ZR_DB3_WRITE_COLUMN;
    }
    if (os::os_write(fd, &dbase::kHeaderEnd, 1) != 1) return ZR_DB3_WRITE_TERMINATOR;
    return ZR_OK;
}

// Each live record of the data file in slot `k` as a dBase record, in storage
// order, read into `data`; *too_wide counts the numbers written as '*'.
int16_t write_records(int16_t k, int fd, const _zrdb3fd* db3fd, int16_t numfd, void* data, int32_t* too_wide,
                      int16_t hh) {
    const _fileman& f = __zr[hh][k];
    char text[256];
    const auto* rec = static_cast<const uint8_t*>(data);
    for (int32_t n = 1; n <= f._dat.numrec; ++n) {
        int16_t mark;
        if (int16_t s = n == 1 ? ZRGETFD(k, data, &mark, hh) : ZRGETND(k, data, &mark, hh)) return s;
        if (mark) continue;
        if (os::os_write(fd, &dbase::kLiveFlag, 1) != 1) return ZR_DB3_WRITE_DELETE_FLAG;
        for (int16_t i = 0; i < numfd; ++i) {
            const _zrdb3fd& e = db3fd[i];
            if (column_text(e, rec + (e.zroffset & 0xFFFF), text)) ++*too_wide;
            if (os::os_write(fd, text, e.db3len) != e.db3len) return ZR_DB3_WRITE_TEXT;
        }
    }
    return ZR_OK;
}

// The record length, known once every column is written, into its place in the header.
int16_t write_record_length(int fd, uint32_t recsize) {
    uint8_t len[2];
    put_le16(len, static_cast<uint16_t>(recsize));
    if (os::os_seek(fd, dbase::kRecordLenPos) != 0) return ZR_DB3_SEEK_RECORD_LENGTH;
    if (os::os_write(fd, len, 2) != 2) return ZR_DB3_WRITE_RECORD_LENGTH;
    return ZR_OK;
}

} // namespace

extern "C" ZR_API int16_t ZREXPDB3(int16_t k, const char* db3name, _zrdb3fd* db3fd, int16_t numfd, void* data,
                                   int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    os::Buffer built;
    if (numfd == 0) {
        if ((s = build_mapping(k, built, &numfd, _hh)) != 0) return s;
        // No field table to build from: a file without columns is refused.
        if (numfd == 0) return ZR_DB3_BAD_COLUMNS;
        db3fd = reinterpret_cast<_zrdb3fd*>(built.data());
    }
    if (numfd < 0 || numfd > kMaxColumns || (numfd > 0 && !db3fd)) return ZR_DB3_BAD_COLUMNS;
    _fileman& f = __zr[_hh][k];
    if (!fixed_length(f._dat)) return ZR_DB3_VARIABLE;
    if (!data) return ZR_BAD_RECORD_LENGTH;
    if (!values_inside_record(db3fd, numfd, f._dat.size)) return ZR_DB3_BAD_FIELD_TYPE;
    if (os::os_exists(db3name)) return ZR_DB3_EXISTS;
    const int fd = os::os_create(db3name);
    if (fd < 0) return ZR_DB3_CREATE;
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh, LockKind::read);
    if (header.failed()) {
        os::os_close(fd);
        os::os_remove(db3name);
        return header.status();
    }
    auto fail = [&](int16_t status) {
        header.release();
        os::os_close(fd);
        os::os_remove(db3name);
        return status;
    };
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return fail(s);

    uint32_t recsize = 1; // the delete flag
    if ((s = write_file_header(fd, static_cast<uint32_t>(f._dat.numrec - f._dat.delrec), numfd)) != 0) return fail(s);
    if ((s = write_columns(fd, db3fd, numfd, &recsize)) != 0) return fail(s);
    int32_t too_wide = 0;
    if ((s = write_records(k, fd, db3fd, numfd, data, &too_wide, _hh)) != 0) return fail(s);
    // A refused unlock leaves the counters locked: the export fails with it.
    if ((s = header.release()) < 0) return fail(s);
    if (recsize > 65535) return fail(ZR_DB3_TOO_LONG);
    if ((s = write_record_length(fd, recsize)) != 0) return fail(s);
    os::os_close(fd);
    // The numbers written as '*', as a count the caller can tell from success.
    return static_cast<int16_t>(too_wide < 32767 ? too_wide : 32767);
}
