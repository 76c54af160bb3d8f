// Checks that a call may write slot k's files: the data file and every index
// file open over it were opened for writing.
#include "client/client.h"
#include "index/index.h"
#include "os/os.h"

int16_t _ZRCHKWR(int16_t k, int16_t _hh) {
    if (_ZRCHKST(k, _hh) != 0) return ZR_OK; // the call's own checks answer
    const _fileman& f = __zr[_hh][k];
    if (!zr::os::os_writable(f.fdata)) return ZR_READ_ONLY;
    for (const _zrinval* iv : f._inval)
        if (iv && !zr::os::os_writable(iv->findex)) return ZR_READ_ONLY;
    return ZR_OK;
}
