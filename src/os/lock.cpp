// Byte-range locks through open file description locks: they belong to the open
// file, so two handles of one process exclude each other as two programs do.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "os/fault.h"

namespace zr::os {
namespace {
// The system's lock call, its refusal sorted.
LockResult system_lock(int h, short type, int64_t pos, int64_t len) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(pos);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
    int r;
    do r = ::fcntl(h, F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    if (r == 0) return LockResult::ok;
    switch (errno) {
    case EAGAIN:
    case EACCES:
        return LockResult::conflict;
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
        return LockResult::unavailable;
    default:
        note_system_failure();
        return LockResult::other;
    }
}

LockResult set_lock(int h, short type, int64_t pos, int64_t len) {
    if (len == 0) return LockResult::ok; // an empty range: nothing to lock (0 would mean "to the end")
    if (detail::fault_hit(Op::lock)) return LockResult::other;
    if (detail::conflict_hit()) return LockResult::conflict;
    const LockResult r = system_lock(h, type, pos, len);
    if (r == LockResult::ok && type != F_UNLCK) detail::lock_taken(h);
    return r;
}
} // namespace

LockResult os_lock_range(int h, int64_t pos, int64_t len) { return set_lock(h, F_WRLCK, pos, len); }

LockResult os_read_lock_range(int h, int64_t pos, int64_t len) { return set_lock(h, F_RDLCK, pos, len); }

LockResult os_unlock_range(int h, int64_t pos, int64_t len) { return set_lock(h, F_UNLCK, pos, len); }

int os_lock_query(int h, int64_t pos, int64_t len, LockFound* out) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(pos);
    fl.l_len = static_cast<off_t>(len);
    if (detail::fault_hit(Op::lock)) return -1;
    if (::fcntl(h, F_OFD_GETLK, &fl) != 0) {
        note_system_failure();
        return -1;
    }
    if (fl.l_type == F_UNLCK) return 0;
    out->start = fl.l_start;
    out->len = fl.l_len;
    out->write = fl.l_type == F_WRLCK;
    return 1;
}

namespace {
// Whether another open file holds a lock on the byte at pos: 1, 0, or -1 when
// the system cannot say.
int other_holds(int h, int64_t pos) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(pos);
    fl.l_len = 1;
    if (::fcntl(h, F_OFD_GETLK, &fl) != 0) {
        note_system_failure();
        return -1;
    }
    return fl.l_type == F_UNLCK ? 0 : 1;
}
} // namespace

LockResult os_hold(int h, Hold kind) {
    if (kind == Hold::exclusive && !os_writable(h)) return os_hold_reader(h);
    const LockResult r = system_lock(h, kind == Hold::exclusive ? F_WRLCK : F_RDLCK, kHoldByte, 1);
    if (r != LockResult::ok || kind == Hold::exclusive) return r;
    // A reader switched to sharing marks no more.
    system_lock(h, F_UNLCK, kReaderByte, 1);
    // A reader in single-user mode is there: the file is not to be shared.
    const int reader = other_holds(h, kReaderByte);
    if (reader == 0) return LockResult::ok;
    return reader > 0 ? LockResult::conflict : LockResult::other;
}

LockResult os_hold_reader(int h) {
    LockResult r = system_lock(h, F_RDLCK, kReaderByte, 1);
    if (r != LockResult::ok) return r;
    r = system_lock(h, F_RDLCK, kHoldByte, 1);
    if (r == LockResult::ok) {
        const int other = other_holds(h, kHoldByte);
        if (other == 0) return LockResult::ok;
        r = other > 0 ? LockResult::conflict : LockResult::other;
    }
    // Refused: the read lock on the hold byte stays, which is the hold a
    // conversion from sharing leaves as it was (a new open is closed anyway).
    system_lock(h, F_UNLCK, kReaderByte, 1);
    return r;
}

void detail::drop_hold(int h) {
    system_lock(h, F_UNLCK, kHoldByte, 1);
    system_lock(h, F_UNLCK, kReaderByte, 1);
}

bool os_share_available() {
    // Asked of the kernel on an anonymous file, once it could be asked, whether
    // it knows OFD locks; threads asking at once just ask twice.
    static std::atomic<int> answer{-1};
    int known = answer.load(std::memory_order_relaxed);
    if (known < 0) {
        int fd = ::memfd_create("zr-share-query", MFD_CLOEXEC);
        if (fd < 0) return false;
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        known = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 ? 1 : 0;
        ::close(fd);
        answer.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

bool os_locks_seen(int h, const char* path) {
    // The whole-file range ends before byte 2^31 - 1; this byte lies behind it,
    // and before the byte an open file holds (os_hold).
    constexpr off_t kProbe = off_t{1} << 31;
    static_assert(kProbe < kHoldByte);
    if (!path || detail::fault_hit(Op::lock)) return false;
    int other;
    do other = ::open(path, O_RDONLY | O_CLOEXEC);
    while (other < 0 && errno == EINTR);
    if (other < 0) return false;
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kProbe;
    fl.l_len = 1;
    bool seen = false;
    if (::fcntl(h, F_OFD_SETLK, &fl) == 0) {
        struct flock ask = fl;
        ask.l_type = F_WRLCK;
        seen = ::fcntl(other, F_OFD_GETLK, &ask) == 0 && ask.l_type != F_UNLCK;
        fl.l_type = F_UNLCK;
        if (::fcntl(h, F_OFD_SETLK, &fl) != 0) seen = false;
    }
    // The locks belong to h's open file: closing the other one takes none away.
    ::close(other);
    return seen;
}

} // namespace zr::os
