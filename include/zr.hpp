// zr.hpp - the C++ interface of the zr record manager. It needs C++20
// (-std=c++20; the CMake target zr::zr asks for it).
//
// A header over the calls of zr.h and nothing else: the same files, the same
// rules, the same statuses, with what a C++ caller expects on top of them.
//
//   zr::Client client;                               ZRINIT ... ZRFREE, ZRREMWIN
//   auto file = client.create("people.dat", sizeof(Person),
//                             zr::Fields().text("last", 12).int32("born"));
//   auto idx = file.create_index("people.idx",
//                                {zr::IndexDef().text(0, 12).int32(12)});
//   file.add(person);                                false: a refused duplicate
//   auto ix = idx.index(0);
//   if (auto p = ix.find<Person>(ix.key("Hopper", 1906))) ...
//   for (auto rec : ix) ... rec.bytes, rec.deleted   in key order
//   for (auto& [p, deleted] : ix.as<Person>()) ...   the same, as values
//   for (auto rec : file.records()) ... rec.number ...
//
// Ownership. A Client owns its client handle, a DataFile the data file open in
// one of the handle's slots, an IndexFile an index file open over a data file.
// Each is movable, not copyable, and gives back or closes what it owns in its
// destructor: an IndexFile with ZRCLOSEI, a DataFile with ZRCLOSED (which also
// closes the index files still open over it), a Client with ZRCLOSED of every
// data file still open on its handle, then ZRFREE and ZRREMWIN. Objects may go
// in any order: one whose file or handle went first answers every call with a
// zr::error (ZR_DATA_NOT_OPEN, ZR_INDEX_FILE_NOT_OPEN, ZR_BAD_CLIENT) and never
// reaches a file opened later in the same slot. A destructor cannot report a
// failure: call close() to learn whether the header counters and the records
// gathered reached the file (in single-user mode they are written by the close).
//
// Errors. A call that fails throws zr::error, a std::system_error whose code is
// the status in zr::category() (its message is zr_status_text's sentence) and
// whose what() names the call and the file. ZR_LOCKED and
// ZR_RECORD_COUNT_CHANGED, which ask a multi-user caller to act, throw the
// subclasses zr::locked_error and zr::changed_error; call() and file() give the
// call and the file apart, for a caller that tells the failure its own way.
// A C call made beside the wrapper, on the slots its objects give, fails the
// same way through zr::check(status, "ZRCALL", file). Outcomes that are answers
// are values: a lookup that finds nothing is an empty std::optional, an add
// refused as a duplicate is false, the end of an index or of the records ends
// a range. A caller's own mistake that the wrapper sees before any call (a key
// value that does not fit its segment, a buffer too small for a record) throws
// std::invalid_argument.
//
// Records. Bytes go in as std::span<const std::byte>, or as a value of the
// caller's own trivially copyable type T (add, find<T>, get<T>, Record::as<T>,
// and the index ranges' as<T>(), which reads each record straight into a T),
// whose size must be the record size: checked at run time, with a zr::error
// of ZR_BAD_RECORD_LENGTH that gives both sizes. A read gives a Record: a view of
// the record's bytes and its deleted mark, in the caller's buffer or in the
// range's, valid until the next step of the same walk and never after its
// iterator is gone (copy the bytes, or take rec.as<T>(), to keep them).
// Through an index, a record of a variable-length file is read whole but its
// length is not reported by the calls: its bytes span the whole 65000-byte
// buffer, the record first and then whatever an earlier read left (read it in
// storage order to learn its length).
//
// Cursors. A range walks on the library's own cursor: the data file's for
// records(), the index's for an index range. Every call that moves that cursor
// moves the walk with it: a lookup or a change through the same index, an
// add (which moves every index cursor), or a second walk of the same index
// inside the first. Walk one index at a time, and look records up through
// another index or by number while walking.
//
// Threads: as for the C calls, a Client and everything opened through it
// belong to one thread at a time.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "zr.hpp needs C++20: compile with -std=c++20 (or link the CMake target zr::zr, which asks for it); C programs include zr.h"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "zr.h"

namespace zr {

// ---- Errors ----

// The category of the library's statuses: message(s) is zr_status_text(s).
inline const std::error_category& category() noexcept {
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "zr"; }
        std::string message(int status) const override {
            if (status < INT16_MIN || status > INT16_MAX) return "status " + std::to_string(status);
            return zr_status_text(static_cast<int16_t>(status));
        }
    };
    static const Category instance;
    return instance;
}

// Statuses a caller tests by name: e.code() == zr::errc::locked.
enum class errc : int16_t {
    duplicate_key = ZR_DUPLICATE_KEY,
    key_not_found = ZR_KEY_NOT_FOUND,
    bad_record_length = ZR_BAD_RECORD_LENGTH,
    bad_record_number = ZR_BAD_RECORD_NUMBER,
    no_current_key = ZR_NO_CURRENT_KEY,
    data_not_open = ZR_DATA_NOT_OPEN,
    index_file_not_open = ZR_INDEX_FILE_NOT_OPEN,
    file_exists = ZR_FILE_EXISTS,
    no_data_file = ZR_NO_DATA_FILE,
    no_index_file = ZR_NO_INDEX_FILE,
    locked = ZR_LOCKED,
    record_count_changed = ZR_RECORD_COUNT_CHANGED,
    // The file is open elsewhere in a mode that does not share it.
    open_elsewhere = ZR_OPEN_ELSEWHERE,
    // The file is open for reading only: the call would have written it.
    read_only = ZR_READ_ONLY,
};

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), category()}; }

// A failed call: the status, the call ("ZRADD") and what it was called on.
class error : public std::system_error {
public:
    // what(): "<context>: <the status's sentence> (<status>)", the context
    // being the call alone when empty. call must be a string that lives on (a
    // literal).
    // The call is named once: where the sentence begins with the call's name
    // ("ZRMUSER: the switch must be 'y' or 'n'") and the context is the call
    // alone, the sentence stands alone.
    error(int16_t status, const char* call, const std::string& context = {})
        : error(status, call, context, std::string()) {}
    // The same with `reason`, a sentence of the wrapper's own, in place of the
    // status's sentence ("t.dat: a type of 12 bytes for records of 16 bytes").
    error(int16_t status, const char* call, const std::string& context, const std::string& reason)
        : error(status, call, context, reason, 0) {}
    // With the system's reason, `system_errno` (0: none), whose sentence ends
    // what(): "ZRCRDATA on a/b.dat: ... (-1000): No such file or directory".
    error(int16_t status, const char* call, const std::string& context, const std::string& reason,
          int system_errno)
        : error(status, call, context, reason, system_errno, std::string()) {}
    // With `file`, the file the call was made on, kept apart from what() for
    // file().
    error(int16_t status, const char* call, const std::string& context, const std::string& reason,
          int system_errno, std::string file)
        : std::system_error(status, category()), call_(call), errno_(system_errno), file_(std::move(file)),
          what_(compose(status, call, context, reason.empty() ? code().message() : reason) +
                system_sentence(system_errno)) {}
    int16_t status() const noexcept { return static_cast<int16_t>(code().value()); }
    // The name of the C call that answered the status.
    const char* call() const noexcept { return call_; }
    // The file the call was made on, as the caller named it (a path), or ""
    // for a call on no file (ZRINIT, ZRMUSER): for a caller that tells the
    // failure in words of its own.
    const std::string& file() const noexcept { return file_; }
    // The errno of the system call that failed under the call, or 0 (see zr_last_error).
    int system_errno() const noexcept { return errno_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // Whether `text` begins with the name of `call`, alone or in a list of
    // names ("ZRCRIND, ZROPENI: ...").
    static bool names_call(std::string_view text, std::string_view call) {
        const size_t colon = text.find(": ");
        if (call.empty() || colon == std::string_view::npos) return false;
        for (std::string_view names = text.substr(0, colon); !names.empty();) {
            const size_t comma = names.find(", ");
            const std::string_view name = names.substr(0, comma);
            if (name.empty() || name.find(' ') != std::string_view::npos) return false;
            if (name == call) return true;
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
        }
        return false;
    }

private:
    static std::string compose(int16_t status, const char* call, const std::string& context,
                               const std::string& sentence) {
        const std::string where = context.empty() ? std::string(call) : context;
        const std::string number = " (" + std::to_string(status) + ")";
        if (where == call && names_call(sentence, call)) return sentence + number;
        return where + ": " + sentence + number;
    }

    static std::string system_sentence(int system_errno) {
        return system_errno == 0 ? std::string() : ": " + std::generic_category().message(system_errno);
    }

    const char* call_;
    int errno_ = 0;
    std::string file_;
    std::string what_;
};

// The statuses that mean "try again": another program held what the call
// needed (ZR_LOCKED; ZR_OPEN_LOCKED, the open's lock of the whole file), or
// changed the file since this client last read its header
// (ZR_RECORD_COUNT_CHANGED, which reads it again). The call changed nothing;
// made again a moment later it goes on. retry_locked and the index ranges
// make such calls again; the first two throw locked_error, the last changed_error.
constexpr bool try_again(int16_t status) noexcept {
    return status == ZR_LOCKED || status == ZR_OPEN_LOCKED || status == ZR_RECORD_COUNT_CHANGED;
}

// ZR_LOCKED, ZR_OPEN_LOCKED: another program held the bytes through every
// attempt; the call changed nothing and may be made again later.
class locked_error : public error {
public:
    using error::error;
};

// ZR_RECORD_COUNT_CHANGED: another program added or purged records since this
// client last read the header; the header is read again, so the call made
// again goes on (place an index cursor anew to be sure of the order).
class changed_error : public error {
public:
    using error::error;
};

namespace detail {

// "CALL on FILE".
inline std::string on(const char* call, const std::string& file) {
    return file.empty() ? std::string(call) : std::string(call) + " on " + file;
}

// The context of a failed call: the file alone where the status's sentence
// names the call itself ("ZROPEND: no data file of that name").
inline std::string context(int16_t status, const char* call, const std::string& file) {
    return error::names_call(zr_status_text(status), call) && !file.empty() ? file : on(call, file);
}

// The error of `status`, of its class, answered by `call` on `file` just
// now on this thread: the system's reason is that call's.
[[noreturn]] inline void throw_status(int16_t status, const char* call, const std::string& file) {
    const int system_errno = zr_thread_last_error();
    const std::string where = context(status, call, file);
    if (status == ZR_LOCKED || status == ZR_OPEN_LOCKED) throw locked_error(status, call, where, {}, 0, file);
    if (status == ZR_RECORD_COUNT_CHANGED) throw changed_error(status, call, where, {}, 0, file);
    throw error(status, call, where, {}, system_errno, file);
}

// Raised right after a call of the wrapper that answered `status`.
[[noreturn]] inline void raise(int16_t status, const char* call, const std::string& file = {}) {
    // The wrapper passes no slot number outside the ranges but the -1 of a
    // closed file: a call on one answers that no file is open there.
    if (status == ZR_BAD_DATA_NUMBER) status = ZR_DATA_NOT_OPEN;
    if (status == ZR_BAD_INDEX_FILE_NUMBER) status = ZR_INDEX_FILE_NOT_OPEN;
    throw_status(status, call, file);
}

inline int16_t check(int16_t status, const char* call, const std::string& on = {}) {
    if (status < 0) raise(status, call, on);
    return status;
}

} // namespace detail

// A status of a C call made beside the wrapper, on the slots its objects give
// (file.slot(), index_file.slot(), client.handle()): a failure (below 0)
// throws as the wrapper's own calls do, zr::error or its subclass, naming
// `call` (a string that lives on: a literal) and `file`, with the status as
// the call answered it (a slot number outside the ranges stays
// ZR_BAD_DATA_NUMBER); any other status is given back as it is.
//   zr::check(ZRLOCKDR(file.slot(), n, client.handle()), "ZRLOCKDR", file.path());
inline int16_t check(int16_t status, const char* call, const std::string& file = {}) {
    if (status < 0) detail::throw_status(status, call, file);
    return status;
}

// Calls f() until it returns without a zr::error whose status means "try
// again" (try_again: zr::locked_error, zr::changed_error), at most `attempts`
// times, pausing between them; the last refusal is thrown. In multi-user mode
// every lock is tried up to 200 times (back to back on a local file, spread
// over a moment on a file server) before ZR_LOCKED; this is the caller's
// later try. f() is made again whole, so it should be one change, or a read.
template <class F>
decltype(auto) retry_locked(F&& f, int attempts = 20,
                            std::chrono::microseconds pause = std::chrono::milliseconds(1)) {
    for (int i = 1;; ++i) {
        try {
            return f();
        } catch (const error& e) {
            if (!try_again(e.status()) || i >= attempts) throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

namespace detail {
// A call of an index range answered "try again" is made again this many times,
// this far apart, before the range throws.
constexpr int kRangeAttempts = 20;
constexpr std::chrono::microseconds kRangePause = std::chrono::milliseconds(1);

// A call of data file k that another program's add refused (the record count
// changed, and has just been read again) is made again at once, with the data
// file held whole by this client where that lock can be had (ZRLOCKD): no add
// can then come between the header just read and the call. A writer that adds
// without a pause takes the header again each time the call lets it go, so a
// call made again without the lock would find the count changed every time.
// Where the lock is not had (another program holds part of the file, this
// client's lock table is full, the file is open for reading only) the call is
// made as it is. The lock is let go at once; a refused unlock is the status.
template <class C>
int16_t held_against_adds(int16_t k, int16_t h, C&& c) {
    const int16_t taken = ZRLOCKD(k, h);
    const int16_t s = c();
    if (taken != 1) return s;
    const int16_t u = ZRULOCKD(k, h);
    return s >= 0 && u < 0 ? u : s;
}

// Makes the call `c` of data file k until its status is not one to try
// again, or the attempts are spent. A changed count is made again at once,
// held against adds; a lock is waited for.
template <class C>
int16_t made_again(int16_t k, int16_t h, C&& c) {
    for (int i = 1;; ++i) {
        int16_t s = c();
        if (s == ZR_RECORD_COUNT_CHANGED) s = held_against_adds(k, h, c);
        if (!try_again(s) || i >= kRangeAttempts) return s;
        if (s != ZR_RECORD_COUNT_CHANGED) std::this_thread::sleep_for(kRangePause);
    }
}
} // namespace detail

// ---- Values ----

// A type whose values can be records: copied as bytes, no longer than the
// longest record that can be written. Spans, string views and other ranges
// are not: they are the bytes of a record, passed as std::span<const std::byte>.
template <class T>
concept record_type = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::ranges::range<T> &&
                      sizeof(T) <= 65000;

// The bytes of a value, as a key image or a record.
template <record_type T>
std::span<const std::byte> bytes_of(const T& value) noexcept {
    return std::as_bytes(std::span<const T, 1>(&value, 1));
}

// The longest record of a variable-length data file.
inline constexpr size_t kMaxRecord = 65000;

// One record as read: its bytes and its deleted mark.
struct Record {
    std::span<const std::byte> bytes;
    bool deleted = false;

    // The record as a value of the caller's type, whose size must be the record's.
    template <record_type T>
    T as() const {
        if (bytes.size() != sizeof(T))
            throw error(ZR_BAD_RECORD_LENGTH, "Record::as", "Record::as",
                        "a record of " + std::to_string(bytes.size()) + " bytes read as a type of " +
                            std::to_string(sizeof(T)) + " bytes");
        std::array<std::byte, sizeof(T)> image;
        std::memcpy(image.data(), bytes.data(), sizeof(T));
        return std::bit_cast<T>(image);
    }
};

// A record read through a typed range (as<T>()): the value and its deleted mark.
template <record_type T>
struct Entry {
    T value{};
    bool deleted = false;
};

// A record read in storage order, with its number (1 to the number of records).
struct NumberedRecord : Record {
    int32_t number = 0;
};

// A data file's header counters (ZRSTATD).
struct Counters {
    int32_t records = 0;      // live and deleted
    int32_t deleted = 0;      // marked deleted
    int32_t record_size = 0;  // -1: variable-length records
    int32_t current = 0;      // the current record, 0 when there is none
    int32_t fields = 0;       // field descriptors
};

struct Version {
    int16_t major = 0, minor = 0;
};

// The version of the file format this library writes and reads.
inline Version format_version() {
    Version v;
    detail::check(ZRVERNUM(0, &v.major, &v.minor, 0, 0, 0), "ZRVERNUM");
    return v;
}

// Duplicate keys at an add: refused (the add answers false) or accepted.
enum class duplicates : char { refuse = 'n', accept = 'y' };

// What an update may do when a key field of the record changes.
enum class key_change : int16_t {
    refuse = 0,             // nothing is written: update_result::key_changed
    move = 1,               // the record moves, duplicate keys refused
    move_with_duplicates = 2 // the record moves, duplicate keys accepted
};

enum class update_result {
    in_place,    // written over in place: same place, number and keys
    moved,       // deleted and added anew, with a new place and number
    key_changed, // key_change::refuse and a key would change: nothing written
    // key_change::move and a key the move changes is another record's:
    // nothing written, the record is as it was.
    duplicate
};

// ---- Descriptions: the field table and index keys ----

using Field = _zr_field;

// A data file's field table, built field by field:
//   zr::Fields().text("last", 12).int32("born").float64("height")
// Names longer than 32 bytes are cut. Converts to std::span<const Field>.
class Fields {
public:
    Fields& field(char type, std::string_view name, uint16_t length = 0) {
        Field f{};
        f.f_type = type;
        std::memcpy(f.f_desc, name.data(), std::min(name.size(), sizeof f.f_desc - 1));
        f.f_length = length;
        fields_.push_back(f);
        return *this;
    }
    Fields& text(std::string_view name, uint16_t length) { return field('s', name, length); }
    Fields& character(std::string_view name) { return field('c', name); }
    Fields& int16(std::string_view name) { return field('i', name); }
    Fields& uint16(std::string_view name) { return field('U', name); }
    Fields& int32(std::string_view name) { return field('l', name); }
    Fields& uint32(std::string_view name) { return field('L', name); }
    Fields& float32(std::string_view name) { return field('f', name); }
    Fields& float64(std::string_view name) { return field('d', name); }

    operator std::span<const Field>() const noexcept { return fields_; }
    size_t size() const noexcept { return fields_.size(); }

private:
    std::vector<Field> fields_;
};

// One index to create: its key segments (type letter, offset in the record,
// size for strings), its order and whether it keeps a cursor while open.
//   zr::IndexDef().text(offsetof(Person, last), 12).int32(offsetof(Person, born))
// The ranges and the cursor calls need the cursor (the default).
class IndexDef {
public:
    IndexDef& segment(char type, uint16_t offset, uint16_t size = 0) {
        if (def_.key.numkey >= 20) throw std::invalid_argument("zr::IndexDef: more than 20 key segments");
        const int j = def_.key.numkey++;
        def_.key.keytype[j] = type;
        def_.key.keysize[j] = size;
        def_.key.offset[j] = offset;
        return *this;
    }
    IndexDef& text(uint16_t offset, uint16_t size) { return segment('s', offset, size); }
    IndexDef& character(uint16_t offset) { return segment('c', offset); }
    IndexDef& int16(uint16_t offset) { return segment('i', offset); }
    IndexDef& uint16(uint16_t offset) { return segment('U', offset); }
    IndexDef& int32(uint16_t offset) { return segment('l', offset); }
    IndexDef& uint32(uint16_t offset) { return segment('L', offset); }
    IndexDef& float32(uint16_t offset) { return segment('f', offset); }
    IndexDef& float64(uint16_t offset) { return segment('d', offset); }
    // 0: nodes of about 4 KB; 2 to 32000: nodes of 2 * order entries.
    IndexDef& order(uint16_t order) {
        def_.order = order;
        return *this;
    }
    IndexDef& cursor(bool keep) {
        def_.ret = keep ? 'y' : 'n';
        return *this;
    }
    const _zrcrind& description() const noexcept { return def_; }

private:
    _zrcrind def_ = [] {
        _zrcrind d{};
        d.ret = 'y';
        return d;
    }();
};

class Client;
class DataFile;
class IndexFile;
class Index;
template <class Element>
class BasicIndexRange;
using IndexRange = BasicIndexRange<Record>;

namespace detail {

// The handle a Client owns; shared with what is opened through it, so that an
// object that outlives its Client finds the handle gone (-1) instead of a
// handle given out again.
struct Handle {
    int16_t h = -1;
};

// A data file open in slot k; k is -1 once it is closed.
struct OpenData {
    std::shared_ptr<Handle> client;
    int16_t k = -1;
    int32_t record_size = 0; // -1: variable-length records
    std::string path;
    // The locks the guards of this file hold: ZRLOCKDR answers 0 whether it
    // took a lock or found one covering the record.
    bool file_locked = false;
    std::vector<int32_t> records_locked;

    int16_t h() const noexcept { return client->h; }
    size_t max_record() const noexcept {
        return record_size < 0 ? kMaxRecord : static_cast<size_t>(record_size);
    }
    void close_quietly() noexcept {
        if (k >= 0 && client->h >= 0) ZRCLOSED(k, client->h);
        k = -1;
    }
};

// An index file open in slot l over a data file; l is -1 once it is closed,
// and the data file's close closes it too.
struct OpenIndex {
    std::shared_ptr<OpenData> data;
    int16_t l = -1;
    int16_t count = 0; // its indexes
    std::string path;

    int16_t k() const noexcept { return data->k; }
    int16_t h() const noexcept { return data->h(); }
    void close_quietly() noexcept {
        if (l >= 0 && data->k >= 0 && data->h() >= 0) ZRCLOSEI(data->k, l, data->h());
        l = -1;
    }
};

inline void need_buffer(std::span<std::byte> into, size_t need, const char* what) {
    if (into.size() < need)
        throw std::invalid_argument(std::string("zr: ") + what + ": a buffer of " + std::to_string(into.size()) +
                                    " bytes for records of up to " + std::to_string(need));
}

template <record_type T>
void need_size(const OpenData& d, const char* call) {
    if (d.record_size != static_cast<int32_t>(sizeof(T)))
        throw error(ZR_BAD_RECORD_LENGTH, call, detail::on(call, d.path),
                    "a type of " + std::to_string(sizeof(T)) + " bytes for " +
                        (d.record_size < 0 ? std::string("variable-length records")
                                           : "records of " + std::to_string(d.record_size) + " bytes"));
}

// The length to pass for a record: a fixed-length one must be the record
// size (the library reads that many bytes), a variable-length one is checked
// by the library.
inline int32_t record_length(const OpenData& d, std::span<const std::byte> record, const char* call) {
    if (d.record_size >= 0 && record.size() != static_cast<size_t>(d.record_size))
        throw error(ZR_BAD_RECORD_LENGTH, call, on(call, d.path),
                    "a record of " + std::to_string(record.size()) + " bytes for records of " +
                        std::to_string(d.record_size) + " bytes");
    return static_cast<int32_t>(std::min(record.size(), size_t(INT32_MAX)));
}

// A delete or an undelete: true when the record changed, false when it was
// so already.
inline bool marked(int16_t s, int16_t already, const char* call, const std::string& file) {
    if (s == already) return false;
    check(s, call, file);
    return true;
}

// An update's answer.
inline update_result updated(int16_t s, const char* call, const std::string& file) {
    if (s == ZR_KEY_CHANGED) return update_result::key_changed;
    if (s == ZR_DUPLICATE_KEY) return update_result::duplicate;
    check(s, call, file);
    return s == ZR_MOVED ? update_result::moved : update_result::in_place;
}

// A record buffer of the file's longest record.
inline std::vector<std::byte> buffer_for(const OpenData& d) { return std::vector<std::byte>(d.max_record()); }

// An explicit lock and the call that releases it.
struct LockState {
    std::shared_ptr<OpenData> data;
    std::shared_ptr<OpenIndex> index; // an index file lock
    int32_t record = 0;               // a record lock
    enum Kind : uint8_t { none, data_file, index_file, one_record } kind = none;

    int16_t release() noexcept {
        const Kind was = kind;
        kind = none;
        switch (was) {
        case data_file:
            data->file_locked = false;
            return ZRULOCKD(data->k, data->h());
        case index_file: return ZRULOCKI(index->k(), index->l, index->h());
        case one_record:
            std::erase(data->records_locked, record);
            return ZRULCKDR(data->k, record, data->h());
        case none: break;
        }
        return 0;
    }
};

} // namespace detail

// An explicit lock in multi-user mode, released by its destructor (the status
// of that release is not reported: unlock() reports it). A lock that lay
// inside one the client held already added nothing and releases nothing.
class Lock {
public:
    Lock() = default;
    Lock(Lock&& other) noexcept : s_(std::exchange(other.s_, {})) {}
    Lock& operator=(Lock&& other) noexcept {
        if (this != &other) {
            s_.release();
            s_ = std::exchange(other.s_, {});
        }
        return *this;
    }
    ~Lock() { s_.release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Whether this guard releases something.
    bool owns() const noexcept { return s_.kind != detail::LockState::none; }
    explicit operator bool() const noexcept { return owns(); }
    // Releases the lock now; a failure throws and the lock is forgotten.
    void unlock() {
        const char* call = s_.kind == detail::LockState::data_file    ? "ZRULOCKD"
                           : s_.kind == detail::LockState::index_file ? "ZRULOCKI"
                                                                      : "ZRULCKDR";
        const std::string on = s_.index ? s_.index->path : s_.data ? s_.data->path : std::string();
        detail::check(s_.release(), call, on);
    }

private:
    friend class DataFile;
    friend class IndexFile;
    explicit Lock(detail::LockState s) noexcept : s_(std::move(s)) {}
    detail::LockState s_;
};

// ---- Reading in order ----

// An input iterator over records: the one read last, until the end. Each step
// is one call; a failure throws from the step. Ends at the sentinel
// std::default_sentinel.
template <class Source>
class RecordIterator {
public:
    using value_type = typename Source::value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    RecordIterator() = default;
    explicit RecordIterator(std::unique_ptr<Source> source) : source_(std::move(source)) {
        at_end_ = !source_->first();
    }
    RecordIterator(RecordIterator&&) noexcept = default;
    RecordIterator& operator=(RecordIterator&&) noexcept = default;

    const value_type& operator*() const noexcept { return source_->current; }
    const value_type* operator->() const noexcept { return &source_->current; }
    RecordIterator& operator++() {
        at_end_ = !source_->next();
        return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const RecordIterator& it, std::default_sentinel_t) noexcept {
        return !it.source_ || it.at_end_;
    }

private:
    std::unique_ptr<Source> source_; // the range's state: its cursor's file, its buffer
    bool at_end_ = true;
};

// The records of a data file in storage order, deleted ones included
// (ZRGETFD, then ZRGETND to the last record). Moves the data file's cursor.
class RecordRange {
public:
    using value_type = NumberedRecord;
    explicit RecordRange(std::shared_ptr<detail::OpenData> data) : data_(std::move(data)) {}
    // Starts the walk at record 1; each begin() starts again.
    RecordIterator<RecordRange> begin() const {
        auto walk = std::make_unique<RecordRange>(data_);
        walk->buf_ = detail::buffer_for(*data_);
        return RecordIterator<RecordRange>(std::move(walk));
    }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    friend class RecordIterator<RecordRange>;
    std::shared_ptr<detail::OpenData> data_;
    std::vector<std::byte> buf_;
    NumberedRecord current;

    bool first() {
        current.number = 0;
        return read(ZRGETFD(data_->k, buf_.data(), &deleted_, data_->h()), "ZRGETFD", ZR_EMPTY_FIRST);
    }
    bool next() { return read(ZRGETND(data_->k, buf_.data(), &deleted_, data_->h()), "ZRGETND", ZR_LAST_RECORD); }
    // Record 1, then one more at each step; a variable-length record's length
    // is asked of the library.
    bool read(int16_t s, const char* call, int16_t end) {
        if (s == end) return false;
        detail::check(s, call, data_->path);
        size_t length = buf_.size();
        if (data_->record_size < 0) {
            uint16_t len = 0;
            detail::check(ZRRECD(data_->k, nullptr, nullptr, &len, data_->h()), "ZRRECD", data_->path);
            length = len;
        }
        current.bytes = std::span<const std::byte>(buf_.data(), length);
        current.deleted = deleted_ != 0;
        ++current.number;
        return true;
    }
    int16_t deleted_ = 0;
};

// ---- Index files and their indexes ----

// Index nl of an open index file: its key, lookups, ranges in key order and
// the calls on its cursor. A light view: copies share the index file, which
// must stay open for it to answer.
class Index {
public:
    using value_type = Record;

    // ---- Key images ----

    // The key image of the values given, one per leading segment, each in its
    // segment's type: a string for s (at most its size, the rest zeros), a
    // char or small integer for c, integers for i h H U l L (which must fit),
    // numbers for f and d. Fewer values than segments make the image of the
    // leading segments: a partial key for from() and find_prefix().
    template <class... V>
    [[nodiscard]] std::vector<std::byte> key(const V&... values) const {
        return build(false, values...);
    }
    // As key(), but the last value, when a string, keeps only its own bytes: a
    // partial key matching the keys that begin with it ("Kn" finds Knuth).
    template <class... V>
    [[nodiscard]] std::vector<std::byte> prefix(const V&... values) const {
        return build(true, values...);
    }
    // The bytes of a full key image: the sum of the segment sizes.
    size_t key_size() const noexcept { return key_size_; }
    // The key segments, as ZRSTATI reports them.
    const _zrkeys& segments() const noexcept { return keys_; }
    bool has_cursor() const noexcept { return cursor_; }
    int16_t number() const noexcept { return nl_; }

    // ---- Lookups ----

    // The record whose key equals `key` (a full key image), the first in index
    // order among equals; the cursor stands on it. Empty when none.
    [[nodiscard]] std::optional<Record> find(std::span<const std::byte> key, std::span<std::byte> into) const {
        need_key(key, "find");
        detail::need_buffer(into, file_->data->max_record(), "Index::find");
        int16_t del = 0;
        const int16_t s = ZRGETI(k(), l(), nl_, key.data(), into.data(), &del, h());
        if (s == ZR_KEY_NOT_FOUND) return std::nullopt;
        detail::check(s, "ZRGETI", file_->path);
        return record(into, del);
    }
    template <record_type T>
    [[nodiscard]] std::optional<T> find(std::span<const std::byte> key, bool* deleted = nullptr) const {
        detail::need_size<T>(*file_->data, "find<T>");
        need_key(key, "find");
        std::array<std::byte, sizeof(T)> image;
        int16_t del = 0;
        const int16_t s = ZRGETI(k(), l(), nl_, key.data(), image.data(), &del, h());
        if (s == ZR_KEY_NOT_FOUND) return std::nullopt;
        detail::check(s, "ZRGETI", file_->path);
        if (deleted) *deleted = del != 0;
        return std::bit_cast<T>(image);
    }

    // The first record, in index order, whose key begins with `partial`: the
    // leading bytes of a key image (prefix() builds them), ending at a segment's
    // end or inside a string segment. Empty when none.
    [[nodiscard]] std::optional<Record> find_prefix(std::span<const std::byte> partial, std::span<std::byte> into) const {
        const Partial p = partial_of(partial);
        detail::need_buffer(into, file_->data->max_record(), "Index::find_prefix");
        int16_t del = 0;
        const int16_t s = ZRGETIP(k(), l(), nl_, partial.data(), p.segments, p.length, into.data(), &del, h());
        if (s == ZR_PARTIAL_NOT_FOUND) return std::nullopt;
        detail::check(s, "ZRGETIP", file_->path);
        return record(into, del);
    }
    template <record_type T>
    [[nodiscard]] std::optional<T> find_prefix(std::span<const std::byte> partial, bool* deleted = nullptr) const {
        detail::need_size<T>(*file_->data, "find_prefix<T>");
        const Partial p = partial_of(partial);
        std::array<std::byte, sizeof(T)> image;
        int16_t del = 0;
        const int16_t s = ZRGETIP(k(), l(), nl_, partial.data(), p.segments, p.length, image.data(), &del, h());
        if (s == ZR_PARTIAL_NOT_FOUND) return std::nullopt;
        detail::check(s, "ZRGETIP", file_->path);
        if (deleted) *deleted = del != 0;
        return std::bit_cast<T>(image);
    }

    // ---- Ranges in key order ----

    // Every key in order (ZRGETFI, then ZRGETNI to the end), deleted records
    // included: for (auto rec : index). Moves the index's cursor.

    IndexRange records() const;
    IndexRange reversed() const;
    // The keys from `key` on, a full or partial key image: forwards from the
    // first key that begins with it or sorts after it; reversed(), backwards
    // from the last key that begins with it or sorts before it.
    IndexRange from(std::span<const std::byte> key) const;
    // Every key in order, each record read into a value of the caller's
    // type: for (const auto& [value, deleted] : index.as<T>()).
    template <record_type T>
        requires std::is_default_constructible_v<T>
    BasicIndexRange<Entry<T>> as() const;
    // for (auto rec : index): as records().
    RecordIterator<IndexRange> begin() const;
    std::default_sentinel_t end() const noexcept { return {}; }

    // ---- The cursor ----

    // The record at the cursor again (ZRGETCI); empty when there is no cursor.
    std::optional<Record> current(std::span<std::byte> into) const {
        detail::need_buffer(into, file_->data->max_record(), "Index::current");
        int16_t del = 0;
        const int16_t s = ZRGETCI(k(), l(), nl_, into.data(), &del, h());
        if (s == ZR_NO_CURRENT_KEY) return std::nullopt;
        detail::check(s, "ZRGETCI", file_->path);
        return record(into, del);
    }
    // Moves the data file's cursor to the record at this index's cursor
    // (ZRSETD2I): it becomes the current record. Its number.
    int32_t sync_data_cursor() const {
        int32_t rec = 0;
        detail::check(ZRSETD2I(k(), l(), nl_, &rec, h()), "ZRSETD2I", file_->path);
        return rec;
    }
    // Moves this index's cursor to the entry of the data file's current
    // record (ZRSETI2D); false when that record has no entry in the index.
    bool sync_from_data_cursor() const {
        std::vector<std::byte> data = detail::buffer_for(*file_->data), key(key_size_ + 4);
        int32_t rec = 0;
        const int16_t s = ZRSETI2D(k(), l(), nl_, data.data(), key.data(), &rec, h());
        detail::check(s, "ZRSETI2D", file_->path);
        return s != ZR_NO_INDEX_ENTRY;
    }

    // ---- Changes through the index ----

    // Deletes (marks) or undeletes the record with the key: true when it
    // changed, false when it was so already. No such key throws
    // ZR_KEY_NOT_FOUND.
    bool remove(std::span<const std::byte> key) const {
        need_key(key, "remove");
        return mark(ZRDELI(k(), l(), nl_, key.data(), h()), ZR_KEY_RECORD_DELETED, "ZRDELI");
    }
    bool restore(std::span<const std::byte> key) const {
        need_key(key, "restore");
        return mark(ZRUNDELI(k(), l(), nl_, key.data(), h()), ZR_KEY_RECORD_NOT_DELETED, "ZRUNDELI");
    }
    bool remove_current() const { return mark(ZRDELCI(k(), l(), nl_, h()), ZR_CURSOR_KEY_DELETED, "ZRDELCI"); }
    bool restore_current() const {
        return mark(ZRUDELCI(k(), l(), nl_, h()), ZR_CURSOR_KEY_NOT_DELETED, "ZRUDELCI");
    }
    // Replaces the record with the key, or the one at the cursor.
    [[nodiscard]] update_result update(std::span<const std::byte> key, std::span<const std::byte> data,
                         key_change allow = key_change::refuse) const {
        need_key(key, "update");
        const int32_t size = data_size(data, "ZRUPI");
        return outcome(ZRUPI(k(), l(), nl_, key.data(), data.data(), size, nullptr, nullptr,
                             static_cast<int16_t>(allow), h()),
                       "ZRUPI");
    }
    [[nodiscard]] update_result update_current(std::span<const std::byte> data, key_change allow = key_change::refuse) const {
        const int32_t size = data_size(data, "ZRUPCI");
        return outcome(
            ZRUPCI(k(), l(), nl_, data.data(), size, nullptr, nullptr, static_cast<int16_t>(allow), h()), "ZRUPCI");
    }
    template <record_type T>
    [[nodiscard]] update_result update(std::span<const std::byte> key, const T& value, key_change allow = key_change::refuse) const {
        if (file_->data->record_size >= 0) detail::need_size<T>(*file_->data, "update<T>");
        return update(key, bytes_of(value), allow);
    }
    template <record_type T>
    [[nodiscard]] update_result update_current(const T& value, key_change allow = key_change::refuse) const {
        if (file_->data->record_size >= 0) detail::need_size<T>(*file_->data, "update_current<T>");
        return update_current(bytes_of(value), allow);
    }

    // ZRSTATI: the order and the node size.
    struct Stat {
        uint16_t order = 0, node_size = 0;
    };
    Stat stat() const {
        Stat st;
        detail::check(ZRSTATI(k(), l(), nl_, &st.order, &st.node_size, nullptr, nullptr, h()), "ZRSTATI",
                      file_->path);
        return st;
    }

private:
    friend class IndexFile;
    template <class>
    friend class BasicIndexRange;
    Index(std::shared_ptr<detail::OpenIndex> file, int16_t nl) : file_(std::move(file)), nl_(nl) {
        char ret = 'n';
        detail::check(ZRSTATI(k(), l(), nl_, nullptr, nullptr, &ret, &keys_, h()), "ZRSTATI", file_->path);
        cursor_ = ret == 'y';
        for (int j = 0; j < keys_.numkey; ++j) key_size_ += keys_.keysize[j];
    }

    std::shared_ptr<detail::OpenIndex> file_;
    int16_t nl_ = 0;
    bool cursor_ = false;
    size_t key_size_ = 0;
    _zrkeys keys_{};

    int16_t k() const noexcept { return file_->k(); }
    int16_t l() const noexcept { return file_->l; }
    int16_t h() const noexcept { return file_->h(); }

    Record record(std::span<const std::byte> buf, int16_t del) const {
        const int32_t size = file_->data->record_size;
        return Record{size < 0 ? buf.first(kMaxRecord) : buf.first(static_cast<size_t>(size)), del != 0};
    }
    void need_key(std::span<const std::byte> key, const char* what) const {
        if (key.size() != key_size_)
            throw std::invalid_argument(std::string("zr::Index::") + what + ": a key of " +
                                        std::to_string(key.size()) + " bytes for an index whose keys have " +
                                        std::to_string(key_size_));
    }
    void need_cursor_for_steps() const {
        if (!cursor_)
            throw error(ZR_NO_CURRENT_KEY, "Index range",
                        detail::on("Index range", file_->path) + ": index " + std::to_string(nl_) +
                            " keeps no cursor");
    }
    bool mark(int16_t s, int16_t already, const char* call) const {
        return detail::marked(s, already, call, file_->path);
    }
    int32_t data_size(std::span<const std::byte> data, const char* call) const {
        return detail::record_length(*file_->data, data, call);
    }
    update_result outcome(int16_t s, const char* call) const { return detail::updated(s, call, file_->path); }

    // How many leading segments a partial key image covers, and the bytes of
    // the last when it is a string.
    struct Partial {
        int16_t segments = 0;
        uint16_t length = 0;
    };
    Partial partial_of(std::span<const std::byte> key) const {
        size_t at = 0;
        for (int j = 0; j < keys_.numkey; ++j) {
            const size_t size = keys_.keysize[j], left = key.size() - at;
            if (left == 0) break;
            if (left < size && keys_.keytype[j] == 's')
                return {static_cast<int16_t>(j + 1), static_cast<uint16_t>(left)};
            if (left < size) break;
            at += size;
            if (at == key.size()) return {static_cast<int16_t>(j + 1), static_cast<uint16_t>(size)};
        }
        throw std::invalid_argument("zr::Index: a partial key of " + std::to_string(key.size()) +
                                    " bytes is not the leading part of a key image of this index");
    }
    // Whether the record's key begins with the partial key, byte for byte
    // (strings up to a zero byte common to both). Float segments compare so
    // too, not within the client's precision: a backward range from such a
    // key may leave out the keys after it that equal it only within the precision.
    bool begins_with(std::span<const std::byte> rec, std::span<const std::byte> partial, Partial p) const {
        size_t at = 0;
        for (int j = 0; j < p.segments; ++j) {
            const size_t size = j + 1 == p.segments ? p.length : keys_.keysize[j];
            const size_t off = keys_.offset[j];
            for (size_t i = 0; i < size; ++i) {
                const std::byte a = off + i < rec.size() ? rec[off + i] : std::byte{0};
                if (a != partial[at + i]) return false;
                if (keys_.keytype[j] == 's' && a == std::byte{0}) break;
            }
            at += keys_.keysize[j];
        }
        return true;
    }

    template <class... V>
    std::vector<std::byte> build([[maybe_unused]] bool open_end, const V&... values) const {
        constexpr size_t n = sizeof...(V);
        if (n == 0 || n > static_cast<size_t>(keys_.numkey))
            throw std::invalid_argument("zr::Index::key: " + std::to_string(n) + " values for an index of " +
                                        std::to_string(keys_.numkey) + " segments");
        std::vector<std::byte> out;
        out.reserve(key_size_);
        [[maybe_unused]] int j = 0; // unused by key() without values, which is refused above
        (
            [&] {
                put(out, j, values, open_end && j + 1 == static_cast<int>(n));
                ++j;
            }(),
            ...);
        return out;
    }
    template <class V>
    void put(std::vector<std::byte>& out, int j, const V& v, bool last_open) const {
        const char type = keys_.keytype[j];
        const size_t size = keys_.keysize[j];
        if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            // A char array (a record's field, say) counts up to its first zero
            // byte or its end, whichever comes first.
            std::string_view s;
            if constexpr (std::is_array_v<V>)
                s = std::string_view(v, std::find(std::begin(v), std::end(v), '\0') - std::begin(v));
            else
                s = std::string_view(v);
            if (type != 's') bad_value(j, "a string for a segment of type ", type);
            if (s.size() > size) bad_value(j, "a string longer than its segment, of type ", type);
            append_bytes(out, s.data(), s.size());
            if (!last_open) out.resize(out.size() + (size - s.size()), std::byte{0});
        } else if constexpr (std::is_same_v<V, char>) {
            if (type != 'c') bad_value(j, "a character for a segment of type ", type);
            out.push_back(static_cast<std::byte>(v));
        } else if constexpr (std::is_same_v<V, wchar_t> || std::is_same_v<V, char8_t> ||
                             std::is_same_v<V, char16_t> || std::is_same_v<V, char32_t>) {
            static_assert(!std::is_same_v<V, V>, "a key character is a char; wide characters have no segment type");
        } else if constexpr (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>) {
            switch (type) {
            case 'c': append<uint8_t>(out, j, type, v); break;
            case 'i': case 'h': append<int16_t>(out, j, type, v); break;
            case 'U': case 'H': append<uint16_t>(out, j, type, v); break;
            case 'l': append<int32_t>(out, j, type, v); break;
            case 'L': append<uint32_t>(out, j, type, v); break;
            case 'f': append<float>(out, j, type, v); break;
            case 'd': append<double>(out, j, type, v); break;
            default: bad_value(j, "a number for a segment of type ", type);
            }
        } else {
            static_assert(!std::is_same_v<V, V>, "a key value is a string, a char or a number");
        }
    }
    template <class S, class V>
    static void append(std::vector<std::byte>& out, int j, char type, V v) {
        if constexpr (std::is_floating_point_v<S>) {
            if constexpr (std::is_floating_point_v<V>) {
                if (!(v != v) && (v > std::numeric_limits<S>::max() || v < std::numeric_limits<S>::lowest()))
                    bad_value(j, "a number out of the range of its segment, of type ", type);
            }
        } else if constexpr (std::is_floating_point_v<V>) {
            bad_value(j, "a fraction for an integer segment, of type ", type);
        } else if (!std::in_range<S>(v)) {
            bad_value(j, "a number out of the range of its segment, of type ", type);
        }
        const S s = static_cast<S>(v);
        append_bytes(out, &s, sizeof s);
    }
    // The bytes added at the end of the key being built. Grown and copied
    // rather than inserted from a range, which GCC 12 optimising takes for an
    // overflow and warns of in the caller's program.
    static void append_bytes(std::vector<std::byte>& out, const void* bytes, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        if (n) std::memcpy(out.data() + at, bytes, n);
    }
    [[noreturn]] static void bad_value(int j, const char* what, char type) {
        throw std::invalid_argument("zr::Index::key: value " + std::to_string(j + 1) + ": " + what + "'" +
                                    std::string(1, type) + "'");
    }
};

// Index ranges in key order: every key (for (auto rec : index), reversed()),
// or from a key (from(key), from(key).reversed()). Each step is one call on
// the index's cursor: the end of the index ends the range, a failure throws.
// In multi-user mode a step that another program's lock or change refused
// (try_again) is made again, a moment later, from the key the range gave last,
// whose entry the cursor keeps: the walk goes on through the keys as the file
// holds them then. Where that entry itself has gone (a purge, a reusing add)
// the range throws zr::changed_error after kRangeAttempts; from(key) with the
// last key given then goes on from there.
// An IndexRange gives Records (a view of the bytes); its as<T>() gives
// Entry<T>, each record read straight into a value of the caller's type:
//   for (const auto& [person, deleted] : index.as<Person>())
template <class Element>
class BasicIndexRange {
public:
    using value_type = Element;
    // Places the cursor at the range's start; each begin() starts again.
    RecordIterator<BasicIndexRange> begin() const {
        auto walk = std::make_unique<BasicIndexRange>(*this);
        if constexpr (kBytes) walk->buf_.resize(index_.file_->data->max_record());
        return RecordIterator<BasicIndexRange>(std::move(walk));
    }
    std::default_sentinel_t end() const noexcept { return {}; }
    // The same keys the other way: from the last, or from the key given down.
    BasicIndexRange reversed() const {
        BasicIndexRange r = *this;
        r.backwards_ = !backwards_;
        return r;
    }
    // The same keys as values of the caller's type, whose size must be the
    // record size (checked when the walk starts).
    template <record_type T>
        requires std::is_default_constructible_v<T>
    BasicIndexRange<Entry<T>> as() const {
        return BasicIndexRange<Entry<T>>(index_, backwards_, from_);
    }

private:
    friend class Index;
    template <class>
    friend class BasicIndexRange;
    friend class RecordIterator<BasicIndexRange>;
    BasicIndexRange(const Index& index, bool backwards, std::vector<std::byte> from = {})
        : index_(index), from_(std::move(from)), backwards_(backwards), has_from_(!from_.empty()) {}

    static constexpr bool kBytes = std::is_same_v<Element, Record>;
    Index index_;
    std::vector<std::byte> from_;
    bool backwards_;
    bool has_from_;
    std::vector<std::byte> buf_; // the record read, for a range of Records
    Element current;

    // Where a step reads the record, and its bytes there.
    void* target() noexcept {
        if constexpr (kBytes) return buf_.data();
        else return &current.value;
    }
    std::span<const std::byte> read_bytes() const noexcept {
        if constexpr (kBytes) return buf_;
        else return bytes_of(current.value);
    }

    bool first() {
        index_.need_cursor_for_steps();
        // The blocks the steps read their slots from, alive as long as index_.
        file_ = index_.file_.get();
        data_ = file_->data.get();
        client_ = data_->client.get();
        if constexpr (kBytes) current = index_.record(buf_, 0); // every step reads into the same view
        else detail::need_size<decltype(current.value)>(*data_, "as<T>");
        if (has_from_) return start_at_key();
        const Index& ix = index_;
        const int16_t s = detail::made_again(ix.k(), ix.h(), [&] {
            return backwards_ ? ZRGETLI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h())
                              : ZRGETFI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h());
        });
        if (s == ZR_NO_RECORDS || s == ZR_NO_CURRENT_KEY) return false;
        return took(s, backwards_ ? "ZRGETLI" : "ZRGETFI");
    }
    // A step: the slots read anew each time (a file closed meanwhile answers
    // that it is not open), the record's view the same buffer as before.
    bool next() {
        const int16_t s = step_again();
        if (s == 0) {
            current.deleted = deleted_ != 0;
            return true;
        }
        if (s == (backwards_ ? ZR_BEGIN_OF_INDEX : ZR_END_OF_INDEX)) return false;
        if (s == (backwards_ ? ZR_BEGIN_REPOSITION : ZR_END_REPOSITION)) {
            // The end is reached; only the cursor's return to the key at that
            // end failed, as when another program held the file a moment: it
            // is made again, and then the walk ends.
            const Index& ix = index_;
            const int16_t r = detail::made_again(ix.k(), ix.h(), [&] {
                return backwards_ ? ZRGETFI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h())
                                  : ZRGETLI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h());
            });
            if (r != ZR_NO_RECORDS && r != ZR_NO_CURRENT_KEY)
                detail::check(r, backwards_ ? "ZRGETFI" : "ZRGETLI", index_.file_->path);
            return false;
        }
        return took(s, backwards_ ? "ZRGETPI" : "ZRGETNI");
    }
    // A step, made again where another program refused it. A lock refused
    // before the step leaves the cursor on the key given last, one refused to
    // the read of the record the cursor on the next key: that record is read
    // again where it is (ZRGETCI), and the step made again where the cursor
    // still gives the record given last. (Where two records are equal byte
    // for byte the walk may then give one of them once only.)
    int16_t step_again() {
        const Index& ix = index_;
        auto step = [&] {
            return backwards_ ? ZRGETPI(data_->k, file_->l, ix.nl_, target(), &deleted_, client_->h)
                              : ZRGETNI(data_->k, file_->l, ix.nl_, target(), &deleted_, client_->h);
        };
        const std::span<const std::byte> now = read_bytes();
        const std::vector<std::byte> last(now.begin(), now.end());
        for (int i = 1;; ++i) {
            int16_t s = step();
            if (s == ZR_RECORD_COUNT_CHANGED) s = detail::held_against_adds(data_->k, client_->h, step);
            if (!try_again(s) || i >= detail::kRangeAttempts) return s;
            if (s == ZR_RECORD_COUNT_CHANGED) continue; // read again at once (see made_again)
            // Where the cursor stands: the record under it, read once it is free.
            s = detail::made_again(data_->k, client_->h,
                                   [&] { return ZRGETCI(data_->k, file_->l, ix.nl_, target(), &deleted_, client_->h); });
            if (s != 0) return s;
            const std::span<const std::byte> got = read_bytes();
            if (!std::equal(got.begin(), got.end(), last.begin(), last.end())) return 0;
            // The cursor gives the record given last: the step again.
            std::this_thread::sleep_for(detail::kRangePause);
        }
    }
    // Forwards from the first key that begins with from_ or sorts after it;
    // backwards from the last key that begins with it or sorts before it.
    bool start_at_key() {
        const Index& ix = index_;
        const Index::Partial p = ix.partial_of(from_);
        const int16_t s = detail::made_again(ix.k(), ix.h(), [&] {
            return ZRGETIPP(ix.k(), ix.l(), ix.nl_, from_.data(), p.segments, p.length, target(), &deleted_,
                            ix.h());
        });
        if (s == ZR_NO_CURRENT_KEY) return false; // no keys
        detail::check(s, "ZRGETIPP", ix.file_->path);
        if (!backwards_) {
            // Below it: the next key is the first above.
            if (s == ZR_PARTIAL_BELOW) return next();
            return took(0, "ZRGETIPP");
        }
        if (s == ZR_PARTIAL_FIRST) return false; // every key sorts after it
        if (s == ZR_PARTIAL_BELOW) return took(0, "ZRGETIPP");
        // On the first key that begins so: on to the last of them.
        for (;;) {
            int16_t del = 0;
            const int16_t n = detail::made_again(ix.k(), ix.h(), [&] { return ZRGETNI(ix.k(), ix.l(), ix.nl_, target(), &del, ix.h()); });
            if (n == ZR_END_OF_INDEX) break; // on the last key again
            detail::check(n, "ZRGETNI", ix.file_->path);
            if (!ix.begins_with(read_bytes(), from_, p)) {
                const int16_t b =
                    detail::made_again(ix.k(), ix.h(), [&] { return ZRGETPI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h()); });
                return took(b, "ZRGETPI");
            }
            deleted_ = del;
        }
        return took(detail::made_again(ix.k(), ix.h(), [&] { return ZRGETCI(ix.k(), ix.l(), ix.nl_, target(), &deleted_, ix.h()); }),
                    "ZRGETCI");
    }
    bool took(int16_t s, const char* call) {
        detail::check(s, call, index_.file_->path);
        if constexpr (kBytes) current = index_.record(buf_, deleted_);
        else current.deleted = deleted_ != 0;
        return true;
    }
    int16_t deleted_ = 0;
    const detail::OpenIndex* file_ = nullptr;
    const detail::OpenData* data_ = nullptr;
    const detail::Handle* client_ = nullptr;
};

inline IndexRange Index::records() const { return IndexRange(*this, false); }
inline IndexRange Index::reversed() const { return IndexRange(*this, true); }
inline IndexRange Index::from(std::span<const std::byte> key) const {
    partial_of(key);
    return IndexRange(*this, false, std::vector<std::byte>(key.begin(), key.end()));
}
inline RecordIterator<IndexRange> Index::begin() const { return records().begin(); }
template <record_type T>
    requires std::is_default_constructible_v<T>
BasicIndexRange<Entry<T>> Index::as() const {
    return records().as<T>();
}

// An index file open over a data file: its indexes and its lock.
class IndexFile {
public:
    IndexFile(IndexFile&&) noexcept = default;
    IndexFile& operator=(IndexFile&& other) noexcept {
        if (this != &other) {
            if (file_) file_->close_quietly();
            file_ = std::move(other.file_);
        }
        return *this;
    }
    ~IndexFile() {
        if (file_) file_->close_quietly();
    }

    // Index nl, 0 to count() - 1.
    Index index(int16_t nl = 0) const {
        if (nl < 0 || nl >= f().count)
            throw std::out_of_range("zr::IndexFile::index: index " + std::to_string(nl) + " of a file of " +
                                    std::to_string(f().count));
        return Index(file_, nl);
    }
    Index operator[](int16_t nl) const { return index(nl); }
    int16_t count() const { return f().count; }
    int16_t slot() const { return f().l; }
    const std::string& path() const { return f().path; }
    Version version() const {
        Version v;
        detail::check(ZRVERNUM(2, &v.major, &v.minor, f().k(), f().l, f().h()), "ZRVERNUM", f().path);
        return v;
    }
    // The whole index file, locked until the guard goes (multi-user mode).
    Lock lock() {
        const int16_t s = detail::check(ZRLOCKI(f().k(), f().l, f().h()), "ZRLOCKI", f().path);
        detail::LockState st;
        if (s == 1) {
            st.data = file_->data;
            st.index = file_;
            st.kind = detail::LockState::index_file;
        }
        return Lock(std::move(st));
    }
    // Writes what is pending and closes the file (ZRCLOSEI); a failure throws
    // and leaves it open, for close() or the destructor to try again.
    void close() {
        if (!file_ || file_->l < 0) return;
        if (file_->data->k >= 0 && file_->h() >= 0) {
            const int16_t s = ZRCLOSEI(file_->data->k, file_->l, file_->h());
            // The system refused the close: the slot is free all the same.
            if (s == ZR_CLOSE_INDEX) file_->l = -1;
            detail::check(s, "ZRCLOSEI", f().path);
        }
        file_->l = -1;
    }
    bool is_open() const noexcept { return file_ && file_->l >= 0 && file_->data->k >= 0 && file_->h() >= 0; }

private:
    friend class DataFile;
    explicit IndexFile(std::shared_ptr<detail::OpenIndex> file) : file_(std::move(file)) {}
    const detail::OpenIndex& f() const {
        if (!file_) throw error(ZR_INDEX_FILE_NOT_OPEN, "IndexFile", "IndexFile: a moved-from index file");
        return *file_;
    }
    std::shared_ptr<detail::OpenIndex> file_;
};

// ---- Data files ----

class DataFile {
public:
    DataFile(DataFile&&) noexcept = default;
    DataFile& operator=(DataFile&& other) noexcept {
        if (this != &other) {
            if (data_) data_->close_quietly();
            data_ = std::move(other.data_);
        }
        return *this;
    }
    ~DataFile() {
        if (data_) data_->close_quietly();
    }

    int16_t slot() const { return d().k; }
    int16_t handle() const { return d().h(); }
    const std::string& path() const { return d().path; }
    // The record size, -1 for variable-length records.
    int32_t record_size() const { return d().record_size; }

    Counters counters() const {
        Counters c;
        detail::check(ZRSTATD(d().k, &c.records, &c.deleted, &c.record_size, &c.current, &c.fields, d().h()),
                      "ZRSTATD", d().path);
        return c;
    }
    std::vector<Field> fields() const {
        std::vector<Field> out(static_cast<size_t>(counters().fields));
        const int16_t n = detail::check(ZRFIELDS(d().k, out.data(), d().h()), "ZRFIELDS", d().path);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    Version version() const {
        Version v;
        detail::check(ZRVERNUM(1, &v.major, &v.minor, d().k, 0, d().h()), "ZRVERNUM", d().path);
        return v;
    }

    // ---- Adding, deleting, updating ----

    // Adds a record and enters its keys into every index open over the file:
    // true when added (it is then the current record), false when refused as a
    // duplicate key. A fixed-length record must be exactly the record size.
    bool add(std::span<const std::byte> record, duplicates dup = duplicates::refuse) {
        const int32_t size = data_size(record, "ZRADD");
        const int16_t s = ZRADD(d().k, record.data(), size, static_cast<char>(dup), d().h());
        if (s == ZR_DUPLICATE_KEY) return false;
        detail::check(s, "ZRADD", d().path);
        return true;
    }
    template <record_type T>
    bool add(const T& value, duplicates dup = duplicates::refuse) {
        if (d().record_size >= 0) detail::need_size<T>(d(), "add<T>");
        return add(bytes_of(value), dup);
    }

    // Deletes (marks) or undeletes record n, or the current record: true when
    // it changed, false when it was so already.
    bool remove(int32_t n) { return mark(ZRDELD(d().k, n, d().h()), ZR_ALREADY_DELETED, "ZRDELD"); }
    bool restore(int32_t n) { return mark(ZRUNDELD(d().k, n, d().h()), ZR_NOT_DELETED, "ZRUNDELD"); }
    bool remove_current() { return mark(ZRDELCD(d().k, d().h()), ZR_CURRENT_DELETED, "ZRDELCD"); }
    bool restore_current() { return mark(ZRUDELCD(d().k, d().h()), ZR_CURRENT_NOT_DELETED, "ZRUDELCD"); }

    // Replaces record n, or the current record.
    [[nodiscard]] update_result update(int32_t n, std::span<const std::byte> record, key_change allow = key_change::refuse) {
        const int32_t size = data_size(record, "ZRUPD");
        return outcome(
            ZRUPD(d().k, n, record.data(), size, nullptr, nullptr, static_cast<int16_t>(allow), d().h()), "ZRUPD");
    }
    [[nodiscard]] update_result update_current(std::span<const std::byte> record, key_change allow = key_change::refuse) {
        const int32_t size = data_size(record, "ZRUPCD");
        return outcome(ZRUPCD(d().k, record.data(), size, nullptr, nullptr, static_cast<int16_t>(allow), d().h()),
                       "ZRUPCD");
    }
    template <record_type T>
    [[nodiscard]] update_result update(int32_t n, const T& value, key_change allow = key_change::refuse) {
        if (d().record_size >= 0) detail::need_size<T>(d(), "update<T>");
        return update(n, bytes_of(value), allow);
    }
    template <record_type T>
    [[nodiscard]] update_result update_current(const T& value, key_change allow = key_change::refuse) {
        if (d().record_size >= 0) detail::need_size<T>(d(), "update_current<T>");
        return update_current(bytes_of(value), allow);
    }

    // ---- Reading in storage order ----

    // Record n (ZRGETD), which becomes the current record.
    [[nodiscard]] NumberedRecord get(int32_t n, std::span<std::byte> into) {
        detail::need_buffer(into, d().max_record(), "DataFile::get");
        int16_t del = 0;
        detail::check(ZRGETD(d().k, n, into.data(), &del, d().h()), "ZRGETD", d().path);
        NumberedRecord r;
        r.number = n;
        r.deleted = del != 0;
        uint16_t len = 0;
        if (d().record_size < 0) detail::check(ZRRECD(d().k, nullptr, nullptr, &len, d().h()), "ZRRECD", d().path);
        r.bytes = into.first(d().record_size < 0 ? len : static_cast<size_t>(d().record_size));
        return r;
    }
    template <record_type T>
    [[nodiscard]] T get(int32_t n, bool* deleted = nullptr) {
        detail::need_size<T>(d(), "get<T>");
        std::array<std::byte, sizeof(T)> image;
        int16_t del = 0;
        detail::check(ZRGETD(d().k, n, image.data(), &del, d().h()), "ZRGETD", d().path);
        if (deleted) *deleted = del != 0;
        return std::bit_cast<T>(image);
    }
    // The current record's number, 0 when there is none.
    int32_t current_number() const { return counters().current; }
    // Every record in storage order: for (auto rec : file.records()).
    RecordRange records() const { return RecordRange(data_ptr()); }

    // ---- Index files ----

    // A new index file, one index per description, in order (ZRCRIND); its
    // indexes are empty and take every record added from now on. The
    // descriptions are copied: the library's changes to them stay inside.
    IndexFile create_index(const std::filesystem::path& path, std::span<const IndexDef> defs) {
        return make_index(path, defs, false);
    }
    IndexFile create_index(const std::filesystem::path& path, std::initializer_list<IndexDef> defs) {
        return make_index(path, std::span<const IndexDef>(defs.begin(), defs.size()), false);
    }
    // The same, filled from every record already in the file (ZRCRINDD).
    IndexFile index_records(const std::filesystem::path& path, std::span<const IndexDef> defs) {
        return make_index(path, defs, true);
    }
    IndexFile index_records(const std::filesystem::path& path, std::initializer_list<IndexDef> defs) {
        return make_index(path, std::span<const IndexDef>(defs.begin(), defs.size()), true);
    }
    // Opens an index file made over this data file (ZROPENI). cursors: one
    // flag per index, in order; indexes without a flag keep a cursor.
    IndexFile open_index(const std::filesystem::path& path, std::initializer_list<bool> cursors = {}) {
        char flags[8] = {'y', 'y', 'y', 'y', 'y', 'y', 'y', 'y'};
        size_t i = 0;
        for (bool c : cursors)
            if (i < 8) flags[i++] = c ? 'y' : 'n';
        const std::string name = path.string();
        auto file = fresh_index(name);
        const int16_t l = detail::check(ZROPENI(d().k, name.c_str(), flags, d().h()), "ZROPENI", name);
        return adopt_index(std::move(file), l, 0);
    }

    // ---- Locks (multi-user mode) ----

    // The whole data file, until the guard goes.
    Lock lock() {
        const int16_t s = detail::check(ZRLOCKD(d().k, d().h()), "ZRLOCKD", d().path);
        detail::LockState st;
        if (s == 1) {
            st.data = data_;
            st.kind = detail::LockState::data_file;
            data_->file_locked = true;
        }
        return Lock(std::move(st));
    }
    // Record n (which becomes the current record), until the guard goes; a
    // guard that releases nothing when a guard of this file holds the record
    // or the whole file already.
    Lock lock_record(int32_t n) {
        const auto& held = d().records_locked;
        const bool covered = d().file_locked || std::find(held.begin(), held.end(), n) != held.end();
        detail::check(ZRLOCKDR(d().k, n, d().h()), "ZRLOCKDR", d().path);
        if (covered) return Lock();
        data_->records_locked.push_back(n);
        detail::LockState st;
        st.data = data_;
        st.record = n;
        st.kind = detail::LockState::one_record;
        return Lock(std::move(st));
    }

    // ---- Maintenance ----

    // Removes the deleted records for good (ZRPURGE) and builds the open
    // index files again; how many went (0: none was deleted).
    int32_t purge() {
        std::vector<std::byte> work = detail::buffer_for(d());
        int32_t removed = 0;
        const int16_t s = ZRPURGE(d().k, work.data(), &removed, d().h());
        if (s == ZR_NOTHING_TO_PURGE) return 0;
        detail::check(s, "ZRPURGE", d().path);
        return removed;
    }
    // Writes the live records into the new dBase III file (ZREXPDB3), by the
    // columns given, or with none by columns built from the field table. The
    // count of numbers too wide for their columns, written as '*' (0: all fitted).
    int export_dbase(const std::filesystem::path& path, std::span<const _zrdb3fd> columns = {}) {
        std::vector<_zrdb3fd> copy(columns.begin(), columns.end());
        std::vector<std::byte> work = detail::buffer_for(d());
        const std::string name = path.string();
        return detail::check(ZREXPDB3(d().k, name.c_str(), copy.empty() ? nullptr : copy.data(),
                                      static_cast<int16_t>(std::min<size_t>(copy.size(), INT16_MAX)), work.data(),
                                      d().h()),
                             "ZREXPDB3", name);
    }

    // Writes what is pending and closes the file and its index files
    // (ZRCLOSED). A failure throws and leaves the file open, for close() or
    // the destructor to try again.
    void close() {
        if (!data_ || data_->k < 0) return;
        if (data_->h() >= 0) {
            const int16_t s = ZRCLOSED(data_->k, data_->h());
            // The system refused the close: the slot is free all the same.
            if (s == ZR_CLOSE_DATA) data_->k = -1;
            detail::check(s, "ZRCLOSED", data_->path);
        }
        data_->k = -1;
    }
    bool is_open() const noexcept { return data_ && data_->k >= 0 && data_->h() >= 0; }

private:
    friend class Client;
    explicit DataFile(std::shared_ptr<detail::OpenData> data) : data_(std::move(data)) {}

    std::shared_ptr<detail::OpenData> data_;

    const detail::OpenData& d() const {
        if (!data_) throw error(ZR_DATA_NOT_OPEN, "DataFile", "DataFile: a moved-from data file");
        return *data_;
    }
    std::shared_ptr<detail::OpenData> data_ptr() const {
        d();
        return data_;
    }
    int32_t data_size(std::span<const std::byte> record, const char* call) const {
        return detail::record_length(d(), record, call);
    }
    bool mark(int16_t s, int16_t already, const char* call) const { return detail::marked(s, already, call, d().path); }
    update_result outcome(int16_t s, const char* call) const { return detail::updated(s, call, d().path); }
    IndexFile make_index(const std::filesystem::path& path, std::span<const IndexDef> defs, bool fill) {
        std::vector<_zrcrind> copy;
        copy.reserve(defs.size());
        for (const IndexDef& def : defs) copy.push_back(def.description());
        const std::string name = path.string();
        const uint16_t ni = static_cast<uint16_t>(std::min<size_t>(copy.size(), UINT16_MAX));
        auto file = fresh_index(name);
        int16_t l;
        if (fill) {
            std::vector<std::byte> work = detail::buffer_for(d());
            l = detail::check(ZRCRINDD(d().k, name.c_str(), ni, copy.data(), work.data(), d().h()), "ZRCRINDD",
                              name);
        } else {
            l = detail::check(ZRCRIND(d().k, name.c_str(), ni, copy.data(), d().h()), "ZRCRIND", name);
        }
        return adopt_index(std::move(file), l, static_cast<int16_t>(ni));
    }
    std::shared_ptr<detail::OpenIndex> fresh_index(const std::string& name) const {
        auto file = std::make_shared<detail::OpenIndex>();
        file->data = data_ptr();
        file->path = name;
        return file;
    }
    // count 0: learnt from the file, as the first index number ZRSTATI refuses.
    IndexFile adopt_index(std::shared_ptr<detail::OpenIndex> file, int16_t l, int16_t count) {
        const std::string& name = file->path;
        file->l = l;
        IndexFile out(file);
        if (count == 0) {
            while (count < 8) {
                const int16_t s = ZRSTATI(d().k, l, count, nullptr, nullptr, nullptr, nullptr, d().h());
                if (s == ZR_BAD_INDEX_NUMBER) break;
                detail::check(s, "ZRSTATI", name);
                ++count;
            }
        }
        file->count = count;
        return out;
    }
};

// ---- The client ----

class Client {
public:
    // A client handle with the defaults (ZRINIT): single-user, no auto-update,
    // no delete-reuse, precision 3.
    Client() : handle_(std::make_shared<detail::Handle>()) {
        handle_->h = detail::check(ZRINIT(), "ZRINIT");
    }
    Client(Client&&) noexcept = default;
    Client& operator=(Client&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::move(other.handle_);
        }
        return *this;
    }
    ~Client() { release(); }

    int16_t handle() const { return h(); }

    // ---- Settings ----

    // Auto-update (ZRAUTOUP): counters written at each change, every write
    // flushed to disk.
    void auto_update(bool on) { detail::check(ZRAUTOUP(on ? 'y' : 'n', h()), "ZRAUTOUP"); }
    // Delete-reuse (ZRDELOW): an add takes the place of a deleted record.
    void delete_reuse(bool on) {
        h();
        ZRDELOW(on ? 'y' : 'n', h());
    }
    // The precision of float keys (ZRSPDOUB): equal within 10 to the power -p.
    void float_precision(int16_t p) { detail::check(ZRSPDOUB(p, h()), "ZRSPDOUB"); }
    // Multi-user mode (ZRMUSER). A refused lock is tried up to lock_attempts
    // times before a call throws zr::locked_error (see retry_locked).
    void multi_user(bool on) { detail::check(ZRMUSER(on ? 'y' : 'n', h()), "ZRMUSER"); }
    static constexpr int lock_attempts = 200;
    // Whether the system offers what multi-user mode needs (CHECK_SHARE_LOADED).
    static bool sharing_available() { return CHECK_SHARE_LOADED() != 0; }

    // ---- Data files ----

    // A new data file of fixed-length records of record_size bytes (ZRCRDATA).
    DataFile create(const std::filesystem::path& path, int32_t record_size, std::span<const Field> fields = {}) {
        std::vector<Field> copy(fields.begin(), fields.end());
        const std::string name = path.string();
        auto data = fresh(name);
        const int16_t k =
            detail::check(ZRCRDATA(name.c_str(), record_size, static_cast<uint16_t>(std::min<size_t>(copy.size(), 65535)),
                                   copy.empty() ? nullptr : copy.data(), h()),
                          "ZRCRDATA", name);
        return adopt(std::move(data), k);
    }
    // A new data file for records of the caller's type: its size is the record size.
    template <record_type T>
    DataFile create(const std::filesystem::path& path, std::span<const Field> fields = {}) {
        return create(path, static_cast<int32_t>(sizeof(T)), fields);
    }
    // A new data file of variable-length records, 1 to 65000 bytes each.
    DataFile create_variable(const std::filesystem::path& path, std::span<const Field> fields = {}) {
        return create(path, -1, fields);
    }
    // An existing data file (ZROPEND). One that holds records behind its
    // counters (its program ended without closing it) throws with
    // ZR_UNCOUNTED_RECORDS: open_recounting takes them in, zrtool repair also
    // builds its index files again.
    DataFile open(const std::filesystem::path& path) {
        const std::string name = path.string();
        auto data = fresh(name);
        return adopt(std::move(data), detail::check(ZROPEND(name.c_str(), h()), "ZROPEND", name));
    }
    // An existing data file whose header counters are counted again from its
    // records (ZRRBDBH).
    DataFile open_recounting(const std::filesystem::path& path) {
        const std::string name = path.string();
        std::vector<std::byte> work(kMaxRecord);
        auto data = fresh(name);
        return adopt(std::move(data), detail::check(ZRRBDBH(name.c_str(), work.data(), h()), "ZRRBDBH", name));
    }
    // A new data file holding the live records of a dBase III file (ZRIMPDB3).
    DataFile import_dbase(const std::filesystem::path& path, const std::filesystem::path& dbase) {
        const std::string name = path.string(), from = dbase.string();
        int32_t numrec = 0, fixsize = 0;
        auto data = fresh(name);
        return adopt(std::move(data),
                     detail::check(ZRIMPDB3(name.c_str(), from.c_str(), &numrec, &fixsize, h()), "ZRIMPDB3", from));
    }

private:
    std::shared_ptr<detail::Handle> handle_;

    int16_t h() const {
        if (!handle_) throw error(ZR_CLIENT_NOT_INIT, "Client", "Client: a moved-from client");
        return handle_->h;
    }
    // The block of a file about to be opened, made first so that nothing
    // can fail between the open and its owner.
    std::shared_ptr<detail::OpenData> fresh(const std::string& name) const {
        auto data = std::make_shared<detail::OpenData>();
        data->client = handle_;
        data->path = name;
        return data;
    }
    DataFile adopt(std::shared_ptr<detail::OpenData> data, int16_t k) {
        data->k = k;
        DataFile out(data);
        int32_t size = 0;
        detail::check(ZRSTATD(k, nullptr, nullptr, &size, nullptr, nullptr, h()), "ZRSTATD", data->path);
        data->record_size = size;
        return out;
    }
    // Closes what is still open on the handle and gives the handle back; the
    // objects opened through it then find it gone.
    void release() noexcept {
        if (!handle_ || handle_->h < 0) return;
        const int16_t h = handle_->h;
        for (int16_t k = 0; k < 5; ++k) ZRCLOSED(k, h);
        ZRFREE(h);
        ZRREMWIN(h);
        handle_->h = -1;
    }
};

} // namespace zr

template <>
struct std::is_error_code_enum<zr::errc> : std::true_type {};
