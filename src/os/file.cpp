// Files through positioned reads and writes; each handle's position is kept here.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "os/fault.h"

namespace zr::os {
namespace {
// Handles are descriptors below this bound, so that they fit the 16-bit handle
// fields of the library's tables.
constexpr int kMaxHandle = 32768;
// Atomic, though a descriptor is used by one thread at a time: the system may
// hand a descriptor one thread closed to another thread's open.
std::atomic<int64_t> positions[kMaxHandle];

bool valid(int h) { return h >= 0 && h < kMaxHandle; }

int adopt(int fd) {
    if (fd < 0) return -1;
    if (!valid(fd)) {
        ::close(fd);
        return -1;
    }
    positions[fd].store(0, std::memory_order_relaxed);
    return fd;
}

// Loops over interrupted and partial transfers; a genuine short transfer (end
// of file, disk full) returns the count that went through.
template <typename Fn>
int32_t transfer(int h, struct iovec* iov, int cnt, uint64_t want, Fn call) {
    uint64_t done = 0;
    while (done < want) {
        ssize_t r = call(h, iov, cnt, positions[h].load(std::memory_order_relaxed) + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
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
    positions[h].fetch_add(static_cast<int64_t>(done), std::memory_order_relaxed);
    return static_cast<int32_t>(done);
}

int32_t readv_at(int h, struct iovec* iov, int cnt, uint64_t want) {
    if (!valid(h) || detail::fault_hit(Op::read)) return -1;
    return transfer(h, iov, cnt, want, [](int fd, struct iovec* v, int c, int64_t at) {
        return ::preadv(fd, v, c, static_cast<off_t>(at));
    });
}

int32_t writev_at(int h, struct iovec* iov, int cnt, uint64_t want) {
    if (!valid(h) || detail::fault_hit(Op::write)) return -1;
    return transfer(h, iov, cnt, want, [](int fd, struct iovec* v, int c, int64_t at) {
        return ::pwritev(fd, v, c, static_cast<off_t>(at));
    });
}
} // namespace

int os_open(const char* path) {
    if (!path || detail::fault_hit(Op::open)) return -1;
    int fd;
    do fd = ::open(path, O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return adopt(fd);
}

int os_open_read(const char* path) {
    if (!path || detail::fault_hit(Op::open)) return -1;
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return adopt(fd);
}

int os_create(const char* path) {
    if (!path || detail::fault_hit(Op::open)) return -1;
    int fd;
    do fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return adopt(fd);
}

int os_close(int h) {
    if (!valid(h)) return -1;
    bool fail = detail::fault_hit(Op::close);
    // Linux releases the descriptor even when close reports an error, so it is
    // never closed twice.
    int r = ::close(h);
    return (fail || r != 0) ? -1 : 0;
}

bool os_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

int os_remove(const char* path) { return path && ::unlink(path) == 0 ? 0 : -1; }

bool os_seek(int h, int64_t pos) {
    if (!valid(h) || pos < 0 || detail::fault_hit(Op::seek)) return false;
    positions[h].store(pos, std::memory_order_relaxed);
    return true;
}

int64_t os_seek_end(int h) {
    if (!valid(h) || detail::fault_hit(Op::seek)) return -1;
    struct stat st;
    if (::fstat(h, &st) != 0) return -1;
    positions[h].store(st.st_size, std::memory_order_relaxed);
    return st.st_size;
}

int64_t os_tell(int h) {
    if (!valid(h) || detail::fault_hit(Op::seek)) return -1;
    return positions[h].load(std::memory_order_relaxed);
}

int32_t os_read(int h, void* buf, uint32_t n) {
    if (!valid(h) || detail::fault_hit(Op::read)) return -1;
    struct iovec iov{buf, n};
    // One buffer goes through plain pread, the cheaper call.
    return transfer(h, &iov, 1, n, [](int fd, struct iovec* v, int, int64_t at) {
        return ::pread(fd, v->iov_base, v->iov_len, static_cast<off_t>(at));
    });
}

int32_t os_write(int h, const void* buf, uint32_t n) {
    if (!valid(h) || detail::fault_hit(Op::write)) return -1;
    struct iovec iov{const_cast<void*>(buf), n};
    return transfer(h, &iov, 1, n, [](int fd, struct iovec* v, int, int64_t at) {
        return ::pwrite(fd, v->iov_base, v->iov_len, static_cast<off_t>(at));
    });
}

int32_t os_read2(int h, void* b1, uint32_t n1, void* b2, uint32_t n2) {
    struct iovec iov[2] = {{b1, n1}, {b2, n2}};
    return readv_at(h, iov, 2, uint64_t{n1} + n2);
}

int32_t os_write2(int h, const void* b1, uint32_t n1, const void* b2, uint32_t n2) {
    // Small pairs are joined here, so that the system sees one plain write.
    if (uint64_t{n1} + n2 <= 4096) {
        uint8_t joined[4096];
        std::memcpy(joined, b1, n1);
        std::memcpy(joined + n1, b2, n2);
        return os_write(h, joined, n1 + n2);
    }
    struct iovec iov[2] = {{const_cast<void*>(b1), n1}, {const_cast<void*>(b2), n2}};
    return writev_at(h, iov, 2, uint64_t{n1} + n2);
}

int os_truncate(int h, int64_t length) {
    if (!valid(h) || length < 0 || detail::fault_hit(Op::truncate)) return -1;
    int r;
    do r = ::ftruncate(h, static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int os_flush(int h) {
    if (!valid(h) || detail::fault_hit(Op::flush)) return -1;
    int r;
    do r = ::fsync(h);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

} // namespace zr::os
