// Releases a client's buffers: the path stack, the key save area, the node work
// buffers and a lock table left by multi-user mode. The handle stays taken until
// ZRREMWIN.
#include "client/client.h"
#include "lock/lock.h"
#include "os/os.h"

extern "C" ZR_API void ZRFREE(int16_t _hh) {
    using namespace zr;
    // A handle not given out has nothing of a client's to release.
    if (!client_in_range(_hh) || !client_in_use(_hh)) return;
    _filewrk& w = __zrwrk[_hh];
    os::os_free(w.dumlist);
    os::os_free(w.keysave);
    w.dumlist = nullptr;
    w.keysave = nullptr;
    // The node work buffers would otherwise be lost: ZRINIT marks them absent.
    os::os_free(w.worknode);
    os::os_free(w.dumnode);
    w.worknode = nullptr;
    w.dumnode = nullptr;
    w.size = 0;
    // As switching multi-user mode off: the table goes, held locks stay with
    // the system until their files are closed.
    lock_table_free(_hh);
}
