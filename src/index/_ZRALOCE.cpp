// Releases an index-file slot's buffers from a stage down, and gives the slot back.
#include "index/index.h"
#include "os/os.h"

int16_t _ZRALOCE(int16_t k, int16_t l, int16_t error, int16_t ni, int16_t _hh) {
    using namespace zr;
    if (error < 0 || error > 4) return 0;
    _fileman& f = __zr[_hh][k];
    _zrinval* iv = f._inval[l];
    auto each = [&](auto fn) {
        if (!iv) return;
        for (int16_t j = 0; j < ni && j < kIndexesPerFile; ++j)
            if (iv->_id[j]) fn(*iv->_id[j]);
    };
    if (error >= 4) each([](_zrindat& x) { os::os_free(x.nodelist); x.nodelist = nullptr; });
    if (error >= 3) each([&](_zrindat& x) {
        // A cursor node borrowed from the client's work buffers is not this slot's to free.
        if (x.ret == 'y') os::os_free(x.curnode);
        x.curnode = nullptr;
    });
    if (error >= 2) each([](_zrindat& x) { os::os_free(x.root); x.root = nullptr; });
    if (error >= 1 && iv) {
        for (int16_t j = 0; j < ni && j < kIndexesPerFile; ++j) {
            os::os_free(iv->_id[j]);
            iv->_id[j] = nullptr;
        }
        os::os_free(iv);
        f._inval[l] = nullptr;
    }
    --f.numindex;
    return 0;
}
