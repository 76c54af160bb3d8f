// Creates a new file for reading and writing. Its callers have made sure that the
// name is free; the create fails rather than take over a file that appeared since.
// In multi-user mode the new file must show its locks to its other opens, or
// it is removed again.
#include "data/data.h"
#include "os/os.h"

int16_t _ZREX32(const char* name, int16_t _hh) {
    const int fd = zr::os::os_create(name);
    if (fd >= 0 && zr::multi_user(_hh) && !zr::os::os_locks_seen(fd, name)) {
        zr::os::os_close(fd);
        zr::os::os_remove(name);
        return kLocksNotSeen;
    }
    return static_cast<int16_t>(fd);
}
