// Adds a record: refuses a key already present unless duplicates are allowed,
// takes the place of a deleted record (delete-reuse, fixed-length records) or
// appends, counts it, and enters it into every index of every open index file.
#include <cstring>
#include <optional>

#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "navigation/navigation.h"
#include "os/os.h"
#include "os/test_hooks.h"
#include "records/records.h"

namespace {
using namespace zr;

// Runs `test` on every index of every open index file, each as read under
// the add's locks of the files in multi-user mode. `test` returns 0 to go on,
// anything else to stop with that value.
template <typename Test>
int16_t each_index(int16_t k, IndexFileLocks& held, Test test, int16_t hh) {
    _fileman& f = __zr[hh][k];
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        int16_t s = 0;
        for (int16_t nl = 0; nl < iv->nindex && s == 0; ++nl) s = held.read_root(l, nl);
        for (int16_t nl = 0; nl < iv->nindex && s == 0; ++nl) s = test(IndexRef::of(k, l, nl, hh));
        if (s) return s;
    }
    return 0;
}

// Where the duplicate test found the new key's place in one index, kept for the
// insertion. Nothing changes the index in between (in multi-user mode the add
// holds every index file locked from its start) unless a deleted record's old
// entry is taken out, and then the place is not used: it serves an appended
// record alone. An appended record's location lies above every location the
// index holds, so among entries of an equal key its own sorts first, and in
// every node the descent on keys alone that found no entry of the new key
// stops where the descent on key and location stops: an equal key met in a
// branch (the copy a removal left) sends both into the child before it, and
// the step on to the next leaf, finding no entry of the key there either,
// comes back to the leaf they both end in. The insertion starts there instead
// of descending again.
struct Place {
    Descent found; // its leaf kNoNode: none kept
    // Multi-user mode: a leaf below the root as the descent read it, so that
    // the insertion need not ask the file for it again (none: it reads it).
    // The Places that hold the place free it.
    uint8_t* node = nullptr;
};

void keep_place(Place* p, const IndexRef& ix, const Descent& found) {
    const _zrindat* x = ix.x;
    if (found.leaf == kNoNode) return;
    p->found = found;
    if (multi_user(ix.hh) && found.leaf != x->_ind.locroot) {
        os::AbsorbedWork absorbed; // without the copy the leaf is read again
        p->node = static_cast<uint8_t*>(os::os_alloc(x->_ind.nodesize));
        if (p->node) std::memcpy(p->node, ix.w.dumnode, x->_ind.nodesize);
    }
}

// The insertion of an entry from a kept place: the path and the leaf as the
// descent would have left them.
int16_t insert_at(const Place& p, const IndexRef& ix, const void* keyed, int32_t loc) {
    _zrindat* x = ix.x;
    ix.cursor_node(); // as a descent has it
    keep_path(ix, p.found);
    if (p.found.leaf == x->_ind.locroot) {
        std::memcpy(x->curnode, x->root, x->_ind.nodesize);
    } else if (p.node) {
        std::memcpy(x->curnode, p.node, x->_ind.nodesize);
    } else if (const uint8_t* mapped = multi_user(ix.hh) ? nullptr : node_in_place(ix.iv, p.found.leaf, x->_ind)) {
        // Single-user mode: the leaf copied from where it lies in the map,
        // fit to be walked as the read below would require.
        std::memcpy(x->curnode, mapped, x->_ind.nodesize);
    } else if (const int16_t s = _ZRREADN(ix.k, ix.l, ix.nl, p.found.leaf, x->curnode, ix.hh)) {
        return s;
    }
    return insert_found(ix, keyed, loc, p.found);
}

// Where the duplicate test found the new key's place in each index, and the
// leaves it kept in multi-user mode, which go with it. Outside multi-user mode
// no place holds a leaf, and the places are left without being gone over.
struct Places {
    Place at[kIndexSlots][kIndexesPerFile];
    bool kept = false; // a place holds a leaf
    Places() = default;
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;
    ~Places() {
        if (kept)
            for (auto& row : at)
                for (Place& p : row) os::os_free(p.node);
    }
    Place* operator[](int l) { return at[l]; }
    const Place* operator[](int l) const { return at[l]; }
};

// Whether the deleted record at owrec can take the new record: every index
// holds its entry in a leaf that keeps at least one other. 1 yes, 0 no, or a status.
int16_t candidate_fits(int16_t k, const void* old_keys, IndexFileLocks& held, int16_t hh) {
    const int32_t at = __zr[hh][k].owrec;
    int16_t s = each_index(
        k, held,
        [&](const IndexRef& ix) -> int16_t {
            const Descent found = descend_scratch(ix, old_keys, at, Search::keys_location);
            const int16_t r = found.status;
            if (r < 0) return r;
            return (r == 1 || found.count == 1) ? 1 : 0; // 1: unusable
        },
        hh);
    if (s < 0) return s;
    return s == 0 ? 1 : 0;
}

// The duplicate test, on keys alone, in scratch: a refused add leaves every
// cursor as it was. -9 when an index holds the key already; where the key is
// new, its place in each index is kept for the insertion.
int16_t refuse_duplicate(int16_t k, const void* keyed, Places& places, IndexFileLocks& held, int16_t hh) {
    return each_index(
        k, held,
        [&](const IndexRef& ix) -> int16_t {
            const Descent found = descend_scratch(ix, keyed, 0, Search::keys);
            const int16_t r = found.status;
            if (r == 1) {
                keep_place(&places[ix.l][ix.nl], ix, found);
                places.kept |= places[ix.l][ix.nl].node != nullptr;
            }
            return r == 0 ? int16_t{ZR_DUPLICATE_KEY} : (r < 0 ? r : int16_t{0});
        },
        hh);
}

// A deleted record the new one takes: its old bytes and their keys, and its
// lock, held from its reading to the writing of the new record so that no
// other program takes it in between.
struct Reuse {
    os::Buffer work;
    KeySource old_keys;
    const void* old_keyed = nullptr;
    bool taken = false;
    std::optional<RangeLock> place;
};

// Looks for a deleted record whose every entry can go, from the reuse offer
// on. Reuse only saves space: where another program holds the record in
// question, or the records the search for the next one reads, none is taken
// (the record is appended) and the offer kept for a later add. 0, or a status.
int16_t find_reusable(int16_t k, uint32_t extent, IndexFileLocks& held, Reuse* r, int16_t hh) {
    _fileman& f = __zr[hh][k];
    int16_t s;
    if (!r->work.allocate(static_cast<size_t>(f._dat.size))) f.owrec = -1;
    while (r->work.data() && f.owrec > 0) {
        r->place.emplace(f.fdata, k, kDataFileLockNo, f.owrec, kPrefixLen + f._dat.size, hh);
        const int16_t locked = r->place->status();
        if (locked == ZR_LOCKED || locked == ZR_LOCK_TABLE_FULL) break;
        if (locked < 0) return locked;
        int16_t mark;
        if ((s = _ZRREADD(k, r->work.data(), f.owrec, &mark, hh)) != 0) return s;
        r->old_keyed = r->old_keys.of(r->work.data(), static_cast<uint32_t>(f._dat.size), extent);
        if (!r->old_keyed) return ZR_NOMEM_WORK;
        // A candidate found live again (another program reused or undeleted
        // it) is never overwritten.
        const int16_t fits = mark ? candidate_fits(k, r->old_keyed, held, hh) : int16_t{0};
        if (fits < 0) return fits;
        if (fits == 1) {
            r->taken = true;
            break;
        }
        const int32_t passed = f.owrec;
        if ((s = _ZRDELOC(k, hh)) == ZR_LOCKED || s == ZR_LOCK_TABLE_FULL) {
            f.owrec = passed; // the search starts from here again next time
            break;
        }
        if (s < 0) return s;
    }
    if (!r->taken && r->place && (s = r->place->release()) < 0) return s;
    return ZR_OK;
}

// Every position is a signed 32-bit offset: an appended record must end at
// the largest one or below, and so must every node its keys add to an index
// file. Both are known before anything is written.
int16_t check_room(int16_t k, const void* keyed, int32_t datasize, int32_t loc, bool reused, IndexFileLocks& held,
                   int16_t hh) {
    const _fileman& f = __zr[hh][k];
    if (!reused && int64_t{f._dat.nextdata} + kPrefixLen + datasize > INT32_MAX) return ZR_SEEK_RECORD_WRITE;
    if (f.numindex > 0) return index_room(k, keyed, loc, held, hh);
    return ZR_OK;
}

// Writes the record at `loc`, counted and made the current record; the
// counters and cursor stay as they were when it cannot be written.
int16_t write_record(int16_t k, const void* data, int32_t datasize, int32_t loc, bool reused, int16_t hh) {
    _fileman& f = __zr[hh][k];
    const _zrdata saved_dat = f._dat;
    const int32_t saved_rec = f.currec, saved_pos = f.datapos;
    if (reused) {
        --f._dat.delrec;
        f.currec = record_number_at(f._dat, loc);
    } else {
        ++f._dat.numrec;
        f.currec = f._dat.numrec;
        f._dat.nextdata += datasize + kPrefixLen;
    }
    f.datapos = loc;
    const int16_t s = _ZRWRTDA(k, data, datasize, loc, hh);
    if (s != 0) {
        f._dat = saved_dat;
        f.currec = saved_rec;
        f.datapos = saved_pos;
        // What went through of an appended record is cut off again, so that the
        // file ends where its counters say (best effort: the failure stands).
        if (!reused) os::os_truncate(f.fdata, saved_dat.nextdata);
    }
    return s;
}

// The counters go out (at once in multi-user or auto-update mode, else
// pending) and the record's and the header's locks are let go. An unlock the
// system refused goes to `unlocked`, reported once the entries are in.
int16_t write_counters(int16_t k, Reuse& reuse, RangeLock& header, int16_t* unlocked, int16_t hh) {
    _fileman& f = __zr[hh][k];
    int16_t s;
    *unlocked = reuse.place ? reuse.place->release() : int16_t{0};
    if (multi_user(hh)) {
        if ((s = _ZRUPDH(k, hh)) != 0) return s;
        *unlocked = first_failure(*unlocked, header.release());
    } else if (auto_update(hh)) {
        if ((s = _ZRUPDH(k, hh)) != 0) {
            f.update = kSlotDirty; // the record is written: closing tries the counters again
            return s;
        }
    } else {
        f.update = kSlotDirty;
    }
    return ZR_OK;
}

// Every index receives the new entry for `loc`, after a reused record's old
// one went (`old_keyed`, null when the record is appended).
int16_t enter_keys(int16_t k, const void* keyed, const void* old_keyed, int32_t loc, const Places& places,
                   IndexFileLocks& held, int16_t hh) {
    _fileman& f = __zr[hh][k];
    int16_t s;
    for (int16_t l = 0; l < kIndexSlots; ++l) {
        _zrinval* iv = f._inval[l];
        if (!iv) continue;
        // Other programs append nodes too: new ones go where the file ends now.
        if ((s = held.read_table(l)) != 0 || (s = held.read_end(l)) != 0) return s;
        for (int16_t nl = 0; nl < iv->nindex; ++nl) {
            _zrindat* x = iv->_id[nl];
            if ((s = held.read_root(l, nl)) != 0) return s;
            // When the old entry is no longer found, nothing is removed.
            const IndexRef ix = IndexRef::of(k, l, nl, hh);
            if (old_keyed && (s = remove_entry(ix, old_keyed, loc)) < 0) return s;
            const Place& kept = places[l][nl];
            s = !old_keyed && kept.found.leaf != kNoNode ? insert_at(kept, ix, keyed, loc)
                                                         : insert_entry(ix, keyed, loc);
            if (s != 0) {
                x->curpos = -1; // the cursor node no longer holds the cursor's leaf
                return s;
            }
        }
    }
    return ZR_OK;
}

// The record reused is in: the reuse offer moves on to the next deleted
// record. Its failure is no failure of the add: the offer then stays on the
// place just taken, which the next add passes over, searching on from there.
void move_offer(int16_t k, int32_t loc, int16_t hh) {
    _fileman& f = __zr[hh][k];
    if (f._dat.delrec > 0) {
        os::AbsorbedWork absorbed;
        if (_ZRDELOC(k, hh) < 0) f.owrec = loc;
    } else {
        f.owrec = -1;
    }
}
} // namespace

extern "C" ZR_API int16_t ZRADD(int16_t k, const void* data, int32_t datasize, char duprec, int16_t _hh) {
    ZR_CHECK_CLIENT(_hh);
    if (const int16_t w = _ZRCHKWR(k, _hh)) return w;
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    _fileman& f = __zr[_hh][k];
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, _hh);
    if (header.failed()) return header.status();
    // Every open index file is locked whole next, in increasing number, and held
    // to the end: a refusal then comes before anything is written, and no other
    // program changes an index between the tests below and the insertions.
    IndexFileLocks index_locks(k, _hh);
    if ((s = index_locks.status()) != 0) return s;
    // Another program may have added since: the counters are read under the lock.
    if (multi_user(_hh) && (s = _ZRRDDH(k, _hh)) != 0) return s;
    // What another program's add cut short left behind the counted records is
    // cut off, so that no walk meets its rest behind a shorter record; more,
    // which only a program that never closed the file leaves, is refused (the
    // header lock keeps every other program from appending meanwhile). Before
    // anything is decided by the counters, which this reads again where they
    // lag behind the file's length (see settle_counted_end).
    if (multi_user(_hh) && (s = settle_counted_end(k, ZR_SEEK_RECORD_WRITE, true, _hh)) != 0) return s;
    if (fixed_length(f._dat)) datasize = f._dat.size;
    // A length no record can have is refused before any counter moves.
    if (datasize < 1 || datasize > kMaxRecord || !data) return ZR_BAD_RECORD_LENGTH;

    const uint32_t extent = key_extent(f);
    KeySource keys;
    const void* keyed = keys.of(data, static_cast<uint32_t>(datasize), extent);
    if (!keyed) return ZR_NOMEM_WORK;
    Places places;
    if (!yes(duprec) && f.numindex > 0 && (s = refuse_duplicate(k, keyed, places, index_locks, _hh)) != 0) return s;

    // The place: a deleted record whose every entry can go, or the end of the file.
    Reuse reuse;
    if (delete_reuse(_hh) && f.owrec > 0 && (s = find_reusable(k, extent, index_locks, &reuse, _hh)) != 0) return s;
    const int32_t loc = reuse.taken ? f.owrec : f._dat.nextdata;
    if ((s = check_room(k, keyed, datasize, loc, reuse.taken, index_locks, _hh)) != 0) return s;

    if ((s = write_record(k, data, datasize, loc, reuse.taken, _hh)) != 0) return s;
    int16_t unlocked = 0;
    if ((s = write_counters(k, reuse, header, &unlocked, _hh)) != 0) return s;
    const void* old_keyed = reuse.taken ? reuse.old_keyed : nullptr;
    if (f.numindex > 0 && (s = enter_keys(k, keyed, old_keyed, loc, places, index_locks, _hh)) != 0) return s;
    if (reuse.taken) move_offer(k, loc, _hh);
    return first_failure(unlocked, index_locks.release());
}
