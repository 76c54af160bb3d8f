// The hold every open file of the library keeps on its file: a program in
// single-user mode has its files to itself, and programs in multi-user mode
// share theirs, so that the two never meet on one file.
#include "data/data.h"
#include "os/os.h"

int16_t file_hold(int16_t fd, int16_t _hh) {
    using zr::os::LockResult;
    // A file open for reading only holds as a reader in single-user mode (os_hold).
    const auto kind = zr::multi_user(_hh) ? zr::os::Hold::shared : zr::os::Hold::exclusive;
    switch (zr::os::os_hold(fd, kind)) {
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
