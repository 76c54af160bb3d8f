// Creates an index file and fills it from the records already stored, deleted
// ones included; a failure of the fill removes the new file.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"

extern "C" ZR_API int16_t ZRCRINDD(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, void* data,
                                   int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    if (!data) return ZR_CREATE_INDEX;
    const int16_t l = ZRCRIND(k, name, ni, crind, _hh);
    if (l < 0) return l;
    _fileman& f = __zr[_hh][k];
    int16_t s;
    {
        // The new indexes are filled under the whole-file lock, as every key maintenance is.
        RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh);
        s = whole.status();
        if (s == 0 && multi_user(_hh)) s = refresh_next_node(index_file(_hh, k, l));
        int16_t mark;
        const uint32_t extent = key_extent(index_file(_hh, k, l));
        KeySource keys;
        if (s == 0) s = ZRGETFD(k, data, &mark, _hh);
        // Every record gives a key to every index: the largest trees that many
        // keys can make must end at the largest file position or below, or the
        // new file goes again before a key is written.
        if (s == 0) {
            const _zrinval* iv = index_file(_hh, k, l);
            int64_t end = iv->nextnode;
            for (int16_t nl = 0; nl < iv->nindex; ++nl) {
                const _zrindex& d = iv->_id[nl]->_ind;
                end += int64_t{d.nodesize} * (tree_nodes_bound(f._dat.numrec, d.order) - 1);
            }
            if (end > INT32_MAX) s = ZR_SEEK_NODE_WRITE;
        }
        while (s == 0) {
            // Keys come from the record's own bytes, never from what an earlier,
            // longer record left in the buffer beyond it.
            uint16_t len = static_cast<uint16_t>(f._dat.size);
            int32_t rec;
            if (!fixed_length(f._dat)) s = ZRRECD(k, &rec, &mark, &len, _hh);
            const void* keyed = s == 0 ? keys.of(data, len, extent) : nullptr;
            if (s == 0 && !keyed) s = ZR_NOMEM_WORK;
            for (int16_t nl = 0; nl < static_cast<int16_t>(ni) && s == 0; ++nl)
                s = insert_entry(IndexRef::of(k, l, nl, _hh), keyed, f.datapos);
            if (s == 0) s = ZRGETND(k, data, &mark, _hh);
        }
        if (s == ZR_LAST_RECORD) s = whole.release();
    }
    if (s < 0) {
        _ZREX2(k, l, name, _hh);
        return s;
    }
    return l;
}
