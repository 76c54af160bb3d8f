// The platform layer: the only code of the library that calls the operating system.
// Handles are small non-negative numbers; each keeps its own file position here.
// A handle opens on positioned reads and writes; os_set_access lets it reach its
// file through a memory map, and gather what it appends. What tests ask of it
// besides (planned failures, pauses, what it knows of its files and memory) is
// in os/test_hooks.h.
//
// What its calls answer:
//   a call that acts         0 when done, -1 when not (os_close, os_seek,
//                            os_truncate, os_flush, os_set_access, ...);
//   a call that yields       the number asked for, never negative, or -1: a
//                            handle (os_open), a count (os_read), a length or
//                            a position (os_seek_end, os_tell); os_lock_query
//                            answers 0 or 1, or -1; os_alloc and os_view a
//                            pointer, or null;
//   a question               bool, and no failure (os_exists, os_writable,
//                            os_page_cache_shared, os_locks_seen);
//   a lock                   LockResult, which tells a conflict (another
//                            program holds the bytes) from the rest.
// Where a -1 (or LockResult::other) comes from a system call that failed, its
// errno is kept as the reason of the client's call (note_system_failure); a
// -1 of this layer's own (a bad handle, a negative position, a planned
// failure), a conflict and locks the file system does not offer
// (LockResult::unavailable) keep none. A short count is no failure: the count
// says how far the transfer went.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr::os {

// Open an existing file for reading and writing; -1 when it cannot be opened.
int os_open(const char* path);
// Open an existing file for reading only; -1 when it cannot be opened.
int os_open_read(const char* path);
// Open an existing file for reading and writing, or, where that is refused for
// permission (or the file system is read-only), for reading only, which
// os_writable then tells; -1 when it cannot be opened either way.
int os_open_or_read(const char* path);
// Whether h was opened for writing.
bool os_writable(int h);
// Create a new file (mode 0644) for reading and writing; fails when the path exists.
int os_create(const char* path);
// 0, or -1 when the descriptor reports a failure (it is released either way).
int os_close(int h);
bool os_exists(const char* path);
// Removes a file's name; 0 or -1.
int os_remove(const char* path);

// Set the position; 0, or -1 when it cannot be set there (a negative position among others).
int os_seek(int h, int64_t pos);
// Position at the end; the file length, or -1. With shared_map, the length
// asked after the handle's last lock, with the process's own writes since.
int64_t os_seek_end(int h);
// The current position, or -1.
int64_t os_tell(int h);
// Transfer at the current position and advance it; the count transferred, or -1.
int32_t os_read(int h, void* buf, uint32_t n);
int32_t os_write(int h, const void* buf, uint32_t n);
// Two adjacent transfers as one: n1 bytes into/from b1, then n2 into/from b2.
int32_t os_read2(int h, void* b1, uint32_t n1, void* b2, uint32_t n2);
int32_t os_write2(int h, const void* b1, uint32_t n1, const void* b2, uint32_t n2);
// Cuts or extends the file; gathered bytes are written out first. 0 or -1.
int os_truncate(int h, int64_t length);
// Data and file length reach the disk; 0 or -1.
int os_flush(int h);

// How a handle reaches its file. positioned: every transfer is the system's
// (for a file other programs may change or cut at any time). mapped: transfers
// inside the file are copies through a shared map of it, appends the system's.
// gathered: as mapped, and appends are gathered in a buffer of the file and
// written when it fills, when anything else touches them, at a switch of access
// and at the last close of the file; until then a killed program loses them.
// The handles of the process on one file share the map, the gathered bytes and
// the length known, so each sees what the others wrote. Leaving gathered writes
// the gathered bytes out: -1 when they could not be, and the access stays.
// shared_map: for a file other programs change under byte-range locks, on a
// file system whose programs all see one page cache: reads copy from the map,
// within the length the system gives at the first read after each lock this
// handle takes (another program may have cut the file while it held none);
// writes and lengths are the system's, as positioned.
enum class Access : uint8_t { positioned, mapped, gathered, shared_map };
// 0, or -1 (a handle not open, gathered bytes that could not be written out).
int os_set_access(int h, Access access);
// Whether every program on this machine that opens the file of h reads and
// writes the same cached pages (ext4, xfs, btrfs, tmpfs), so that shared_map
// is sound for it. No for FUSE, network and distributed file systems, whose
// other clients may be on other machines. The environment variable
// ZR_SHARED_MAP decides instead when set: "yes" or "no".
bool os_page_cache_shared(int h);
// Writes out what is gathered for the file of h; 0 or -1.
int os_write_out(int h);
// The n bytes at pos as they lie in the map, for a handle that is not
// positioned, when they are all within the file's length on disk; null
// otherwise (read them then). A view stays valid while the file is open in
// the process and shows what later writes put there. With shared_map, other
// programs write there too: a view is read only while a lock of the handle
// keeps them from those bytes.
const uint8_t* os_view(int h, int64_t pos, uint32_t n);
// Asks for the bytes at pos to be brought close to the processor, where they
// are mapped; nothing otherwise.
void os_prefetch(int h, int64_t pos, uint32_t n);

// Byte-range locks, owned by the open file through which they were taken.
// A write lock excludes every other open file; read locks of several open
// files share the bytes, and exclude only write locks. A lock of one open
// file over bytes it already holds replaces the kind it held there.
enum class LockResult { ok, conflict, unavailable, other };
LockResult os_lock_range(int h, int64_t pos, int64_t len);
LockResult os_read_lock_range(int h, int64_t pos, int64_t len);
LockResult os_unlock_range(int h, int64_t pos, int64_t len);
// The first lock found that another open file holds on bytes [pos, pos + len)
// of h's file, as the file system answers (also for locks that the system's
// own lock list never shows, on FUSE and network mounts): -1 when it cannot
// be asked, 0 when no lock is there, 1 with the lock's range and kind.
struct LockFound {
    int64_t start = 0;
    int64_t len = 0;  // 0: to the end of the file
    bool write = false;
};
int os_lock_query(int h, int64_t pos, int64_t len, LockFound* out);
// Whether open file description locks work here.
bool os_share_available();
// Whether a lock taken through h is seen through another open of the same
// path: a read lock on one byte past every range the library locks, asked
// after through a second open, then released. It proves that this file's
// system keeps the locks of one machine's opens in one place; it cannot prove
// that other machines see them.
bool os_locks_seen(int h, const char* path);

// The hold an open file keeps on its file for as long as it is open, so that
// programs whose modes do not share never meet on one file: a write lock
// (exclusive, single-user mode) or a read lock (shared, multi-user mode) on
// one byte behind every range the library locks and behind the probe of
// os_locks_seen. Asked again through the same handle it converts the hold,
// which stays as it was when the conversion is refused. It dies with the
// open file, with a killed program too. No planned failure reaches it. An
// exclusive hold of a handle opened for reading only is a reader's
// (os_hold_reader).
enum class Hold : uint8_t { shared, exclusive };
constexpr int64_t kHoldByte = (int64_t{1} << 31) + 1;
LockResult os_hold(int h, Hold kind);
// The hold of a handle opened for reading only in single-user mode, which the
// system lets take read locks alone. It must keep out every open that may
// change the file: a single-user one (whose write lock on the hold byte its
// read lock refuses) and a multi-user one (whose hold is a read lock too).
// So the reader first marks the byte after the hold byte with a read lock,
// then takes a read lock on the hold byte and asks whether any other open
// holds it; a shared hold, once taken, asks whether a reader's mark is there
// (os_hold). Each takes its own lock before it asks for the other's, so of a
// reader and a multi-user open coming at once one at least sees the other
// and is refused (conflict). Readers of the same file in single-user mode
// refuse each other too. The reader's locks die with its open file.
constexpr int64_t kReaderByte = kHoldByte + 1;
LockResult os_hold_reader(int h);

// The system's reason for a failure. Every public call that takes a client
// handle opens a ReasonScope on it, which forgets the reason of the handle's
// and the thread's calls before; where a system call of this layer fails,
// note_system_failure keeps its errno for the call's handle and thread (calls
// made inside a call keep the outer one's). A failure that is no system
// call's (a short read at the end of the file) leaves the reason 0.
constexpr int kReasonClients = 10;
class ReasonScope {
public:
    explicit ReasonScope(int client);
    ~ReasonScope();
    ReasonScope(const ReasonScope&) = delete;
    ReasonScope& operator=(const ReasonScope&) = delete;
};
void note_system_failure();
// The errno kept by the last call on the handle, and by the thread's last call; 0: none.
int os_reason(int client);
int os_thread_reason();
// The system's sentence for an errno value, in buf or static; never null.
const char* os_error_text(int error, char* buf, size_t size);

// A clock that only goes forward, in nanoseconds, and a pause of the thread.
int64_t os_clock_ns();
void os_pause_ns(int64_t ns);

// Today's date in universal time.
void os_utc_date(int* year, int* month, int* day);

void* os_alloc(size_t n);
void os_free(void* p);

// Memory from os_alloc, given back when its owner goes. allocate() gives back
// what was held before; data() is null until an allocation succeeds.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (p_) os_free(p_);
    }
    bool allocate(uint64_t n) {
        os_free(p_);
        p_ = n <= SIZE_MAX ? static_cast<uint8_t*>(os_alloc(static_cast<size_t>(n))) : nullptr;
        return p_ != nullptr;
    }
    uint8_t* data() const { return p_; }

private:
    uint8_t* p_ = nullptr;
};

} // namespace zr::os
