// The duplicate test of an update that moves its record with duplicates
// refused, made before anything is written: only the keys the move changes
// are tested, and the record being moved does not count against itself;
// every other record does, a deleted one too, as for an add.
#include <cstring>

#include "data/data.h"
#include "index/index.h"
#include "navigation/navigation.h"
#include "os/os.h"
#include "records/records.h"

namespace zr {
namespace {

// Whether entry `pos` of the leaf in the client's dumnode has the key of `keyed`.
bool entry_has_key(const IndexRef& ix, int16_t pos, const void* keyed) {
    const uint8_t* entry = NodeView(ix.w.dumnode, ix.d).slot(pos);
    return place_in_node(ix, entry, 1, keyed, 0, Search::keys).cmp == 0;
}

// Whether the first entry after the last one of the leaf in dumnode has the
// key of `keyed`: 1 yes, 0 no, or a status. The index's cursor is left as it was.
int16_t next_leaf_has_key(const IndexRef& ix, const Descent& found, const void* keyed) {
    const _zrindex& d = ix.d;
    const int16_t pi = found.count;
    if (pi <= 0) return 0;
    os::Buffer last;
    if (!last.allocate(d.tkeysize)) return ZR_NOMEM_WORK;
    std::memcpy(last.data(), NodeView(ix.w.dumnode, d).key(pi - 1), d.tkeysize);
    const int16_t s = step_leaf(ix, +1, last.data(), Search::image_location, found.path, ix.w.dumnode);
    if (s != 1) return s;
    return entry_has_key(ix, 0, keyed) ? int16_t{1} : int16_t{0};
}

// Whether an index holds the key of `keyed` for a record other than the one at
// `loc`: 1 yes, 0 no, or a status. Among equal keys the greater location comes
// first, so the first equal entry tells of any record placed after `loc`, and
// the entry that follows (key, loc) in the index's order of any placed before it.
int16_t other_has_key(const IndexRef& ix, const void* keyed, int32_t loc) {
    Descent found = descend_scratch(ix, keyed, 0, Search::keys);
    int16_t r = found.status;
    if (r < 0) return r;
    if (r == 1) return 0;
    const _zrindex& d = ix.d;
    if (NodeView(ix.w.dumnode, d).key_location(found.position) != loc) return 1;
    // No record starts one byte before another: (key, loc - 1) is where the
    // entries of lower locations begin.
    found = descend_scratch(ix, keyed, loc - 1, Search::keys_location);
    if ((r = found.status) < 0) return r;
    if (r == 0) return 1;
    if (found.position < found.count) return entry_has_key(ix, found.position, keyed) ? int16_t{1} : int16_t{0};
    return found.leaf == d.locroot ? int16_t{0} : next_leaf_has_key(ix, found, keyed);
}

} // namespace

int16_t refuse_move_duplicate(int16_t k, const void* data, const void* old, int32_t datasize, int32_t loc,
                              IndexFileLocks& held, int16_t hh) {
    _fileman& f = __zr[hh][k];
    if (f.numindex == 0) return ZR_OK;
    const uint32_t extent = key_extent(f);
    KeySource new_keys, old_keys;
    const auto* now = static_cast<const uint8_t*>(new_keys.of(data, static_cast<uint32_t>(datasize), extent));
    const auto* was = static_cast<const uint8_t*>(old_keys.of(old, static_cast<uint32_t>(datasize), extent));
    if (!now || !was) return ZR_NOMEM_WORK;
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        const _zrinval* iv = f._inval[l];
        if (!iv) continue;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            if (!key_differs(iv->_id[nl]->_ind, now, was)) continue; // its equal keys were there before
            int16_t s = held.read_root(l, nl);
            if (s == 0) s = other_has_key(IndexRef::of(k, l, nl, hh), now, loc);
            if (s < 0) return s;
            if (s == 1) return ZR_DUPLICATE_KEY;
        }
    }
    return ZR_OK;
}

} // namespace zr
