// Reads the record that an entry of the cursor node points to.
#include "data/data.h"
#include "navigation/navigation.h"
#include "os/os.h"

namespace zr {
int16_t read_at(int16_t k, int16_t l, int16_t nl, int16_t pos, void* data, int16_t* deleted, int16_t hh) {
    int32_t loc;
    _ZREX17(k, l, nl, pos, &loc, hh);
    os::pause_point(os::Pause::entry_found);
    int16_t mark = 0;
    int16_t s = _ZRREADD(k, data, loc, &mark, hh);
    if (deleted) *deleted = mark;
    return s;
}
} // namespace zr
