// Makes the record at the index cursor the data file's current record.
#include "data/data.h"
#include "navigation/navigation.h"

extern "C" ZR_API int16_t ZRSETD2I(int16_t k, int16_t l, int16_t nl, int32_t* rec, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    CursorCall bracket(k, l, nl, _hh, LockKind::read, true);
    if (bracket.status()) return bracket.status();
    const int32_t dptr = bracket.location();
    _fileman& f = bracket.index().file;
    int16_t s;
    int32_t n;
    if (fixed_length(f._dat)) {
        // A damaged entry may point anywhere: only the start of a record names one.
        const int64_t off = int64_t{dptr} - first_record_pos(f._dat), per = int64_t{f._dat.size} + kPrefixLen;
        if (off < 0 || off % per != 0 || off / per >= f._dat.numrec) return ZR_BAD_RECORD_NUMBER;
        n = record_number_at(f._dat, dptr);
    } else {
        // Counted from the first record, prefix by prefix.
        n = 1;
        int64_t loc = first_record_pos(f._dat);
        while (loc != dptr) {
            if (loc > dptr || n >= f._dat.numrec) return ZR_BAD_RECORD_NUMBER; // the entry points between records
            uint16_t len;
            int16_t mark;
            if ((s = _ZREX15(k, static_cast<int32_t>(loc), &len, &mark, _hh)) != 0) return s;
            loc += int64_t{len} + kPrefixLen;
            ++n;
        }
    }
    if (rec) *rec = n;
    f.currec = n;
    f.datapos = dptr;
    return bracket.finish(ZR_OK);
}
