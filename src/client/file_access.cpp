// How a client's files reach the disk. In multi-user mode every write and
// length is the system's, under the locks, since another program may change
// or cut a file at any time; reads copy from the map where every program
// shares the system's cached pages of the file, else they are the system's
// too. Otherwise through the map, with appends gathered unless auto-update
// wants every change in the file at once.
#include "client/client.h"
#include "index/index.h"
#include "os/os.h"

namespace zr {
namespace {
os::Access access_of(int16_t fd, int16_t hh) {
    if (multi_user(hh)) return os::os_page_cache_shared(fd) ? os::Access::shared_map : os::Access::positioned;
    return auto_update(hh) ? os::Access::mapped : os::Access::gathered;
}
} // namespace

void set_file_access(int16_t fd, int16_t hh) { os::os_set_access(fd, access_of(fd, hh)); }

int16_t apply_file_access(int16_t hh) {
    for (_fileman& f : __zr[hh]) {
        if ((f.update != kSlotClean && f.update != kSlotDirty) || f.fdata < 0) continue;
        // Gathered records and nodes are written out when a file leaves gathering.
        if (os::os_set_access(f.fdata, access_of(f.fdata, hh)) != 0) return ZR_WRITE_RECORD_LAST;
        for (_zrinval* iv : f._inval)
            if (iv && iv->findex >= 0 && os::os_set_access(iv->findex, access_of(iv->findex, hh)) != 0)
                return ZR_WRITE_NODE;
    }
    return ZR_OK;
}
} // namespace zr
