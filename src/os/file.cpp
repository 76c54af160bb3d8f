// Files: each handle keeps its own position here, and reaches its file in one
// of three ways.
//
//   positioned  every transfer is a positioned read or write of the system;
//   mapped      transfers inside the file are copies to and from a shared
//               memory map of the whole file (the page cache itself), and
//               writes past its end positioned writes, after which the map grows;
//   gathered    as mapped, and what is appended at the end is gathered in a
//               buffer and written in one transfer when it fills, before
//               anything touches the gathered bytes otherwise, at a switch of
//               access and at the last close;
//   shared_map  reads as mapped, writes as positioned, for a file that other
//               programs change and cut under locks: the length known is
//               asked of the system again at the first read after each lock.
//
// The handles of the process on one file (same device and inode) share what is
// known of it: the length it has on disk, the map and the gathered bytes. So a
// handle sees what another one wrote, gathered or not, and learns of every
// truncation and extension made through another. Nothing is ever read through
// the map past the length known, and the map is made larger than the file, so
// the library's own use of it raises no signal; a map that cannot be made or
// grown leaves the handle on positioned transfers.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include "os/fault.h"

#ifndef ZR_MAP
#define ZR_MAP 1
#endif

namespace zr::os {
namespace {
// Handles are descriptors below this bound, so that they fit the 16-bit handle
// fields of the library's tables.
constexpr int kMaxHandle = 32768;
// What an append may gather before it is written.
constexpr uint32_t kGatherBytes = 64u << 10;
// The first map covers this much at least, and twice the file's length.
constexpr size_t kMinMap = size_t{16} << 20;
// Maps outgrown stay until the last close, so that a view taken from one stays
// valid; doubling each time, these are more than any file needs.
constexpr int kOldMaps = 40;

// What the handles of the process on one file share. The fields a positioned
// handle reads are atomic: threads on handles of their own may share a file in
// multi-user mode.
struct SharedFile {
    dev_t dev;
    ino_t ino;
    int users;                       // handles open on it; under the registry lock
    std::atomic<int64_t> on_disk;    // the file's length on disk, as known
    std::atomic<uint32_t> gathered;  // bytes gathered behind on_disk
    std::atomic<bool> stuck;         // the system refused the last write-out
    std::atomic<int> gather_fd;      // the handle that gathered them
    uint8_t* gather;                 // the buffer, made at the first append
    std::atomic<uint8_t*> map;       // the whole file, or null
    std::atomic<size_t> map_size;
    std::atomic<bool> map_writable;  // set under the registry lock, like the rest below
    bool map_failed;                 // no map is tried again
    int nold;
    uint8_t* old_maps[kOldMaps];
    size_t old_sizes[kOldMaps];
    SharedFile* next;
};

struct Handle {
    // Atomic, though a handle is used by one thread at a time: the system may
    // hand a descriptor one thread closed to another thread's open.
    std::atomic<int64_t> pos;
    std::atomic<SharedFile*> file;
    std::atomic<Access> access;
    std::atomic<bool> writable;
    // shared_map: a lock was taken since the length was last asked.
    std::atomic<bool> length_stale;
};
Handle handles[kMaxHandle];

std::mutex registry_lock;
SharedFile* registry = nullptr;

bool valid(int h) { return h >= 0 && h < kMaxHandle; }

// Whether the system makes every transfer of the handle's writes and lengths.
bool system_writes(Access a) { return a == Access::positioned || a == Access::shared_map; }

// Loops over interrupted and partial transfers; a genuine short transfer (end
// of file, disk full) returns the count that went through.
template <typename Fn>
int64_t transfer_at(int fd, struct iovec* iov, int cnt, uint64_t want, int64_t at, Fn call) {
    uint64_t done = 0;
    while (done < want) {
        ssize_t r = call(fd, iov, cnt, at + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            note_system_failure(); // a disk that filled after part of the transfer, too
            if (done == 0) return -1;
            break;
        }
        if (r == 0) break;
        done += static_cast<uint64_t>(r);
        // Drop what went through from the front of the vector.
        size_t left = static_cast<size_t>(r);
        while (cnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --cnt;
        }
        if (cnt > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t pread_all(int fd, struct iovec* iov, int cnt, uint64_t want, int64_t at) {
    return transfer_at(fd, iov, cnt, want, at, [](int d, struct iovec* v, int c, int64_t a) {
        return c == 1 ? ::pread(d, v->iov_base, v->iov_len, static_cast<off_t>(a))
                      : ::preadv(d, v, c, static_cast<off_t>(a));
    });
}

int64_t pwrite_all(int fd, struct iovec* iov, int cnt, uint64_t want, int64_t at) {
    return transfer_at(fd, iov, cnt, want, at, [](int d, struct iovec* v, int c, int64_t a) {
        return c == 1 ? ::pwrite(d, v->iov_base, v->iov_len, static_cast<off_t>(a))
                      : ::pwritev(d, v, c, static_cast<off_t>(a));
    });
}

// The bytes of a transfer's vector copied out of memory, or into it.
void copy_to_vector(struct iovec* iov, int cnt, const uint8_t* from) {
    for (int i = 0; i < cnt; from += iov[i].iov_len, ++i) std::memcpy(iov[i].iov_base, from, iov[i].iov_len);
}
void copy_from_vector(const struct iovec* iov, int cnt, uint8_t* to) {
    for (int i = 0; i < cnt; to += iov[i].iov_len, ++i) std::memcpy(to, iov[i].iov_base, iov[i].iov_len);
}

// The file's length on disk grows to `end` when that is further.
void extend_known(SharedFile* f, int64_t end) {
    int64_t known = f->on_disk.load(std::memory_order_relaxed);
    while (end > known && !f->on_disk.compare_exchange_weak(known, end, std::memory_order_relaxed)) {
    }
}

// Writes the gathered bytes where they belong; -1 when the system refused
// them (what it took is counted on disk, the rest stays gathered).
int write_out(SharedFile* f) {
    const uint32_t n = f->gathered.load(std::memory_order_relaxed);
    if (n == 0) return 0;
    const int64_t at = f->on_disk.load(std::memory_order_relaxed);
    struct iovec iov{f->gather, n};
    const int64_t done = pwrite_all(f->gather_fd.load(std::memory_order_relaxed), &iov, 1, n, at);
    const uint32_t took = done > 0 ? static_cast<uint32_t>(done) : 0;
    if (took < n) std::memmove(f->gather, f->gather + took, n - took);
    f->on_disk.store(at + took, std::memory_order_relaxed);
    f->gathered.store(n - took, std::memory_order_relaxed);
    f->stuck.store(took < n, std::memory_order_relaxed);
    return took == n ? 0 : -1;
}

void unmap_all(SharedFile* f) {
    if (uint8_t* m = f->map.load(std::memory_order_relaxed)) ::munmap(m, f->map_size.load(std::memory_order_relaxed));
    for (int i = 0; i < f->nold; ++i) ::munmap(f->old_maps[i], f->old_sizes[i]);
    f->map.store(nullptr, std::memory_order_relaxed);
    f->nold = 0;
}

// The map of the file reaching `end` at least, writable when asked, made or
// grown through handle h; null when there is none to be had.
uint8_t* map_reaching(SharedFile* f, int h, int64_t end, bool write) {
    // The size is read first and published last: a map read after it is at
    // least as large, whichever it is.
    const size_t reach = f->map_size.load(std::memory_order_acquire);
    uint8_t* m = f->map.load(std::memory_order_acquire);
    if (m && static_cast<int64_t>(reach) >= end && (!write || f->map_writable.load(std::memory_order_acquire)))
        return m;
    std::lock_guard<std::mutex> guard(registry_lock);
    m = f->map.load(std::memory_order_relaxed);
    const size_t size = f->map_size.load(std::memory_order_relaxed);
    if (m && static_cast<int64_t>(size) >= end && (!write || f->map_writable.load(std::memory_order_relaxed))) return m;
    if (f->map_failed || (m && f->nold == kOldMaps)) return nullptr;
    // A handle that may write makes a map it may write through.
    const bool writable = handles[h].writable.load(std::memory_order_relaxed);
    // Nor does a handle that may not write take a writable map's place.
    if ((write || f->map_writable.load(std::memory_order_relaxed)) && !writable) return nullptr;
    size_t want = kMinMap;
    while (static_cast<int64_t>(want) < 2 * end) want *= 2;
    void* p = ::mmap(nullptr, want, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, h, 0);
    if (p == MAP_FAILED) {
        f->map_failed = true;
        return nullptr;
    }
    if (m) {
        f->old_maps[f->nold] = m;
        f->old_sizes[f->nold++] = size;
    }
    f->map.store(static_cast<uint8_t*>(p), std::memory_order_release);
    f->map_writable.store(writable, std::memory_order_release);
    f->map_size.store(want, std::memory_order_release);
    return static_cast<uint8_t*>(p);
}

// A forked child is another program: the bytes its parent gathered are the
// parent's to write, and the child's copy of them is dropped. The registry is
// held across the fork, so that the child's copy is never caught half changed.
void hold_registry() { registry_lock.lock(); }
void let_registry_go() { registry_lock.unlock(); }
void forget_gathered_in_child() {
    for (SharedFile* f = registry; f; f = f->next) f->gathered.store(0, std::memory_order_relaxed);
    registry_lock.unlock();
}

int adopt(int fd, bool writable) {
    if (fd < 0) return -1;
    static const bool fork_handled = ::pthread_atfork(hold_registry, let_registry_go, forget_gathered_in_child) == 0;
    (void)fork_handled;
    struct stat st;
    if (!valid(fd) || ::fstat(fd, &st) != 0) {
        if (valid(fd)) note_system_failure();
        ::close(fd);
        return -1;
    }
    SharedFile* f;
    {
        std::lock_guard<std::mutex> guard(registry_lock);
        for (f = registry; f && !(f->dev == st.st_dev && f->ino == st.st_ino); f = f->next) {
        }
        if (f) {
            ++f->users;
            // Another program may have changed the length since the file was opened here.
            if (f->gathered.load(std::memory_order_relaxed) == 0)
                f->on_disk.store(st.st_size, std::memory_order_relaxed);
        } else {
            f = static_cast<SharedFile*>(detail::alloc_counted(sizeof(SharedFile)));
            if (!f) {
                ::close(fd);
                return -1;
            }
            new (f) SharedFile{};
            f->dev = st.st_dev;
            f->ino = st.st_ino;
            f->users = 1;
            f->on_disk.store(st.st_size, std::memory_order_relaxed);
            f->gather_fd.store(-1, std::memory_order_relaxed);
            f->next = registry;
            registry = f;
        }
    }
    Handle& hd = handles[fd];
    hd.pos.store(0, std::memory_order_relaxed);
    hd.access.store(Access::positioned, std::memory_order_relaxed);
    hd.writable.store(writable, std::memory_order_relaxed);
    hd.length_stale.store(true, std::memory_order_relaxed);
    hd.file.store(f, std::memory_order_release);
    return fd;
}

// Gives up a handle's share of its file; the last one unmaps it. -1 when the
// bytes it gathered could not be written out.
int release(int h) {
    SharedFile* f = handles[h].file.exchange(nullptr, std::memory_order_acq_rel);
    if (!f) return 0;
    std::lock_guard<std::mutex> guard(registry_lock);
    int r = 0;
    if (f->gathered.load(std::memory_order_relaxed) && f->gather_fd.load(std::memory_order_relaxed) == h) {
        r = write_out(f);
        f->gathered.store(0, std::memory_order_relaxed); // what is left has nowhere to go
    }
    if (--f->users > 0) return r;
    for (SharedFile** p = &registry; *p; p = &(*p)->next)
        if (*p == f) {
            *p = f->next;
            break;
        }
    unmap_all(f);
    os_free(f->gather);
    f->~SharedFile();
    os_free(f);
    return r;
}

// For a shared_map handle after a lock: the length asked of the system again,
// so that bytes another program cut off are never touched through the map
// (the end is asked of the open file, which is cheaper than its status, and
// the file position this layer never uses). False when it cannot be asked.
bool length_settled(int h, SharedFile* f) {
    Handle& hd = handles[h];
    if (hd.access.load(std::memory_order_relaxed) != Access::shared_map ||
        !hd.length_stale.load(std::memory_order_relaxed))
        return true;
    const off_t end = ::lseek(h, 0, SEEK_END);
    if (end < 0) {
        note_system_failure();
        return false;
    }
    f->on_disk.store(end, std::memory_order_relaxed);
    hd.length_stale.store(false, std::memory_order_relaxed);
    return true;
}

// Where the bytes [at, end) of the file lie in its map, when a read of them may
// copy them from there: the handle maps the file, its length is settled, the
// bytes lie within the length known (so no gathered byte is among them) and a
// map reaches them; null when the read must go another way.
const uint8_t* in_map(int h, Handle& hd, SharedFile* f, int64_t at, int64_t end) {
    if (hd.access.load(std::memory_order_relaxed) == Access::positioned || !length_settled(h, f)) return nullptr;
    if (end > f->on_disk.load(std::memory_order_relaxed)) return nullptr;
    // The map made already reaches the bytes, as nearly always (as in
    // map_reaching: the size first, then the map, at least as large).
    const size_t reach = f->map_size.load(std::memory_order_acquire);
    const uint8_t* m = f->map.load(std::memory_order_acquire);
    if (!m || static_cast<int64_t>(reach) < end) m = map_reaching(f, h, end, false);
    return m ? m + at : nullptr;
}

// A read at the handle's position straight out of the map, which it advances:
// the plain case of a mapped handle, without the vector of the general path.
// False when the read must take that path.
bool read_from_map(int h, void* b1, uint32_t n1, void* b2, uint32_t n2, int32_t* done) {
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f) return false;
    const int64_t at = hd.pos.load(std::memory_order_relaxed);
    const uint32_t n = n1 + n2;
    const uint8_t* m = in_map(h, hd, f, at, at + n);
    if (!m) return false;
    std::memcpy(b1, m, n1);
    if (n2) std::memcpy(b2, m + n1, n2);
    hd.pos.store(at + n, std::memory_order_relaxed);
    *done = static_cast<int32_t>(n);
    return true;
}

// A write at the handle's position straight into the map, which it advances:
// the plain case of a mapped handle rewriting bytes the file holds, with
// nothing gathered among them and no write-out refused before. False when the
// write must take the general path (write_mapped and the system).
bool write_into_map(int h, const void* from, uint32_t n) {
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f || f->stuck.load(std::memory_order_relaxed)) return false;
    if (system_writes(hd.access.load(std::memory_order_relaxed)) || !hd.writable.load(std::memory_order_relaxed))
        return false;
    const int64_t at = hd.pos.load(std::memory_order_relaxed);
    const int64_t end = at + n;
    // Within the length on disk, so behind no gathered byte.
    if (end > f->on_disk.load(std::memory_order_relaxed)) return false;
    const size_t reach = f->map_size.load(std::memory_order_acquire);
    uint8_t* m = f->map.load(std::memory_order_acquire);
    if (!m || static_cast<int64_t>(reach) < end || !f->map_writable.load(std::memory_order_acquire)) return false;
    std::memcpy(m + at, from, n);
    hd.pos.store(end, std::memory_order_relaxed);
    return true;
}

// Reads through the map or the gathered bytes where the handle may; false
// when the transfer must go to the system (after the gathered bytes it
// touches are written out; *failed when they could not be).
bool read_mapped(int h, struct iovec* iov, int cnt, uint64_t want, int64_t at, bool* failed) {
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f) return false;
    const Access access = hd.access.load(std::memory_order_relaxed);
    const int64_t end = at + static_cast<int64_t>(want);
    if (const uint32_t g = f->gathered.load(std::memory_order_relaxed)) {
        const int64_t start = f->on_disk.load(std::memory_order_relaxed);
        if (end > start) {
            if (access != Access::positioned && at >= start && end <= start + g) {
                copy_to_vector(iov, cnt, f->gather + (at - start));
                return true;
            }
            if (write_out(f) != 0) {
                *failed = true;
                return false;
            }
        }
    }
    const uint8_t* m = in_map(h, hd, f, at, end);
    if (!m) return false;
    copy_to_vector(iov, cnt, m);
    return true;
}

// Writes through the map or gathers where the handle may; false as above.
bool write_mapped(int h, struct iovec* iov, int cnt, uint64_t want, int64_t at, bool* failed) {
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f) return false;
    const Access access = hd.access.load(std::memory_order_relaxed);
    const int64_t end = at + static_cast<int64_t>(want);
    auto gather_into = [&](uint8_t* to) { copy_from_vector(iov, cnt, to); };
    // While the system refuses what was gathered, nothing more is: every
    // write tries the write-out again and fails with it, as it would alone.
    if (f->stuck.load(std::memory_order_relaxed) && write_out(f) != 0) {
        *failed = true;
        return false;
    }
    if (const uint32_t g = f->gathered.load(std::memory_order_relaxed)) {
        const int64_t start = f->on_disk.load(std::memory_order_relaxed);
        if (end > start) {
            if (access == Access::gathered && at >= start && at <= start + g && end - start <= kGatherBytes &&
                f->gather_fd.load(std::memory_order_relaxed) == h) {
                // Over gathered bytes, or behind them: the buffer takes it.
                gather_into(f->gather + (at - start));
                if (end - start > g) f->gathered.store(static_cast<uint32_t>(end - start), std::memory_order_relaxed);
                return true;
            }
            if (write_out(f) != 0) {
                *failed = true;
                return false;
            }
        }
    }
    if (system_writes(access) || !hd.writable.load(std::memory_order_relaxed)) return false;
    const int64_t on_disk = f->on_disk.load(std::memory_order_relaxed);
    if (end <= on_disk) {
        uint8_t* m = map_reaching(f, h, end, true);
        if (!m) return false;
        gather_into(m + at);
        return true;
    }
    if (access == Access::gathered && at == on_disk && want <= kGatherBytes) {
        if (!f->gather && !(f->gather = static_cast<uint8_t*>(detail::alloc_counted(kGatherBytes)))) return false;
        gather_into(f->gather);
        f->gather_fd.store(h, std::memory_order_relaxed);
        f->gathered.store(static_cast<uint32_t>(want), std::memory_order_relaxed);
        return true;
    }
    return false;
}

// A transfer at the handle's position, which it advances: through the map or
// the gathered bytes where it can be, else by the system. The count, or -1.
int32_t transfer_at_position(int h, struct iovec* iov, int cnt, uint64_t want, bool write) {
    Handle& hd = handles[h];
    const int64_t at = hd.pos.load(std::memory_order_relaxed);
    bool failed = false;
    int64_t done = static_cast<int64_t>(want);
    if (!(write ? write_mapped : read_mapped)(h, iov, cnt, want, at, &failed)) {
        if (failed) return -1;
        done = write ? pwrite_all(h, iov, cnt, want, at) : pread_all(h, iov, cnt, want, at);
        if (done < 0) return -1;
        // A file longer than was known was written by this handle, or by another program.
        if (SharedFile* f = hd.file.load(std::memory_order_relaxed);
            f && done > 0 && f->gathered.load(std::memory_order_relaxed) == 0)
            extend_known(f, at + done);
    }
    hd.pos.store(at + done, std::memory_order_relaxed);
    return static_cast<int32_t>(done);
}

int open_with(const char* path, int flags, bool writable) {
    if (!path || detail::fault_hit(Op::open)) return -1;
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) note_system_failure();
    return adopt(fd, writable);
}
} // namespace

int os_open(const char* path) { return open_with(path, O_RDWR, true); }
int os_open_read(const char* path) { return open_with(path, O_RDONLY, false); }

int os_open_or_read(const char* path) {
    const int fd = os_open(path);
    if (fd >= 0) return fd;
    // Refused for permission (or on a file system mounted read-only): the
    // file may still be read.
    const int refused = errno;
    if (refused != EACCES && refused != EPERM && refused != EROFS) return fd;
    return os_open_read(path);
}

bool os_writable(int h) { return valid(h) && handles[h].writable.load(std::memory_order_relaxed); }
int os_create(const char* path) { return open_with(path, O_RDWR | O_CREAT | O_EXCL, true); }

int os_close(int h) {
    if (!valid(h)) return -1;
    bool fail = detail::fault_hit(Op::close);
    if (release(h) != 0) fail = true;
    detail::drop_hold(h);
    // Linux releases the descriptor even when close reports an error, so it is
    // never closed twice.
    int r = ::close(h);
    if (r != 0) note_system_failure();
    return (fail || r != 0) ? -1 : 0;
}

int os_set_access(int h, Access access) {
    if (!valid(h)) return -1;
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f) return -1;
#if !ZR_MAP
    access = Access::positioned;
#endif
    if (access != Access::gathered && f->gathered.load(std::memory_order_relaxed) &&
        f->gather_fd.load(std::memory_order_relaxed) == h && write_out(f) != 0)
        return -1;
    // Other programs may have changed the length while the system made the
    // handle's writes: the map is read no further than the file reaches now.
    if (system_writes(hd.access.load(std::memory_order_relaxed)) && !system_writes(access) &&
        f->gathered.load(std::memory_order_relaxed) == 0) {
        struct stat st;
        if (::fstat(h, &st) != 0) return 0; // the length unknown, the handle stays positioned
        f->on_disk.store(st.st_size, std::memory_order_relaxed);
    }
    hd.length_stale.store(true, std::memory_order_relaxed);
    hd.access.store(access, std::memory_order_relaxed);
    return 0;
}

Access os_get_access(int h) {
    if (!valid(h) || !handles[h].file.load(std::memory_order_acquire)) return Access::positioned;
    return handles[h].access.load(std::memory_order_relaxed);
}

bool os_maps_files() { return ZR_MAP; }

bool os_page_cache_shared(int h) {
    if (const char* v = std::getenv("ZR_SHARED_MAP"); v && *v) return std::strcmp(v, "yes") == 0;
    struct statfs st;
    if (!valid(h) || ::fstatfs(h, &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
        return true;
    default:
        return false;
    }
}

namespace detail {
void lock_taken(int h) {
    if (valid(h)) handles[h].length_stale.store(true, std::memory_order_relaxed);
}
} // namespace detail

int os_write_out(int h) {
    if (!valid(h)) return -1;
    SharedFile* f = handles[h].file.load(std::memory_order_acquire);
    return f ? write_out(f) : 0;
}

const uint8_t* os_view(int h, int64_t pos, uint32_t n) {
    if (!valid(h) || pos < 0) return nullptr;
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    return f ? in_map(h, hd, f, pos, pos + n) : nullptr;
}

void os_prefetch(int h, int64_t pos, uint32_t n) {
    if (n == 0 || !valid(h) || pos < 0) return;
    // A hint, not a read: the bytes need only lie inside the map made, which
    // a prefetch never faults on, so the length known is not asked for.
    const Handle& hd = handles[h];
    const SharedFile* f = hd.file.load(std::memory_order_acquire);
    if (!f || hd.access.load(std::memory_order_relaxed) == Access::positioned) return;
    const size_t reach = f->map_size.load(std::memory_order_acquire);
    const uint8_t* m = f->map.load(std::memory_order_acquire);
    if (!m || pos + n > static_cast<int64_t>(reach)) return;
    __builtin_prefetch(m + pos);
    __builtin_prefetch(m + pos + n - 1);
}

int os_settle_files() {
    std::lock_guard<std::mutex> guard(registry_lock);
    int r = 0;
    for (SharedFile* f = registry; f; f = f->next) {
        if (write_out(f) != 0) r = -1;
        struct stat st;
        // Any handle on the file tells its length: the first one found.
        for (int h = 0; h < kMaxHandle; ++h)
            if (handles[h].file.load(std::memory_order_relaxed) == f) {
                if (::fstat(h, &st) == 0 && f->gathered.load(std::memory_order_relaxed) == 0)
                    f->on_disk.store(st.st_size, std::memory_order_relaxed);
                break;
            }
    }
    return r;
}

bool os_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

int os_remove(const char* path) {
    if (!path) return -1;
    if (::unlink(path) == 0) return 0;
    note_system_failure();
    return -1;
}

int os_seek(int h, int64_t pos) {
    if (!valid(h) || pos < 0 || detail::fault_hit(Op::seek)) return -1;
    handles[h].pos.store(pos, std::memory_order_relaxed);
    return 0;
}

int64_t os_seek_end(int h) {
    if (!valid(h) || detail::fault_hit(Op::seek)) return -1;
    Handle& hd = handles[h];
    SharedFile* f = hd.file.load(std::memory_order_acquire);
    int64_t end;
    const Access access = hd.access.load(std::memory_order_relaxed);
    if (f && !system_writes(access)) {
        // The length known, gathered bytes and all: nobody else writes the file.
        end = f->on_disk.load(std::memory_order_relaxed) + f->gathered.load(std::memory_order_relaxed);
    } else if (f && access == Access::shared_map) {
        // The length asked after the last lock, with what this process wrote
        // since: the length is changed only under locks that exclude it.
        if (!length_settled(h, f)) return -1;
        end = f->on_disk.load(std::memory_order_relaxed);
    } else {
        if (f && write_out(f) != 0) return -1;
        struct stat st;
        if (::fstat(h, &st) != 0) {
            note_system_failure();
            return -1;
        }
        end = st.st_size;
        if (f && f->gathered.load(std::memory_order_relaxed) == 0) f->on_disk.store(end, std::memory_order_relaxed);
    }
    hd.pos.store(end, std::memory_order_relaxed);
    return end;
}

int64_t os_tell(int h) {
    if (!valid(h) || detail::fault_hit(Op::seek)) return -1;
    return handles[h].pos.load(std::memory_order_relaxed);
}

int32_t os_read(int h, void* buf, uint32_t n) {
    if (!valid(h) || detail::fault_hit(Op::read)) return -1;
    if (int32_t done; read_from_map(h, buf, n, nullptr, 0, &done)) return done;
    struct iovec iov{buf, n};
    return transfer_at_position(h, &iov, 1, n, false);
}

int32_t os_write(int h, const void* buf, uint32_t n) {
    if (!valid(h) || detail::fault_hit(Op::write)) return -1;
    if (n <= INT32_MAX && write_into_map(h, buf, n)) return static_cast<int32_t>(n);
    struct iovec iov{const_cast<void*>(buf), n};
    return transfer_at_position(h, &iov, 1, n, true);
}

int32_t os_read2(int h, void* b1, uint32_t n1, void* b2, uint32_t n2) {
    if (!valid(h) || detail::fault_hit(Op::read)) return -1;
    if (int32_t done; uint64_t{n1} + n2 <= INT32_MAX && read_from_map(h, b1, n1, b2, n2, &done)) return done;
    struct iovec iov[2] = {{b1, n1}, {b2, n2}};
    return transfer_at_position(h, iov, 2, uint64_t{n1} + n2, false);
}

int32_t os_write2(int h, const void* b1, uint32_t n1, const void* b2, uint32_t n2) {
    if (!valid(h) || detail::fault_hit(Op::write)) return -1;
    struct iovec iov[2] = {{const_cast<void*>(b1), n1}, {const_cast<void*>(b2), n2}};
    // Small pairs going to the system are joined, so that it sees one plain write.
    uint8_t joined[4096];
    if (uint64_t{n1} + n2 <= sizeof joined && system_writes(handles[h].access.load(std::memory_order_relaxed))) {
        std::memcpy(joined, b1, n1);
        std::memcpy(joined + n1, b2, n2);
        struct iovec one{joined, n1 + n2};
        return transfer_at_position(h, &one, 1, n1 + n2, true);
    }
    return transfer_at_position(h, iov, 2, uint64_t{n1} + n2, true);
}

int os_truncate(int h, int64_t length) {
    if (!valid(h) || length < 0 || detail::fault_hit(Op::truncate)) return -1;
    SharedFile* f = handles[h].file.load(std::memory_order_acquire);
    if (f && write_out(f) != 0) return -1;
    int r;
    do r = ::ftruncate(h, static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        note_system_failure();
        return -1;
    }
    // Every handle on the file reads no further than this from now on.
    if (f) f->on_disk.store(length, std::memory_order_relaxed);
    return 0;
}

int os_flush(int h) {
    if (!valid(h) || detail::fault_hit(Op::flush)) return -1;
    SharedFile* f = handles[h].file.load(std::memory_order_acquire);
    if (f && write_out(f) != 0) return -1;
    int r;
    do r = ::fsync(h);
    while (r != 0 && errno == EINTR);
    if (r != 0) note_system_failure();
    return r == 0 ? 0 : -1;
}

} // namespace zr::os
