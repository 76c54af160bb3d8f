/* A C program of a user's own, built with nothing but the default
   `pkg-config --cflags --libs zr`: it adds two contacts and reads them back. */
#include <stdio.h>
#include <string.h>

#include <zr.h>

struct contact {
    char name[16];
    int32_t phone;
};

int main(void) {
    int16_t h = ZRINIT();
    if (h < 0) return 1;
    remove("contacts.dat");
    /* The new file is left open: k is its slot. */
    int16_t k = ZRCRDATA("contacts.dat", (int32_t)sizeof(struct contact), 0, NULL, h);
    if (k < 0) return 2;
    struct contact c[2] = {{"Ada", 1815}, {"Grace", 1906}};
    for (int i = 0; i < 2; i++)
        if (ZRADD(k, &c[i], (int32_t)sizeof c[i], 'n', h) < 0) return 4;
    for (int32_t r = 1; r <= 2; r++) {
        struct contact got;
        int16_t deleted = 0;
        if (ZRGETD(k, r, &got, &deleted, h) < 0) return 5;
        printf("%d: %s %d\n", (int)r, got.name, (int)got.phone);
    }
    if (ZRCLOSED(k, h) < 0) return 6;
    ZRFREE(h);
    ZRREMWIN(h);
    return 0;
}
