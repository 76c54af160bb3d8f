// Normalises a cursor flag to "y" or "n".
#include "index/index.h"

int16_t _ZRINDRT(char* ret) {
    if (*ret == 'Y') *ret = 'y';
    else if (*ret == 'N') *ret = 'n';
    else if (*ret != 'y' && *ret != 'n') return ZR_BAD_CURSOR_FLAG;
    return 0;
}
