// Allocates an index-file slot's buffers in stages: the file's control block (1),
// one block per index (2), root, cursor and path buffers with the client's work
// nodes (3), or all three (4). A failure leaves the slot free with nothing of it allocated.
#include <algorithm>
#include <cstring>

#include "index/index.h"
#include "os/os.h"

namespace {
// Zeroed memory makes every pointer not yet allocated null, which lets _ZRALOCE skip or release a
// half-built slot.
template <typename T>
T* zeroed(size_t n) {
    void* p = zr::os::os_alloc(n);
    if (p) std::memset(p, 0, n);
    return static_cast<T*>(p);
}
} // namespace

// Levels 1, 2 and 3 must run in that order, since each uses the blocks of the one before.
// `nodesize` and `ret` are read only at levels 3 and 4.
int16_t _ZRALLOC(int16_t k, int16_t l, int16_t ni, const uint16_t* nodesize, const char* ret, int16_t level,
                 int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    if (level == 1 || level == 4) {
        auto* iv = zeroed<_zrinval>(sizeof(_zrinval));
        if (!iv) {
            // Stage 0 frees no buffer; it only takes the slot back out of `numindex`.
            _ZRALOCE(k, l, 0, ni, _hh);
            return ZR_NOMEM_INDEX_FILE;
        }
        // Zero would count as an open file, which _ZREX2 closes; -1 does not.
        iv->findex = -1;
        iv->update = 'n';
        f._inval[l] = iv;
    }
    _zrinval* iv = f._inval[l];
    if (level == 2 || level == 4) {
        for (int16_t j = 0; j < ni; ++j) {
            auto* x = zeroed<_zrindat>(sizeof(_zrindat));
            if (!x) {
                _ZRALOCE(k, l, 1, ni, _hh);
                return ZR_NOMEM_INDEX;
            }
            // Entry 0 is a real position, so -1 stands for none.
            x->curpos = -1;
            iv->_id[j] = x;
        }
    }
    if (level == 3 || level == 4) {
        // The flags are set before any cursor node exists, because _ZRALOCE frees `curnode` only
        // where `ret` is 'y'.
        for (int16_t j = 0; j < ni; ++j) iv->_id[j]->ret = ret[j] == 'y' ? 'y' : 'n';
        for (int16_t j = 0; j < ni; ++j) {
            if (!(iv->_id[j]->root = zeroed<uint8_t>(nodesize[j]))) {
                _ZRALOCE(k, l, 2, ni, _hh);
                return ZR_NOMEM_ROOT;
            }
        }
        for (int16_t j = 0; j < ni; ++j) {
            // Without a cursor both `curnode` and `nodelist` stay null, and a descent borrows the
            // client's `dumnode`.
            if (ret[j] == 'y' && !(iv->_id[j]->curnode = zeroed<uint8_t>(nodesize[j]))) {
                _ZRALOCE(k, l, 3, ni, _hh);
                return ZR_NOMEM_CURSOR;
            }
        }
        for (int16_t j = 0; j < ni; ++j) {
            if (ret[j] == 'y' && !(iv->_id[j]->nodelist = zeroed<int32_t>(kPathBytes))) {
                _ZRALOCE(k, l, 4, ni, _hh);
                return ZR_NOMEM_CURSOR_PATH;
            }
        }
        // The work nodes serve all indexes of the client, so the largest node decides: sizes 512
        // and 1024 ask for 1024.
        uint16_t largest = 0;
        for (int16_t j = 0; j < ni; ++j) largest = std::max(largest, nodesize[j]);
        if (int16_t s = _ZRCHKWK(largest, _hh)) {
            _ZRALOCE(k, l, 4, ni, _hh);
            return s;
        }
    }
    return ZR_OK;
}
