// Opens an existing file for reading and writing, or for reading only where
// writing is refused for permission; it never creates one. Other
// programs may open the same file at the same time as far as their modes share
// it (file_hold). In multi-user mode the file must show its locks to its other
// opens.
#include "data/data.h"
#include "os/os.h"

int16_t _ZREX33(const char* name, int16_t _hh) {
    // Whether it may write, the handle tells (os_writable).
    const int fd = zr::os::os_open_or_read(name);
    if (fd < 0) return -1;
    if (zr::multi_user(_hh) && !zr::os::os_locks_seen(fd, name)) {
        zr::os::os_close(fd);
        return kLocksNotSeen;
    }
    if (const int16_t s = file_hold(static_cast<int16_t>(fd), _hh)) {
        zr::os::os_close(fd);
        return s;
    }
    zr::set_file_access(static_cast<int16_t>(fd), _hh);
    return static_cast<int16_t>(fd);
}
