// Reads the record that an entry of the cursor node points to.
#include "data/data.h"
#include "navigation/navigation.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace zr {

int16_t read_entry(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted, uint16_t* len) {
    const int32_t loc = NodeView(ix.x->curnode, ix.d).child(pos); // as _ZREX17 gives it
    os::pause_point(os::Pause::entry_found);
    int16_t mark = 0;
    uint16_t n = 0;
    int16_t s = read_record(ix.k, data, loc, &mark, &n, ix.hh);
    if (deleted) *deleted = mark;
    if (len) *len = n;
    return s;
}

int16_t read_at(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted) {
    uint16_t len = 0;
    const int16_t s = read_entry(ix, pos, data, deleted, &len);
    return s ? s : record_in_step(ix, pos, data, len);
}

} // namespace zr
