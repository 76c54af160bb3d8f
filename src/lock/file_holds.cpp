// The holds of a client's open files follow its mode: exclusive in single-user
// mode, shared in multi-user mode. A switch converts every one, or none.
#include <vector>

#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

namespace zr {
namespace {
// The handles of the client's open files, data files and index files.
std::vector<int16_t> open_handles(int16_t hh) {
    std::vector<int16_t> out;
    for (const _fileman& f : __zr[hh]) {
        if ((f.update != kSlotClean && f.update != kSlotDirty) || f.fdata < 0) continue;
        out.push_back(f.fdata);
        for (const _zrinval* iv : f._inval)
            if (iv && iv->findex >= 0) out.push_back(iv->findex);
    }
    return out;
}
} // namespace

int16_t convert_holds(int16_t hh, bool shared) {
    using os::Hold;
    using os::LockResult;
    const Hold to = shared ? Hold::shared : Hold::exclusive;
    const Hold back = shared ? Hold::exclusive : Hold::shared;
    const std::vector<int16_t> handles = open_handles(hh);
    for (size_t i = 0; i < handles.size(); ++i) {
        const LockResult r = os::os_hold(handles[i], to);
        if (r == LockResult::ok || r == LockResult::unavailable) continue;
        // A refused conversion leaves that hold as it was: the ones converted
        // before it go back, which a shared hold becoming exclusive again could
        // only miss if another program opened the file in this instant.
        for (size_t j = 0; j < i; ++j) os::os_hold(handles[j], back);
        return r == LockResult::conflict ? ZR_OPEN_ELSEWHERE : ZR_LOCK_FAILED;
    }
    return ZR_OK;
}
} // namespace zr
