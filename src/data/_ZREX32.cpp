// Creates a new file for reading and writing. Its callers have made sure that the
// name is free; the create fails rather than take over a file that appeared since.
#include "data/data.h"
#include "os/os.h"

int16_t _ZREX32(const char* name, int16_t /*_hh*/) { return static_cast<int16_t>(zr::os::os_create(name)); }
