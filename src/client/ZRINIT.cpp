// Hands out the lowest free client handle with its defaults and its path stack
// and key save area.
#include "client/client.h"
#include "lock/lock.h"
#include "os/os.h"

extern "C" ZR_API int16_t ZRINIT(void) {
    using namespace zr;
    int16_t h = -1;
    {
        HandleTableGuard guard;
        for (int16_t i = 0; i < kClients; ++i) {
            if (__bthandle[i] == -1) {
                h = i;
                break;
            }
        }
        if (h < 0) return ZR_NO_FREE_CLIENT;
        __bthandle[h] = h;
    }
    // The handle is this thread's now: the rest needs no guard.
    auto give_back = [h] {
        HandleTableGuard guard;
        __bthandle[h] = -1;
    };
    for (_fileman& slot : __zr[h]) {
        slot.update = kSlotFree;
        // A former client that left files open leaves no references behind.
        for (_zrinval*& iv : slot._inval) iv = nullptr;
        slot.numindex = 0;
    }
    _ZR_LOCK_RETRYS[h] = kLockRetries;
    _filewrk& w = __zrwrk[h];
    // A former client given back without ZRFREE left its buffers and its lock
    // table behind: nobody else holds them.
    os::os_free(w.dumlist);
    os::os_free(w.keysave);
    os::os_free(w.worknode);
    os::os_free(w.dumnode);
    lock_table_free(h);
    w = _filewrk{};
    w.dumlist = static_cast<int32_t*>(os::os_alloc(kPathBytes));
    if (!w.dumlist) {
        give_back();
        return ZR_NOMEM_PATH;
    }
    w.keysave = static_cast<uint8_t*>(os::os_alloc(kKeySaveBytes));
    if (!w.keysave) {
        os::os_free(w.dumlist);
        w.dumlist = nullptr;
        give_back();
        return ZR_NOMEM_KEYSAVE;
    }
    __zrautup[h] = 'n';
    __zrprec[h] = kDefaultPrecision;
    __zrdelup[h] = 'n';
    return h;
}
