// The common course of the four update calls.
#pragma once

#include <cstdint>

#include "data/data.h"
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

// Given the old record found at `r`: compares, then writes in place (0) or
// deletes through `del` and adds anew (1).
template <typename Delete>
int16_t update_record(int16_t k, const Located& r, const void* data, int32_t datasize, int16_t* deleted,
                      void* dumdata, int16_t ind, const UpdateCall& call, Delete del, int16_t hh) {
    if (!data) return ZR_BAD_RECORD_LENGTH;
    // Without a work buffer of the caller's the old record is read into one of ours.
    struct Scratch {
        void* p = nullptr;
        ~Scratch() { os::os_free(p); }
    } scratch;
    if (!dumdata && __zr[hh][k].numindex > 0) {
        if (!(scratch.p = os::os_alloc(r.len))) return ZR_NOMEM_WORK;
        dumdata = scratch.p;
    }
    int16_t mark = r.deleted;
    int16_t s = _ZREX19(k, r.loc, &mark, r.len, &datasize, data, dumdata, hh);
    if (deleted) *deleted = mark;
    if (s == ZR_KEY_CHANGED && ind > 0) {
        // A move whose add could only write past the largest file position is
        // refused before the old record is deleted (a deleted one is refused
        // by the delete, as ever).
        if (!mark && (s = move_room(k, data, datasize, hh)) != 0) return s;
        s = del();
        if (s == call.already_status) return call.deleted_status;
        if (s) return s;
        s = ZRADD(k, data, datasize, ind == 1 ? 'n' : 'y', hh);
        return s ? s : int16_t{ZR_MOVED};
    }
    if (s) return s;
    if (mark) return call.deleted_status; // a deleted record is never rewritten in place
    if ((s = _ZRWRTDA(k, data, datasize, r.loc, hh)) != 0) return s;
    if (call.rec > 0) {
        __zr[hh][k].currec = call.rec;
        __zr[hh][k].datapos = r.loc;
    }
    return ZR_OK;
}

} // namespace zr
