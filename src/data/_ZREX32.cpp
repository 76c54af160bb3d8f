// Creates a new file for reading and writing. Its callers have made sure that the
// name is free; the create fails rather than take over a file that appeared since.
// The new file is held as an opened one is (file_hold). In multi-user mode the
// new file must show its locks to its other opens, or it is removed again.
#include "data/data.h"
#include "os/os.h"

int16_t _ZREX32(const char* name, int16_t _hh) {
    const int fd = zr::os::os_create(name);
    if (fd < 0) return -1;
    int16_t s = 0;
    if (zr::multi_user(_hh) && !zr::os::os_locks_seen(fd, name)) s = kLocksNotSeen;
    else s = file_hold(static_cast<int16_t>(fd), _hh);
    if (s) {
        zr::os::os_close(fd);
        zr::os::os_remove(name);
        return s;
    }
    return static_cast<int16_t>(fd);
}
