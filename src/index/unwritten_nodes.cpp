// Nodes a tree names that the index file does not hold. In single-user mode
// without auto-update the nodes a split appends are gathered and written when
// the buffer fills or the file is closed, while the nodes changed in place and
// a new root's descriptor reach the file at once: a program that ends without
// closing leaves branches that name nodes past the end of the file, and the
// records whose entries those held have none in the index.
#include "index/index.h"
#include "os/os.h"

namespace zr {

bool node_past_end(_zrinval* iv, int32_t addr, const _zrindex& d) {
    if (addr < kFirstNodePos) return false;
    const int64_t end = os::os_seek_end(iv->findex);
    return end >= 0 && int64_t{addr} + d.nodesize > end;
}

} // namespace zr
