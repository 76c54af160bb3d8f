// The room tests of an add, made before anything is written: the record must
// end at the largest file position or below, and so must every node that the
// insertion of its keys appends to an index file; and no tree may need a level
// more than a descent can record.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "records/records.h"

namespace zr {

int16_t index_room(int16_t k, const void* keyed, int32_t loc, IndexFileLocks& held, int16_t hh) {
    _fileman& f = __zr[hh][k];
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        int16_t s;
        // Other programs append nodes too: the file ends where it ends now.
        if ((s = held.read_end(l)) != 0) return s;
        // A tree as deep as the path stack allows takes no level more.
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            if ((s = held.read_root(l, nl)) != 0) return s;
            if ((s = level_room(IndexRef::of(k, l, nl, hh), keyed, loc)) != 0) return s;
        }
        // Far from the end no tree of the path stack's depth can reach it.
        int64_t worst = 0;
        for (int16_t nl = 0; nl < iv->nindex; ++nl)
            worst += int64_t{iv->_id[nl]->_ind.nodesize} * (kPathEntries + 1);
        if (int64_t{iv->nextnode} + worst <= INT32_MAX) continue;
        int64_t need = 0;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            const _zrindex& d = iv->_id[nl]->_ind;
            const IndexRef ix = IndexRef::of(k, l, nl, hh);
            const Descent found = descend_scratch(ix, keyed, loc, Search::keys_location);
            if ((s = found.status) < 0) return s;
            if (found.leaf == kNoNode || found.count != static_cast<int16_t>(d.order)) continue; // no split
            int32_t nodes;
            if ((s = split_nodes(ix, found.path, &nodes)) != 0) return s;
            need += int64_t{d.nodesize} * nodes;
        }
        if (int64_t{iv->nextnode} + need > INT32_MAX) return ZR_SEEK_NODE_WRITE;
    }
    return ZR_OK;
}

int16_t move_room(int16_t k, const void* data, int32_t datasize, IndexFileLocks& held, int16_t hh) {
    _fileman& f = __zr[hh][k];
    int16_t s;
    if (multi_user(hh) && (s = _ZRRDDH(k, hh)) != 0) return s;
    // What another program's add left behind the counted records is settled
    // before the delete, as the add would settle it, so that the add cannot
    // refuse it once the old record is deleted.
    if (multi_user(hh) && (s = settle_counted_end(k, ZR_SEEK_RECORD_WRITE, true, hh)) != 0) return s;
    // The add may find a deleted record to take, but where it appends instead
    // the end must be within reach.
    if (int64_t{f._dat.nextdata} + kPrefixLen + datasize > INT32_MAX) return ZR_SEEK_RECORD_WRITE;
    if (f.numindex == 0) return ZR_OK;
    KeySource keys;
    const void* keyed = keys.of(data, static_cast<uint32_t>(datasize), key_extent(f));
    if (!keyed) return ZR_NOMEM_WORK;
    return index_room(k, keyed, f._dat.nextdata, held, hh);
}

} // namespace zr
