// Describes an open data file: its counters, current record and number of field descriptors.
#include "data/data.h"

extern "C" ZR_API int16_t ZRSTATD(int16_t k, int32_t* numrec, int32_t* delrec, int32_t* size, int32_t* currec,
                                  int32_t* fields, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = counters_read(k, DataNeeds::open, _hh);
    if (s) return s;
    const _fileman& f = __zr[_hh][k];
    if (numrec) *numrec = f._dat.numrec;
    if (delrec) *delrec = f._dat.delrec;
    if (size) *size = f._dat.size;
    if (currec) *currec = f.currec;
    if (fields) *fields = f._dat.fields / kFieldLen;
    return ZR_OK;
}
