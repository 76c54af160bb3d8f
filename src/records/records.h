// Record operations: add, delete and undelete, update, with the indexes kept in step.
#pragma once

#include <cstdint>
#include <optional>

#include "client/client.h"
#include "index/index.h"
#include "lock/lock.h"

namespace zr {

// Requires: the header lock (W) held.
// Marks the record at `loc` deleted ('d') or live (' ') and counts it, under
// the locks the caller holds: the mark byte, `delrec`, the header (at once in
// multi-user or auto-update mode, else pending), the reuse offer. With `rec`
// above 0 the data cursor moves to that record once the mark is written.
int16_t set_mark(int16_t k, int32_t loc, bool del, int32_t rec, int16_t seek_status, int16_t hh);

// The delete and undelete calls differ in how they name the record; each of
// these finds it, checks its state (`state`: the call's status for a record
// already in the target state), takes the call's locks and marks it.
int16_t mark_by_number(int16_t k, int32_t rec, bool del, int16_t state, int16_t seek_status, int16_t hh);
int16_t mark_current(int16_t k, bool del, int16_t state, int16_t seek_status, int16_t hh);
// At an index cursor, the call opened as every cursor call is (CursorCall).
int16_t mark_at_cursor(int16_t k, int16_t l, int16_t nl, bool del, int16_t state, int16_t seek_status, int16_t hh);

class IndexFileLocks;

// Requires: the whole-file locks of every open index file (W, `held`) held.
// Whether every open index file of the data file can take the entry of a
// record keyed `keyed` at `loc` without a node ending past the largest file
// position: 0, or -1010 before anything is written. `held` are the caller's
// locks of those files.
int16_t index_room(int16_t k, const void* keyed, int32_t loc, IndexFileLocks& held, int16_t hh);
// Requires: the header lock (W) and the whole-file locks of every open index file (W, `held`) held.
// The same for the add that a moving update makes after its delete, and the
// data file's room for the record appended: 0, -1022 or -1010.
int16_t move_room(int16_t k, const void* data, int32_t datasize, IndexFileLocks& held, int16_t hh);
// Whether the key of index `d` differs between two records as keys see them
// (KeySource): byte by byte, an s segment up to its zero byte.
bool key_differs(const _zrindex& d, const uint8_t* now, const uint8_t* was);
// Requires: the header lock (W) and the whole-file locks of every open index file (W, `held`) held.
// The duplicate test of a move that refuses duplicates, `old` the record at
// `loc` as it is: -222 when, in an open index whose key the move changes, a
// record other than the one at `loc` (live or deleted) has the new key; else 0
// or a status. Nothing is written and no cursor moves.
int16_t refuse_move_duplicate(int16_t k, const void* data, const void* old, int32_t datasize, int32_t loc,
                              IndexFileLocks& held, int16_t hh);

// Every open index file of data file k, each whole, in increasing number (an
// add holds them from its tests to its insertions, a moving update from its
// delete to the end of its add, a purge until each file's table is written).
// The locks are taken in multi-user mode only.
//
// While they are held no other program changes these files, and this
// program's own writes keep its copies in step with them as in single-user
// mode. So in multi-user mode the descriptor table of a file, the root of each
// of its indexes and the file's end are read from the file the first time a
// holder asks for them, and taken as known after (read_table, read_root,
// read_end; each 0 or the status of the read). Outside multi-user mode they
// read nothing.
class IndexFileLocks {
public:
    IndexFileLocks(int16_t k, int16_t hh);
    // The first refusal, or 0.
    int16_t status() const { return status_ < 0 ? status_ : int16_t{0}; }
    // Unlocks now: 0, or the first unlock the system refused.
    int16_t release();
    // Unlocks index file l alone now: 0, or the refusal.
    int16_t release(int16_t l) { return files_[l] ? files_[l]->release() : int16_t{0}; }

    int16_t read_table(int16_t l);
    int16_t read_root(int16_t l, int16_t nl); // the table first
    int16_t read_end(int16_t l);

private:
    bool held(int16_t l) const { return files_[l] && !files_[l]->failed() && !released_; }

    std::optional<RangeLock> files_[kIndexSlots];
    int16_t k_, hh_;
    int16_t status_ = 0;
    bool released_ = false;
    bool table_[kIndexSlots] = {}, end_[kIndexSlots] = {};
    bool root_[kIndexSlots][kIndexesPerFile] = {};
};

// How a delete or undelete call found its record.
struct Located {
    int32_t loc = 0;
    int16_t deleted = 0;
    uint16_t len = 0;
};

} // namespace zr

// Requires: the header lock (W) held.
// How an update of the record at `loc` (read into dumdata) can go: 0 in place, -16 when its length
// would change, -20 when a key of an open index differs; or a status.
int16_t _ZREX19(int16_t k, int32_t loc, int16_t* deleted, uint16_t len, int32_t* datasize, const void* data,
                void* dumdata, int16_t _hh);
