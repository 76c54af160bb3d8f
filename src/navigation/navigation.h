// Index navigation: the cursor of every open index, exact and partial-key
// lookups, walks in key order, and the ties between the data and index cursors.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "client/client.h"
#include "index/index.h"
#include "lock/lock.h"

namespace zr {
struct BracketLocks;
}

// The pointer of entry `i` of the index's cursor node into *retl (in a leaf, a record location).
int16_t _ZREX17(int16_t k, int16_t l, int16_t nl, int16_t i, int32_t* retl, int16_t _hh);
// Whether the index has a cursor: *ret 0, else -10 or the status of a bad number. The first key
// image of the cursor's leaf, and its count in *pi.
uint8_t* _ZREX18(int16_t k, int16_t l, int16_t nl, int16_t* ret, int16_t* pi, int16_t _hh);
// Requires: the index file's whole-file lock (R or W) held.
// Multi-user mode: refreshes an index from its file, the descriptor table and the root.
int16_t _ZREX35(int16_t k, int16_t l, int16_t nl, int16_t _hh);
// Takes a cursor call's bracket into `held`: the header counters locked and re-read (-212 when the
// record count changed), the whole index file locked, the index refreshed. 0, or a status and nothing held.
int16_t _ZREX36(int16_t k, int16_t l, int16_t nl, zr::BracketLocks* held, int16_t _hh);
// Lets go of a cursor call's bracket, the header counters first: 0, or the first unlock refused.
int16_t _ZREX37(zr::BracketLocks* held);
// Exact lookup by full key: the cursor on the first equal key, its record location in *retl; -13 when none.
int16_t _ZRGETX(int16_t k, int16_t l, int16_t nl, const void* key, int32_t* retl, int16_t _hh);
namespace zr {

// The frame of every lookup by key, written once. The numbers are checked
// (_ZRCHKDI); in multi-user mode the whole index file is then locked for
// reading and the index refreshed from it (_ZREX35). The lock keeps other
// programs from splitting a node between the reading of a parent and of its
// child (the key would then lie in a node the parent read does not lead to);
// held on through the record's read, it makes the entry and its record come
// from one state of the files, as every add holds the file from its start to
// its end (a deleted record's place taken and its entries swapped). On
// status() 0 the lookup goes on with index() and ends with finish().
class Lookup {
public:
    Lookup(int16_t k, int16_t l, int16_t nl, int16_t hh) {
        if ((status_ = _ZRCHKDI(k, l, nl, 1, hh)) != 0) return;
        const RangeLock& whole =
            whole_.emplace(index_file(hh, k, l)->findex, k, l, 0, kWholeFile, hh, LockKind::read);
        if (whole.failed()) {
            status_ = whole.status();
            return;
        }
        index_.emplace(IndexRef::of(k, l, nl, hh));
        if (multi_user(hh)) status_ = _ZREX35(k, l, nl, hh);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    int16_t status() const { return status_; }
    const IndexRef& index() const { return *index_; }
    // The call's status with the lock let go: a refused unlock, which leaves
    // the file locked, turns a success into that failure.
    int16_t finish(int16_t s) { return first_failure(s, whole_->release()); }

private:
    std::optional<IndexRef> index_;
    std::optional<RangeLock> whole_;
    int16_t status_ = 0;
};

// Requires: the index file's whole-file lock (R or W) held.
// _ZRGETX without the test that the entry names its record, for the lookups
// that read the record and test its key then: the entry's position in *at.
// Runs in a lookup's frame (Lookup).
int16_t find_exact(const IndexRef& ix, const void* key, int32_t* retl, int16_t* at);
} // namespace zr
// Places the cursor on the first ('f') or last ('l') key of an index and reads its record.
int16_t _ZRGETFL(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, char ind, int16_t _hh);

namespace zr {

// Places an index's cursor on entry `pos` of the leaf the last descent ended
// in, with the path that descent left on the client's path stack. An index
// without a cursor of its own is left without one.
inline void place_cursor(const IndexRef& ix, int16_t pos) {
    if (!ix.x->nodelist) return;
    keep_cursor_path(ix.x, ix.hh);
    ix.x->curpos = pos;
}

// Requires: the index file's whole-file lock (R or W) held.
// Multi-user mode: whether entry `pos` of an index's cursor node still names
// the record at its location, as the data file holds it now (the caller has
// the header counters just read and locked): the location is one where a
// record of the file begins, and that record carries the entry's key. 0 when
// it does; -212 when it does not, because another program purged the file
// (the records moved, every index was built anew) or gave a deleted record's
// place to a new one since the cursor's leaf was copied, changes that the
// record count cannot show once any call of this program has re-read it; or
// the status of a read that failed. Only the prefix and the key bytes are read.
int16_t entry_names_record(const IndexRef& ix, int16_t pos);

// Requires: the index file's whole-file lock (R or W) held.
// Whether entry `pos` of the cursor node names a record of the data file that
// carries its key, for the calls that act on a record found by key without
// reading it: entry_names_record, its -212 answered ZR_INDEX_INCOMPLETE
// (record_in_step tells why). In multi-user mode the caller holds the whole
// index file locked, so that no other program changes the entry meanwhile.
int16_t entry_in_step(const IndexRef& ix, int16_t pos);

// Requires: the index file's whole-file lock (R or W) held.
// Multi-user mode: reads the record of entry `pos` of the cursor's leaf copy
// as read_at does, and gives -212 instead when the entry no longer names it
// (entry_names_record). A fixed-length record is read first and its key then
// compared: its place is known by arithmetic, so nothing else is read.
int16_t read_current(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted);

// The locks of a cursor call's bracket, each taken only where no enclosing
// lock of the client covers it; let go header counters first, at the end of
// the scope or by _ZREX37.
struct BracketLocks {
    std::optional<RangeLock> header; // the data file's header counters
    std::optional<RangeLock> index;  // the whole index file
    LockKind kind = LockKind::write; // read locks for a call that only reads
    BracketLocks() = default;
    BracketLocks(const BracketLocks&) = delete;
    BracketLocks& operator=(const BracketLocks&) = delete;
    ~BracketLocks() {
        if (held()) _ZREX37(this);
    }
    bool held() const { return header || index; } // none outside multi-user mode
};

// The multi-user bracket of a cursor call: the data file's header counters,
// then the whole index file, with the record-count test (_ZREX36); read locks
// for a call that only reads, write locks for one that changes the record. With `check_entry`,
// for the calls that act on the cursor's record without reading it, the
// cursor's entry must also still name its record (entry_names_record), or the
// bracket is let go at once and its status is -212. Nothing outside
// multi-user mode; released at the end of the scope or by release().
class CursorBracket {
public:
    CursorBracket(const IndexRef& ix, LockKind kind, bool check_entry = false) {
        locks_.kind = kind;
        if (!multi_user(ix.hh) || (status_ = _ZREX36(ix.k, ix.l, ix.nl, &locks_, ix.hh)) != 0) return;
        int16_t r;
        if (check_entry && ix.x->curpos >= 0 && (r = entry_names_record(ix, ix.x->curpos)) != 0) {
            release();
            status_ = r;
        }
    }
    CursorBracket(const CursorBracket&) = delete;
    CursorBracket& operator=(const CursorBracket&) = delete;
    int16_t status() const { return status_; }
    // Unlocks now: 0, or the first unlock the system refused.
    int16_t release() { return locks_.held() ? _ZREX37(&locks_) : int16_t{0}; }
    // The call's status with the bracket released: a refused unlock, which
    // leaves a range locked, turns a success into that failure.
    int16_t finish(int16_t s) { return first_failure(s, release()); }

private:
    BracketLocks locks_;
    int16_t status_ = 0;
};

// The opening of every call at an index's cursor, written once: the numbers
// checked and the cursor found set (_ZREX18: -10 when it is not), then the
// call's bracket taken (CursorBracket, `check_entry` as there). On status() 0
// the call goes on with index(), count() (the entries of the cursor's leaf)
// and location() (the record the cursor's entry names), and ends with
// finish(); the bracket is let go at the end of the scope in any case.
class CursorCall {
public:
    CursorCall(int16_t k, int16_t l, int16_t nl, int16_t hh, LockKind kind, bool check_entry = false) {
        _ZREX18(k, l, nl, &status_, &count_, hh);
        if (status_) return;
        index_.emplace(IndexRef::of(k, l, nl, hh));
        status_ = bracket_.emplace(*index_, kind, check_entry).status();
    }
    CursorCall(const CursorCall&) = delete;
    CursorCall& operator=(const CursorCall&) = delete;
    int16_t status() const { return status_; }
    const IndexRef& index() const { return *index_; }
    int16_t count() const { return count_; }
    int32_t location() const {
        int32_t loc;
        _ZREX17(index_->k, index_->l, index_->nl, index_->x->curpos, &loc, index_->hh);
        return loc;
    }
    int16_t release() { return bracket_->release(); }
    int16_t finish(int16_t s) { return bracket_->finish(s); }

private:
    std::optional<IndexRef> index_;
    std::optional<CursorBracket> bracket_;
    int16_t status_ = 0;
    int16_t count_ = 0;
};

// Requires: the index file's whole-file lock (R or W) held.
// Moves from a leaf to the nearest leaf holding keys in direction `dir` (+1
// next, -1 previous). The leaf being left is located in its ancestors (`path`,
// nearest first, ended by -1) by `key` compared in `mode`. The nodes are read
// into `node` (the cursor node, or the client's dumnode for a move that leaves
// the cursor as it was). On 1 `node` holds the leaf reached and the client's
// path stack its path (keep_path); 0: no such leaf (the end of the index); or a status.
int16_t step_leaf(const IndexRef& ix, int dir, const uint8_t* key, Search mode, const int32_t* path,
                  uint8_t* node);

// Requires: the index file's whole-file lock (R or W) held.
// Descends from the node at `addr` to the first (dir +1) or last (dir -1) leaf
// holding keys in its subtree, reading the nodes into `node`; `above` are the
// ancestors of `addr` (nearest first, ended by -1). 1: found, `node` holds the
// leaf, the path stack its path; 0: the subtree holds no keys; or a status.
int16_t edge_leaf(const IndexRef& ix, int32_t addr, int dir, const int32_t* above, uint8_t* node);

// One step of the index cursor to the next (dir +1) or previous (-1) key, and
// the read of its record, in a cursor call opened for reading; at either end
// the cursor is placed on the last or first key again and -11 or -12 returned.
int16_t step_key(CursorCall& call, int dir, void* data, int16_t* deleted);

// For the length of a partial-key search, an index's descriptor looks only at
// the leading segments: the first `numkeys`, the last of them cut to `lklen`
// bytes when it is a string. The descriptor is put back at the end of the scope.
class PartialKey {
public:
    PartialKey(_zrindex& d, int16_t numkeys, uint16_t lklen)
        : d_(d), numkeys_(d.numkeys), keysize_(d.k[numkeys - 1].keysize), last_(numkeys - 1) {
        d.numkeys = numkeys;
        d.k[last_].keysize = lklen;
    }
    PartialKey(const PartialKey&) = delete;
    PartialKey& operator=(const PartialKey&) = delete;
    ~PartialKey() {
        d_.numkeys = numkeys_;
        d_.k[last_].keysize = keysize_;
    }

private:
    _zrindex& d_;
    int16_t numkeys_;
    uint16_t keysize_;
    int last_;
};

// The start of a partial-key search, in a lookup's frame (Lookup): the partial
// key checked against the index (`bad_count`, `bad_length`), and the cursor
// unset, since the descent overwrites its node.
int16_t partial_search_start(const IndexRef& ix, int16_t numkeys, uint16_t lklen, int16_t bad_count,
                             int16_t bad_length);

// Requires: the index file's whole-file lock (R or W) held.
// Reads the record at entry `pos` of the index's cursor node, which must carry
// the entry's key (record_in_step).
int16_t read_at(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted);
// Requires: the index file's whole-file lock (R or W) held.
// The same read, its length in *len, and no test of the key: for the callers
// that test it themselves.
int16_t read_entry(const IndexRef& ix, int16_t pos, void* data, int16_t* deleted, uint16_t* len);
// Whether the record of `len` bytes read for entry `pos` of the cursor node
// carries the entry's key: 0, or `otherwise` (ZR_INDEX_INCOMPLETE unless the
// caller knows another reason, as read_current does). An index file that a
// program left without closing may hold, in nodes written in place, entries of
// records that never reached the disk, whose places later adds took (and an
// index file that was closed while records changed their keys in place is out
// of step likewise): such an entry answers that, never another record.
int16_t record_in_step(const IndexRef& ix, int16_t pos, const void* data, uint16_t len,
                       int16_t otherwise = ZR_INDEX_INCOMPLETE);

} // namespace zr
