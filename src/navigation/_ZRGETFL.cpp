// Places the cursor on the first ("f") or last ("l") key of an index and reads
// its record; leaves without keys at that end are passed over.
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "os/os.h"
#include "os/test_hooks.h"

int16_t _ZRGETFL(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, char ind, int16_t _hh) {
    using namespace zr;
    int16_t s = _ZRCHKDI(k, l, nl, 1, _hh);
    if (s) return s;
    if (__zr[_hh][k]._dat.numrec == 0) return ZR_NO_RECORDS;
    // Multi-user mode: the whole index file stays locked from the root's read
    // through the record's, as every add holds it from its start to its end:
    // no other program splits a node the descent is about to read, nor puts a
    // new record in a deleted one's place before its entries are swapped.
    RangeLock whole(index_file(_hh, k, l)->findex, k, l, 0, kWholeFile, _hh, LockKind::read);
    if (whole.failed()) return whole.status();
    if (multi_user(_hh) && (s = _ZREX35(k, l, nl, _hh)) != 0) return s;
    const IndexRef ix = IndexRef::of(k, l, nl, _hh);
    _zrindat* x = ix.x;
    x->curpos = -1;
    os::pause_point(os::Pause::root_read);
    const int dir = ind == 'f' ? 1 : -1;
    const int32_t none[1] = {kNoNode};
    s = edge_leaf(ix, x->_ind.locroot, dir, none, ix.cursor_node());
    if (s < 0) return s;
    if (s == 0) return ZR_NO_CURRENT_KEY; // the index holds no keys
    const int16_t pos = dir > 0 ? 0 : static_cast<int16_t>(NodeView(x->curnode, x->_ind).count() - 1);
    if ((s = read_at(ix, pos, data, deleted)) != 0) return s;
    place_cursor(ix, pos);
    return first_failure(ZR_OK, whole.release());
}
