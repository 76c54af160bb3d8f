// Reads the record that an entry of the cursor node points to.
#include "data/data.h"
#include "navigation/navigation.h"
#include "os/os.h"

namespace zr {

int16_t read_entry(int16_t k, int16_t l, int16_t nl, int16_t pos, void* data, int16_t* deleted, uint16_t* len,
                   int16_t hh) {
    const _zrindat* x = index_of(hh, k, l, nl);
    const int32_t loc = NodeView(x->curnode, x->_ind).child(pos); // as _ZREX17 gives it
    os::pause_point(os::Pause::entry_found);
    int16_t mark = 0;
    uint16_t n = 0;
    int16_t s = read_record(k, data, loc, &mark, &n, hh);
    if (deleted) *deleted = mark;
    if (len) *len = n;
    return s;
}

int16_t read_at(int16_t k, int16_t l, int16_t nl, int16_t pos, void* data, int16_t* deleted, int16_t hh) {
    uint16_t len = 0;
    const int16_t s = read_entry(k, l, nl, pos, data, deleted, &len, hh);
    return s ? s : record_in_step(k, l, nl, pos, data, len, hh);
}

} // namespace zr
