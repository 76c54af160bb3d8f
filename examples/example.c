/* A caller's first day with zr: create a data file with field descriptors, add
   a few records, reopen it, and print what the library reports about it. */
#include <stdio.h>
#include <string.h>

#include "zr.h"

struct person {
    char name[20];
    int16_t age;
    int32_t id;
};

static int check(int16_t status, const char* what) {
    if (status < 0) {
        fprintf(stderr, "%s failed with status %d\n", what, status);
        return 0;
    }
    return 1;
}

int main(void) {
    const char* file = "people.dat";
    _zr_field fields[3];
    _zr_field back[3];
    struct person p;
    int16_t h, k, major, minor, deleted, n, i;
    int32_t numrec, delrec, size, currec, nfields;
    static const char* names[] = {"Ada", "Grace", "Edsger"};
    static const int16_t ages[] = {36, 45, 72};

    memset(fields, 0, sizeof fields);
    fields[0].f_type = 's'; strcpy(fields[0].f_desc, "name"); fields[0].f_length = 20;
    fields[1].f_type = 'i'; strcpy(fields[1].f_desc, "age");
    fields[2].f_type = 'l'; strcpy(fields[2].f_desc, "id");

    h = ZRINIT();
    if (!check(h, "ZRINIT")) return 1;
    remove(file);
    k = ZRCRDATA(file, (int32_t)sizeof(struct person), 3, fields, h);
    if (!check(k, "ZRCRDATA")) return 1;
    for (i = 0; i < 3; ++i) {
        memset(&p, 0, sizeof p);
        strcpy(p.name, names[i]);
        p.age = ages[i];
        p.id = 1000 + i;
        if (!check(ZRADD(k, &p, 0, 'y', h), "ZRADD")) return 1;
    }
    if (!check(ZRCLOSED(k, h), "ZRCLOSED")) return 1;

    k = ZROPEND(file, h);
    if (!check(k, "ZROPEND")) return 1;
    if (!check(ZRSTATD(k, &numrec, &delrec, &size, &currec, &nfields, h), "ZRSTATD")) return 1;
    printf("%s: %ld records (%ld deleted), each %ld bytes, current record %ld, %ld fields\n", file,
           (long)numrec, (long)delrec, (long)size, (long)currec, (long)nfields);

    n = ZRFIELDS(k, back, h);
    if (!check(n, "ZRFIELDS")) return 1;
    printf("field table:\n");
    for (i = 0; i < n; ++i) printf("  %-6s type %c, %u bytes\n", back[i].f_desc, back[i].f_type, back[i].f_length);

    if (!check(ZRVERNUM(0, &major, &minor, k, 0, h), "ZRVERNUM")) return 1;
    printf("library version %d.%d", major, minor);
    if (!check(ZRVERNUM(1, &major, &minor, k, 0, h), "ZRVERNUM")) return 1;
    printf(", file version %d.%d\n", major, minor);

    printf("records in storage order:\n");
    for (i = ZRGETFD(k, &p, &deleted, h); i == 0; i = ZRGETND(k, &p, &deleted, h))
        printf("  %-8s age %2d  id %ld%s\n", p.name, p.age, (long)p.id, deleted ? "  (deleted)" : "");
    if (i != ZR_LAST_RECORD && !check(i, "ZRGETND")) return 1;

    if (!check(ZRCLOSED(k, h), "ZRCLOSED")) return 1;
    ZRFREE(h);
    ZRREMWIN(h);
    return 0;
}
