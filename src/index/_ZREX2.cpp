// Discards a half-made index file: closes it, removes it, releases the slot.
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

int16_t _ZREX2(int16_t k, int16_t l, const char* s, int16_t _hh) {
    using namespace zr;
    _zrinval* iv = index_file(_hh, k, l);
    if (iv && iv->findex >= 0) {
        os::os_close(iv->findex);
        iv->findex = -1;
    }
    lock_row_clear(_hh, k, l);
    os::os_remove(s);
    _ZRFREE(k, l, _hh);
    return 0;
}
