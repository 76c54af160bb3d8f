// Reads the record at the index cursor; the cursor does not move.
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRGETCI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    CursorCall call(k, l, nl, _hh, LockKind::read);
    if (call.status()) return call.status();
    const int16_t pos = call.index().x->curpos;
    // Another program's changes may have left the leaf copy behind the files.
    if (multi_user(_hh)) return call.finish(read_current(call.index(), pos, data, deleted));
    return call.finish(read_at(call.index(), pos, data, deleted));
}
