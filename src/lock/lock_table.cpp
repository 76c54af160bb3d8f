// Discarding a client's lock table, or the entries of one closed file.
#include "lock/lock.h"
#include "os/os.h"

namespace zr {
void lock_table_free(int16_t hh) {
    __zrmuser[hh] = 'n';
    os::os_free(__zrms[hh]);
    __zrms[hh] = nullptr;
}

void lock_row_clear(int16_t hh, int16_t k, int16_t l) {
    if (!__zrms[hh]) return;
    for (_zrlck& e : __zrms[hh]->lk[k][l]) e = {-1, 0, zr::LockKind::write};
}
} // namespace zr
