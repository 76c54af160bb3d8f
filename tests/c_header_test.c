/* The public header compiles as C99 and the library can be called from C. */
#include <stdio.h>
#include "zr.h"

int main(void) {
    int16_t h, major = -1, minor = -1;
    _zr_field fd;
    _zrkeys keys;
    _zrcrind crind;
    _zrdb3fd db3;
    char text[16];
    (void)fd;
    (void)keys;
    (void)crind;
    (void)db3;
    /* A C caller and the library share these records as raw bytes, so padding added by the C
       compiler would break every call that passes one. */
    if (sizeof(_zr_field) != 36 || sizeof(_zrkeys) != 102 || sizeof(_zrcrind) != 105 || sizeof(_zrdb3fd) != 19) {
        fprintf(stderr, "record sizes differ\n");
        return 1;
    }
    if (ZR_DUPLICATE_KEY != -222 || ZR_NO_FREE_CLIENT != -4000 || ZR_OPEN_LOCKED != -2919) return 1;
    h = ZRINIT();
    if (h < 0) return 1;
    if (ZRVERNUM(0, &major, &minor, 0, 0, h) != ZR_OK || major != 2 || minor != 0) return 1;
    /* Outer blanks go and the two inner ones stay, giving "a  b" with its terminator at index 4. */
    ZRSTRCVT(text, "  a  b ", 8 + 16);
    if (text[0] != 'a' || text[3] != 'b' || text[4] != '\0') return 1;
    ZRFREE(h);
    /* ZRFREE alone keeps the handle taken; this call gives it back. */
    ZRREMWIN(h);
    return 0;
}
