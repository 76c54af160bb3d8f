// Grows the client's work nodes (the work node and the descent buffer) to hold a
// node of `nodesize` bytes, all that is written into them; they never shrink.
#include <cstring>

#include "index/index.h"
#include "os/os.h"

namespace {
// A work node starts as zeros: the bytes of a node that no slot uses (a node of
// several segments has room it never fills) go to the file from here, and
// they are then the same from run to run instead of whatever memory held.
uint8_t* work_node(uint16_t n) {
    auto* p = static_cast<uint8_t*>(zr::os::os_alloc(n));
    if (p) std::memset(p, 0, n);
    return p;
}
} // namespace

int16_t _ZRCHKWK(uint16_t nodesize, int16_t _hh) {
    using namespace zr;
    _filewrk& w = __zrwrk[_hh];
    if (w.worknode && w.size >= nodesize) return ZR_OK;
    const uint16_t before = w.worknode ? w.size : 0;
    os::os_free(w.worknode);
    os::os_free(w.dumnode);
    w.worknode = work_node(nodesize);
    w.dumnode = w.worknode ? work_node(nodesize) : nullptr;
    if (w.worknode && w.dumnode) {
        w.size = nodesize;
        return ZR_OK;
    }
    os::os_free(w.worknode);
    os::os_free(w.dumnode);
    w.worknode = w.dumnode = nullptr;
    w.size = 0;
    if (before == 0) return ZR_NOMEM_WORK;
    // Back to the previous capacity, so that the files already open keep working.
    w.worknode = work_node(before);
    if (!w.worknode) return ZR_RESTORE_WORK_FIRST;
    w.dumnode = work_node(before);
    if (!w.dumnode) {
        os::os_free(w.worknode);
        w.worknode = nullptr;
        return ZR_RESTORE_WORK_SECOND;
    }
    w.size = before;
    return ZR_NOMEM_WORK;
}
