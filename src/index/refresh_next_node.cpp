// The next-node address of an index file shared with other programs.
#include "index/index.h"
#include "os/os.h"

namespace zr {
int16_t refresh_next_node(_zrinval* iv) {
    const int64_t end = os::os_seek_end(iv->findex);
    if (end < kFirstNodePos || end > INT32_MAX) return ZR_SEEK_NODE_WRITE;
    iv->nextnode = static_cast<int32_t>(end);
    return ZR_OK;
}
} // namespace zr
