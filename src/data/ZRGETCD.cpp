// Reads the current record again.
#include "data/data.h"

extern "C" ZR_API int16_t ZRGETCD(int16_t k, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::current, _hh);
    if (s) return s;
    const _fileman& f = __zr[_hh][k];
    // Passing true lets *deleted be written even when the read fails; the cursor only gets its own
    // values back.
    return read_to_cursor(k, f.currec, f.datapos, data, deleted, true, _hh);
}
