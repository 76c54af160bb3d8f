// Updates the record at the index cursor: in place, or moved when a key changes.
#include "navigation/navigation.h"
#include "records/update.h"

// Updates the record under the index cursor by giving update_record the location the cursor
// bracket found and ZRDELCI as its delete step.
extern "C" ZR_API int16_t ZRUPCI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t datasize,
                                 int16_t* deleted, void* dumdata, int16_t ind, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    CursorCall bracket(k, l, nl, _hh, LockKind::write, true);
    if (bracket.status()) return bracket.status();
    auto locate = [&](Located& r) {
        r.loc = bracket.location();
        return _ZREX15(k, r.loc, &r.len, &r.deleted, _hh);
    };
    // The update, with any ZRDELCI call it makes, runs while the bracket is open; finish then
    // receives its status and gives the result.
    return bracket.finish(update_record(k, locate, data, datasize, deleted, dumdata, ind,
                                        {ZR_UPCI_DELETED, ZR_CURSOR_KEY_DELETED, 0},
                                        [&] { return ZRDELCI(k, l, nl, _hh); }, _hh));
}
