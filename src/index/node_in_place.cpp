// Nodes compared where they lie: the map of a single-user index file is the
// cache of its nodes, so nothing of the file is copied twice.
#include "index/index.h"
#include "os/os.h"

namespace zr {

const uint8_t* node_in_place(_zrinval* iv, int32_t addr, const _zrindex& d) {
    if (addr < kFirstNodePos) return nullptr;
    const uint8_t* node = os::os_view(iv->findex, addr, d.nodesize);
    return node && node_plausible(node, d) ? node : nullptr;
}

bool node_plausible(const uint8_t* node, const _zrindex& d) {
    NodeView v(const_cast<uint8_t*>(node), d);
    const int16_t n = v.count();
    if (v.type() != kLeaf && v.type() != kBranch) return false;
    return n >= 0 && n <= v.max_entries();
}

} // namespace zr
