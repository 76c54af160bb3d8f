// Data files: the layout on disk, record storage, record-order reads and the
// routines that open files and check their stamps.
#pragma once

#include <cstdint>

#include "client/client.h"

namespace zr {

// The data file format. Integers are little-endian, nothing is padded, and a
// file position is a signed 32-bit offset from the start of the file.
//
//   offset        size         area
//   0             4            stamp
//   4             20           header counters
//   24            fields       field table: fields / 36 descriptors
//   24 + fields   to nextdata  records, one behind the other in record order
//
// Stamp (an index file's is the same, signed "QNI"):
//   0    1    version byte: major in the high four bits, minor in the low four,
//             read as a signed byte; 0x20 (2.0) is written and accepted
//   1    3    signature "QND", no terminator
//
// Header counters (_zrdata, each signed 32-bit; the slot keeps a copy):
//   4    4    numrec    records in the file, live and deleted
//   8    4    delrec    those marked deleted, 0 <= delrec <= numrec
//   12   4    size      fixed length: every record's, 1 to 65499;
//                       -1: each record carries its own
//   16   4    nextdata  where the next record goes, just behind the last one
//   20   4    fields    bytes of the field table, 36 per descriptor, 0 to 65000
//
// Field descriptor (_zr_field), descriptor i at 24 + 36 * i:
//   0    1    f_type    type letter
//   1    33   f_desc    name or description, the 33 bytes the creator gave
//   34   2    f_length  bytes of the field, unsigned; set at creation from the
//                       letter where it fixes one (type_size), else as given
// The table only describes the records: no record read or write consults it.
//
// Record, record 1 at 24 + fields and each next one behind the one before:
//   0    1    mark      ' ' live, 'd' deleted
//   1    2    len       bytes of data that follow, unsigned, 1 to 65000
//   3    len  data      the caller's bytes
// In a fixed-length file every len is size (a size above 65000 can be created,
// but no record of it written), record r lies at 24 + fields + (r - 1) *
// (size + 3), and nextdata is 24 + fields + numrec * (size + 3). In a
// variable-length file a record is found by walking the prefixes from record
// 1. A deleted record keeps its place, number, length and data: only its mark
// differs. The file lists no free space; a new file ends at 24 + fields.
constexpr int32_t kStampPos = 0;
constexpr int32_t kStampLen = 4;
constexpr int32_t kSignaturePos = 1;
constexpr int32_t kSignatureLen = 3;
constexpr uint8_t kVersionByte = 0x20; // version 2.0
constexpr int16_t kVersionMajor = 2;
constexpr int16_t kVersionMinor = 0;
constexpr char kDataSignature[] = "QND";
constexpr char kIndexSignature[] = "QNI";

constexpr int32_t kHeaderPos = 4;
constexpr int32_t kHeaderLen = 20;
constexpr int32_t kFieldTablePos = 24;
constexpr int32_t kFieldLen = 36;
constexpr int32_t kMaxFieldBytes = 65000;          // at most 1805 descriptors
constexpr int32_t kFieldsPerPiece = 902;           // descriptors read or written at once

constexpr int32_t kPrefixLen = 3;                  // mark and 16-bit length
constexpr char kLiveMark = ' ';
constexpr char kDeletedMark = 'd';
constexpr int32_t kMaxRecord = 65000;
constexpr int32_t kMaxFixedSize = 65499;
constexpr int32_t kVariableSize = -1;
constexpr uint32_t kPiece = 32500;                 // largest single transfer of record bytes

// The 20 header bytes, encoded and decoded.
void encode_header(const _zrdata& d, uint8_t out[kHeaderLen]);
_zrdata decode_header(const uint8_t in[kHeaderLen]);
// Whether counters read from a file can describe a data file at all.
bool header_plausible(const _zrdata& d);

// The bytes a value of a type letter takes, for a field and a key segment
// alike: 0 for "s", whose length its creator gives, and -1 for a letter that
// is no type.
int type_size(char type);

inline bool fixed_length(const _zrdata& d) { return d.size > 0; }

// One descriptor of the field table, encoded and decoded. The caller's array
// has the descriptors' size, so that a table can be read straight into it.
static_assert(sizeof(_zr_field) == kFieldLen);
void encode_field(const _zr_field& f, uint8_t out[kFieldLen]);
_zr_field decode_field(const uint8_t in[kFieldLen]);

// The prefix ahead of every record: its mark, live or deleted, and its length.
struct RecordPrefix {
    char mark;
    uint16_t len;
    bool deleted() const { return mark == kDeletedMark; }
};
inline RecordPrefix decode_prefix(const uint8_t in[kPrefixLen]) {
    return {static_cast<char>(in[0]), get_le16(in + 1)};
}
inline void encode_prefix(const RecordPrefix& p, uint8_t out[kPrefixLen]) {
    out[0] = static_cast<uint8_t>(p.mark);
    put_le16(out + 1, p.len);
}

// A prefix length that no record of this file can have marks a damaged file.
inline bool prefix_length_ok(const _zrdata& d, uint16_t len) {
    if (len < 1 || len > kMaxRecord) return false;
    return !fixed_length(d) || len == d.size;
}

inline int32_t first_record_pos(const _zrdata& d) { return kFieldTablePos + d.fields; }
// Number of the fixed-length record at `pos`.
inline int32_t record_number_at(const _zrdata& d, int32_t pos) {
    return (pos - d.fields - kFieldTablePos) / (d.size + kPrefixLen) + 1;
}

} // namespace zr

// ---- record storage ----
// Reads the header counters into the slot.
int16_t _ZRRDDH(int16_t k, int16_t _hh);

namespace zr {
// What a data file call needs of its slot before it reads the counters.
enum class DataNeeds : uint8_t {
    open,          // an open file (_ZRCHKST)
    current,       // a current record too (_ZRCHKSC)
    current_fixed, // a current record and fixed-length records (_ZRCHKVL)
};
// The opening of the data file calls that read the counters, written once: the
// slot checked for what the call needs, then, in multi-user mode, the header
// counters read again (other programs may have added or deleted since).
// 0, or the first status.
inline int16_t counters_read(int16_t k, DataNeeds needs, int16_t hh) {
    int16_t s = needs == DataNeeds::open ? _ZRCHKST(k, hh) : _ZRCHKSC(k, hh);
    if (s == 0 && needs == DataNeeds::current_fixed) s = _ZRCHKVL(k, hh);
    if (s == 0 && multi_user(hh)) s = _ZRRDDH(k, hh);
    return s;
}
// The read of a data cursor call: record number `rec`, at `loc`, into `data`,
// its delete mark into *deleted, and the data cursor onto it. A read that
// fails leaves the cursor and *deleted as they were, unless `moves_anyway`
// (ZRGETFD, ZRGETPD and ZRGETCD move, and tell the mark, whatever the read answers).
int16_t read_to_cursor(int16_t k, int32_t rec, int32_t loc, void* data, int16_t* deleted, bool moves_anyway,
                       int16_t hh);
} // namespace zr
// Requires: the header lock (W) held.
// Writes the header counters from the slot.
int16_t _ZRUPDH(int16_t k, int16_t _hh);
// Requires: the header lock (W), or the data file's whole-file lock, held.
// What lies behind the records the slot's counters count, before anything is
// appended there: nothing; one record cut short, which is cut off; one whole
// record, cut off with `cut_whole` (a multi-user add, meeting what another
// multi-user add that never returned left), else refused; or more, which is
// left as it is and refused with ZR_UNCOUNTED_RECORDS. In multi-user mode the
// caller holds the header counters locked and has read them under that lock.
// `seek_failed`: the status when the file's length cannot be had.
int16_t settle_counted_end(int16_t k, int16_t seek_failed, bool cut_whole, int16_t _hh);
// Reads the prefix of the record at `datal` (its length and delete mark),
// refusing a length no record of the file can have; the file stands at its data.
int16_t _ZREX15(int16_t k, int32_t datal, uint16_t* len, int16_t* deleted, int16_t _hh);
// Reads the whole record at `datal`, live or deleted, into `data`.
int16_t _ZRREADD(int16_t k, void* data, int32_t datal, int16_t* deleted, int16_t _hh);
namespace zr {
// _ZRREADD, with the record's length, from its prefix, in *len.
int16_t read_record(int16_t k, void* data, int32_t datal, int16_t* deleted, uint16_t* len, int16_t hh);
} // namespace zr
// Writes a live record at `datal`: its prefix and its data.
int16_t _ZRWRTDA(int16_t k, const void* data, int32_t datasize, int32_t datal, int16_t _hh);
// Writes `datasize` bytes at the current position, each piece under its own lock.
int16_t _ZRWRTDD(int16_t k, const void* data, uint16_t datasize, int16_t _hh);
// The position of fixed-length record `rec` (and of record 1 of any file), -1
// when it lies beyond 32 bits.
int16_t _ZRRETFL(int16_t k, int32_t rec, int32_t* loc, int16_t _hh);
// Locates record number `rec` and reads its prefix.
int16_t _ZREX16(int16_t k, int32_t rec, int32_t* loc, int16_t* deleted, uint16_t* len, int16_t _hh);
// Requires: the header lock (W) held.
// With delete-reuse in a fixed-length file, makes the record just deleted at
// `loc` the reuse candidate when there is none or it lies before that one.
void _ZREX30(int16_t k, int32_t loc, int16_t _hh);
// Flushes a file to disk after a write in auto-update mode.
int16_t _ZRAUTO(int16_t handle, int16_t k, int16_t l, int16_t _hh);

// ---- record-order navigation ----
// Requires: the header lock (W) held.
// Finds the next deleted record behind the reuse candidate once the candidate
// is used up: 0 found (the new candidate), 1 none, or a failed read's status.
int16_t _ZRDELOC(int16_t k, int16_t _hh);

// ---- files and stamps ----
// Create and open a file: its handle, -1 when the system refuses, or
// kLocksNotSeen in multi-user mode when a lock taken through the new handle is
// not seen through another open of the file (the file is not left open, and a
// new one not left behind).
constexpr int16_t kLocksNotSeen = -2;
// Or kOpenElsewhere when another open file holds the file in a mode that does
// not share with this one (see file_hold), kHoldFailed when the hold could not
// be taken for another reason; the file is not left open then either.
constexpr int16_t kOpenElsewhere = -3;
constexpr int16_t kHoldFailed = -4;
// The status an open or create answers for such a handle: ZR_NO_LOCKING,
// ZR_OPEN_ELSEWHERE, ZR_LOCK_FAILED, or `otherwise` when the system refused.
int16_t open_refusal(int16_t fd, int16_t otherwise);
// Takes the hold a newly opened file keeps while it is open: exclusive in
// single-user mode, shared in multi-user mode. A file system without
// byte-range locks holds nothing, as before: 0 then too. 0, kOpenElsewhere or
// kHoldFailed.
int16_t file_hold(int16_t fd, int16_t _hh);
// Creates a new file, never taking over one that exists.
int16_t _ZREX32(const char* name, int16_t _hh);
// Opens an existing file, never creating one.
int16_t _ZREX33(const char* name, int16_t _hh);
// Writes the stamp: the version byte and the three signature letters `t`;
// k and l name the file's row of the lock table.
int16_t _ZRWRTEV(int16_t fd, const char* t, int16_t k, int16_t l, int16_t _hh);
// Verifies the stamp: version 2.0 and the signature `stamp`.
int16_t _ZRCHKEV(int16_t fd, const char* stamp, int16_t k, int16_t l, int16_t _hh);
