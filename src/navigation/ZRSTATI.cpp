// Describes an index: its order as given at creation, node size, cursor flag and key segments.
#include "lock/lock.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRSTATI(int16_t k, int16_t l, int16_t nl, uint16_t* order, uint16_t* nodesize, char* ret,
                                  _zrkeys* key, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    // The descriptor table and the root are read under the whole file's read
    // lock, so that they are one program's and agree.
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    if (multi_user(_hh) && (s = _ZREX35(k, l, nl, _hh)) != 0) return s;
    const _zrindat* x = index_of(_hh, k, l, nl);
    const _zrindex& d = x->_ind;
    if (order) *order = static_cast<uint16_t>(d.order >> 1);
    if (nodesize) *nodesize = d.nodesize;
    if (ret) *ret = x->nodelist ? 'y' : 'n';
    if (key) {
        for (int i = 0; i < d.numkeys; ++i) {
            key->keytype[i] = d.k[i].keytype;
            key->keysize[i] = d.k[i].keysize;
            key->offset[i] = d.k[i].offset;
        }
        key->numkey = d.numkeys;
    }
    return first_failure(ZR_OK, whole.release());
}
