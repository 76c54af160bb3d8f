// The cursor steps of ZRGETNI and ZRGETPI: inside the leaf by position alone,
// across leaves through the saved path (in multi-user mode the path of the
// cursor's entry as the file holds it now).
#include <cstring>

#include "data/data.h"
#include "navigation/navigation.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace zr {
namespace {

// A walk's records lie anywhere in the data file: the record a few steps on in
// the leaf is asked for now, so that it is close by when the walk gets there.
void prefetch_ahead(const IndexRef& ix, int16_t at, int dir, int16_t pi) {
    constexpr int kAhead = 4;
    const int ahead = at + kAhead * dir;
    if (ahead < 0 || ahead >= pi) return;
    const int32_t loc = NodeView(ix.x->curnode, ix.d).child(ahead); // as _ZREX17 gives it
    const _fileman& f = ix.file;
    os::os_prefetch(f.fdata, loc, static_cast<uint32_t>(kPrefixLen + (fixed_length(f._dat) ? f._dat.size : 0)));
}

// Tells the leaf the cursor stands in from others: its path, count and edge keys.
uint64_t leaf_mark(const _zrindat* x) {
    const NodeView v(x->curnode, x->_ind);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (int i = 0; i < kPathEntries && x->nodelist[i] != kNoNode; ++i) mix(&x->nodelist[i], 4);
    const int16_t n = v.count();
    mix(&n, sizeof n);
    if (n > 0) {
        mix(v.key(0), x->_ind.tkeysize);
        mix(v.key(n - 1), x->_ind.tkeysize);
    }
    return h;
}

// Whether a walk may leave a leaf for the `moves`th time: a walk of a sound
// index leaves each leaf once, and no index has more leaves than the file has
// nodes. In multi-user mode a walk may also meet the leaf it leaves again, with
// a key another program has added since, once for every key the file can
// hold; and other programs may have added nodes since the next-node address
// was last taken (the cursor bracket holds the whole file).
bool move_allowed(_zrinval* iv, const _zrindex& d, int64_t moves, int16_t hh) {
    const int64_t per_node = multi_user(hh) ? int64_t{d.order} + 1 : 1;
    auto budget = [&] { return (int64_t{iv->nextnode} - kFirstNodePos) / d.nodesize * per_node; };
    if (moves <= budget()) return true;
    return multi_user(hh) && refresh_next_node(iv) == 0 && moves <= budget();
}

// Multi-user mode: the cursor placed on its own entry `key` (image and
// location) in the tree as the file holds it now: leaf, path and position. 0
// then; -212 when the tree holds the entry no more and its record has moved or
// gone, the cursor left as it was; or a failure of the descent. An entry whose
// key never equals itself (a float that is no number) cannot be found by a
// descent: while it still names its record the walk goes on from the copy.
int16_t find_again(const IndexRef& ix, const uint8_t* key) {
    _zrindat* x = ix.x;
    const Descent found = descend_scratch(ix, key, 0, Search::image_location);
    const int16_t s = found.status;
    if (s < 0) return s;
    if (s == 1) return entry_names_record(ix, x->curpos);
    std::memcpy(x->curnode, ix.w.dumnode, x->_ind.nodesize);
    place_cursor(ix, found, found.position);
    return ZR_OK;
}

} // namespace

int16_t step_key(CursorCall& bracket, int dir, void* data, int16_t* deleted) {
    const IndexRef& ix = bracket.index();
    int16_t s, pi = bracket.count();
    _zrindat* x = ix.x;
    const _zrindex& d = ix.d;
    const bool shared = multi_user(ix.hh);

    const int16_t next = static_cast<int16_t>(x->curpos + dir);
    if (next >= 0 && next < pi) {
        if (shared) {
            // The entry comes from the leaf copy, which another program's
            // changes may have left behind: it must still name its record.
            s = read_current(ix, next, data, deleted);
            if (s != ZR_RECORD_COUNT_CHANGED) x->curpos = next;
            return bracket.finish(s);
        }
        x->curpos = next;
        prefetch_ahead(ix, next, dir, pi);
        return bracket.finish(read_at(ix, next, data, deleted));
    }
    // A damaged tree can send a walk round in a circle (a separator that does
    // not bound its child leads back to the same leaf): a walk that has left
    // more leaves than the file can hold is refused.
    const bool one_leaf = NodeView(x->root, d).leaf();
    if (!one_leaf) {
        const bool continues = x->walk_dir == dir && x->walk_mark == leaf_mark(x);
        x->walk_moves = continues ? x->walk_moves + 1 : 1;
        x->walk_dir = static_cast<int8_t>(dir);
        if (!move_allowed(ix.iv, d, x->walk_moves, ix.hh)) return ZR_READ_NODE;
    }
    // The key being left, with its location: it locates the leaf in its ancestors.
    uint8_t* key = ix.w.worknode;
    std::memcpy(key, NodeView(x->curnode, d).key(x->curpos), d.tkeysize);
    if (shared) {
        // The saved path may lead through nodes another program has changed or
        // built anew: the walk goes on from the cursor's entry in the tree as
        // the file holds it now, where the entry's leaf may have gained keys.
        if ((s = find_again(ix, key)) != 0) return s;
        pi = NodeView(x->curnode, d).count();
        const int16_t on = static_cast<int16_t>(x->curpos + dir);
        if (on >= 0 && on < pi) {
            x->curpos = on;
            x->walk_mark = leaf_mark(x);
            return bracket.finish(read_at(ix, on, data, deleted));
        }
    }
    bool end = one_leaf;
    if (!end) {
        // Leave the leaf.
        x->curpos = -1;
        int32_t path[kPathEntries];
        std::memcpy(path, x->nodelist, kPathBytes);
        s = step_leaf(ix, dir, key, Search::image_location, path, x->curnode);
        if (s < 0) return s;
        if (s == 1) {
            place_cursor(ix, dir > 0 ? int16_t{0} : static_cast<int16_t>(NodeView(x->curnode, d).count() - 1));
            x->walk_mark = leaf_mark(x);
            return bracket.finish(read_at(ix, x->curpos, data, deleted));
        }
        x->walk_dir = 0; // the end: the next move starts a walk of its own
        end = true;
    }
    // At the end the cursor is placed on the last (first) key anew.
    if ((s = bracket.release()) < 0) return s;
    os::pause_point(os::Pause::edge_reached);
    if (dir > 0) return _ZRGETFL(ix.k, ix.l, ix.nl, data, deleted, 'l', ix.hh) ? ZR_END_REPOSITION : ZR_END_OF_INDEX;
    return _ZRGETFL(ix.k, ix.l, ix.nl, data, deleted, 'f', ix.hh) ? ZR_BEGIN_REPOSITION : ZR_BEGIN_OF_INDEX;
}
} // namespace zr
