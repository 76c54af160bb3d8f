// Refuses a data file of variable-length records where fixed ones are needed.
#include "client/client.h"

int16_t _ZRCHKVL(int16_t k, int16_t _hh) { return __zr[_hh][k]._dat.size == -1 ? ZR_NEED_FIXED : ZR_OK; }
