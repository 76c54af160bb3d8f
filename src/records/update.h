// The common course of the four update calls.
#pragma once

#include <cstdint>

#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"
#include "records/records.h"

namespace zr {

// What differs between the update calls: how the record is deleted when it
// has to move, the status for a record that is deleted, and where the cursor goes.
struct UpdateCall {
    int16_t deleted_status;   // the old record is marked deleted
    int16_t already_status;   // what the delete call says for a deleted record
    int32_t rec;              // >0: the data cursor moves to this record after an in-place write
};

// Finds the old record through `locate`, compares, then writes in place (0) or
// deletes through `del` and adds anew (1).
template <typename Locate, typename Delete>
int16_t update_record(int16_t k, Locate locate, const void* data, int32_t datasize, int16_t* deleted,
                      void* dumdata, int16_t ind, const UpdateCall& call, Delete del, int16_t hh) {
    int16_t s = _ZRCHKST(k, hh);
    if (s) return s;
    _fileman& f = __zr[hh][k];
    // Multi-user mode: the whole update runs under the lock of the header
    // counters. No other program can then delete the record and take its place
    // with an add, purge the file or change an index (each needs the header
    // too) between the comparison and the write or the delete, so the record
    // written or deleted is the one compared, and of the length read.
    RangeLock header(f.fdata, k, kDataFileLockNo, kHeaderPos, kHeaderLen, hh);
    if (header.failed()) return header.status();
    Located r;
    if ((s = locate(r)) != 0) return s;
    if (!data) return ZR_BAD_RECORD_LENGTH;
    // Without a work buffer of the caller's the old record is read into one of ours.
    os::Buffer scratch;
    if (!dumdata && f.numindex > 0) {
        if (!scratch.allocate(r.len)) return ZR_NOMEM_WORK;
        dumdata = scratch.data();
    }
    int16_t mark = r.deleted;
    s = _ZREX19(k, r.loc, &mark, r.len, &datasize, data, dumdata, hh);
    if (deleted) *deleted = mark;
    if (s == ZR_KEY_CHANGED && ind > 0) {
        // A move is one change to the other programs: every open index file
        // stays locked from before the delete to the end of the add, so that
        // nothing the add needs is refused once the old record is deleted.
        IndexFileLocks files(k, hh);
        if ((s = files.status()) != 0) return s;
        // A move whose add could only write past the largest file position is
        // refused before the old record is deleted (a deleted one is refused
        // by the delete, as ever).
        if (!mark && (s = move_room(k, data, datasize, files, hh)) != 0) return s;
        // With duplicates refused the test is made here, where the record's
        // own keys can be told from another record's: a refused move leaves
        // the record live and every index as it was. The add that follows
        // then accepts the keys the moved record keeps.
        if (!mark && ind == 1 && (s = refuse_move_duplicate(k, data, dumdata, datasize, r.loc, files, hh)) != 0) return s;
        s = del();
        if (s == call.already_status) return call.deleted_status;
        if (s) return s;
        s = ZRADD(k, data, datasize, 'y', hh);
        const int16_t files_unlocked = files.release();
        const int16_t unlocked = first_failure(files_unlocked, header.release());
        return s ? s : first_failure(ZR_MOVED, unlocked);
    }
    if (s) return s;
    if (mark) return call.deleted_status; // a deleted record is never rewritten in place
    {
        // The record's pieces go out under one lock: none is refused once
        // another has been written.
        RangeLock record(f.fdata, k, kDataFileLockNo, r.loc, kPrefixLen + datasize, hh);
        if (record.failed()) return record.status();
        if ((s = _ZRWRTDA(k, data, datasize, r.loc, hh)) != 0) return s;
        if ((s = record.release()) < 0) return s;
    }
    if (call.rec > 0) {
        f.currec = call.rec;
        f.datapos = r.loc;
    }
    return first_failure(ZR_OK, header.release());
}

} // namespace zr
