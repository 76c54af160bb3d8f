// The hold every open file of the library keeps on its file: a program in
// single-user mode has its files to itself, and programs in multi-user mode
// share theirs, so that the two never meet on one file.
#include "data/data.h"
#include "os/os.h"

int16_t file_hold(int16_t fd, int16_t _hh) {
    using zr::os::LockResult;
    const auto kind = zr::multi_user(_hh) ? zr::os::Hold::shared : zr::os::Hold::exclusive;
    // A file open for reading only cannot take the write lock of single-user
    // mode: it holds as a reader, which keeps out every open that may write.
    const bool reader = kind == zr::os::Hold::exclusive && !zr::os::os_writable(fd);
    switch (reader ? zr::os::os_hold_reader(fd) : zr::os::os_hold(fd, kind)) {
    case LockResult::ok:
    case LockResult::unavailable: return 0;
    case LockResult::conflict: return kOpenElsewhere;
    default: return kHoldFailed;
    }
}

int16_t open_refusal(int16_t fd, int16_t otherwise) {
    switch (fd) {
    case kLocksNotSeen: return ZR_NO_LOCKING;
    case kOpenElsewhere: return ZR_OPEN_ELSEWHERE;
    case kHoldFailed: return ZR_LOCK_FAILED;
    default: return otherwise;
    }
}
