// The holds of a client's open files follow its mode: exclusive in single-user
// mode, shared in multi-user mode. A switch converts every one, or none.
#include <array>

#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

namespace zr {
namespace {
// The handles of the client's open files, data files and index files.
struct OpenHandles {
    std::array<int16_t, kDataSlots * (1 + kIndexSlots)> h;
    size_t n = 0;
};
OpenHandles open_handles(int16_t hh) {
    OpenHandles out;
    for (const _fileman& f : __zr[hh]) {
        if ((f.update != kSlotClean && f.update != kSlotDirty) || f.fdata < 0) continue;
        out.h[out.n++] = f.fdata;
        for (const _zrinval* iv : f._inval)
            if (iv && iv->findex >= 0) out.h[out.n++] = iv->findex;
    }
    return out;
}
} // namespace

int16_t convert_holds(int16_t hh, bool shared) {
    using os::Hold;
    using os::LockResult;
    const Hold to = shared ? Hold::shared : Hold::exclusive;
    const Hold back = shared ? Hold::exclusive : Hold::shared;
    const OpenHandles handles = open_handles(hh);
    for (size_t i = 0; i < handles.n; ++i) {
        const LockResult r = os::os_hold(handles.h[i], to);
        if (r == LockResult::ok || r == LockResult::unavailable) continue;
        // A refused conversion leaves that hold as it was: the ones converted
        // before it go back, which a shared hold becoming exclusive again could
        // only miss if another program opened the file in this instant.
        for (size_t j = 0; j < i; ++j) os::os_hold(handles.h[j], back);
        return r == LockResult::conflict ? ZR_OPEN_ELSEWHERE : ZR_LOCK_FAILED;
    }
    return ZR_OK;
}
} // namespace zr
