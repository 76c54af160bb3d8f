/* A caller's day with zr: a data file with field descriptors, an index file with
   a composite key and a second index, adds (one refused as a duplicate), a
   lookup by full key and by a prefix, walks forwards and backwards in key
   order, a delete and an undelete, an update in place and one that moves the
   record. */
#include <stdio.h>
#include <string.h>

#include "zr.h"

/* Runs one client handle through the life of a data file and its index file, printing what each
   call brings back. The handle h goes to every library call, k names the open data file and l the
   index file opened on it. Records travel as raw struct bytes, so the field table and the key
   offsets in main must agree with this layout. Lookups and walks set the current record that the
   later updates work on, so their order matters. */
struct person {
    char last[12];  /* key: the last name and the year of birth, together */
    int32_t born;
    int32_t id;     /* key of its own */
    char city[12];
};

static const char* file = "people.dat";
static const char* index_file = "people.idx";

/* Only negative statuses count as failures; a positive one, such as the 1 for a moved record,
   passes. */
static int ok(int16_t status, const char* what) {
    if (status < 0) {
        fprintf(stderr, "%s failed with status %d\n", what, status);
        return 0;
    }
    return 1;
}

static void show(const char* how, const struct person* p, int16_t deleted) {
    printf("  %-22s %-8s born %d, id %3d, %s%s\n", how, p->last, (int)p->born, (int)p->id, p->city,
           deleted ? "  (deleted)" : "");
}

/* Zeroing first and copying at most 11 characters keeps both texts terminated and their unused
   bytes zero, as the lookup keys in main have them. */
static struct person person(const char* last, int32_t born, int32_t id, const char* city) {
    struct person p;
    memset(&p, 0, sizeof p);
    strncpy(p.last, last, sizeof p.last - 1);
    p.born = born;
    p.id = id;
    strncpy(p.city, city, sizeof p.city - 1);
    return p;
}

int main(void) {
    _zr_field fields[4];
    _zrcrind idx[2];
    struct person p, buf;
    char key[16];
    char dum[sizeof(struct person)];
    int16_t h, k, l, s, deleted, i;
    int32_t numrec, delrec, size, currec, nfields, rec, id;
    static const struct {
        const char* last;
        int32_t born, id;
        const char* city;
    } people[] = {{"Lovelace", 1815, 1, "London"}, {"Hopper", 1906, 2, "New York"}, {"Dijkstra", 1930, 3, "Rotterdam"},
                  {"Hopper", 1870, 4, "Boston"},  {"Turing", 1912, 5, "London"},   {"Knuth", 1938, 6, "Milwaukee"}};

    memset(fields, 0, sizeof fields);
    fields[0].f_type = 's'; strcpy(fields[0].f_desc, "last"); fields[0].f_length = 12;
    fields[1].f_type = 'l'; strcpy(fields[1].f_desc, "born");
    fields[2].f_type = 'l'; strcpy(fields[2].f_desc, "id");
    fields[3].f_type = 's'; strcpy(fields[3].f_desc, "city"); fields[3].f_length = 12;

    /* Index 0: last name, then year of birth. Index 1: the id. */
    memset(idx, 0, sizeof idx);
    idx[0].key.numkey = 2;
    idx[0].key.keytype[0] = 's'; idx[0].key.keysize[0] = 12; idx[0].key.offset[0] = 0;
    /* born follows the 12 bytes of last, so it sits at offset 12; after its 4 bytes, id sits at
       16. */
    idx[0].key.keytype[1] = 'l'; idx[0].key.offset[1] = 12;
    idx[0].ret = 'y';
    idx[1].key.numkey = 1;
    idx[1].key.keytype[0] = 'l'; idx[1].key.offset[0] = 16;
    idx[1].ret = 'y';

    h = ZRINIT();
    if (!ok(h, "ZRINIT")) return 1;
    /* Leftovers of an earlier run go first; a missing file is fine, so the results are ignored. */
    remove(file);
    remove(index_file);
    k = ZRCRDATA(file, (int32_t)sizeof(struct person), 4, fields, h);
    if (!ok(k, "ZRCRDATA")) return 1;
    l = ZRCRIND(k, index_file, 2, idx, h);
    if (!ok(l, "ZRCRIND")) return 1;

    printf("adding %d people:\n", (int)(sizeof people / sizeof people[0]));
    for (i = 0; i < (int16_t)(sizeof people / sizeof people[0]); ++i) {
        p = person(people[i].last, people[i].born, people[i].id, people[i].city);
        if (!ok(ZRADD(k, &p, 0, 'n', h), "ZRADD")) return 1;
    }
    /* The id 7 is new, so only the pair of name and year in index 0 clashes. */
    p = person("Turing", 1912, 7, "Wilmslow");
    s = ZRADD(k, &p, 0, 'n', h);
    printf("  adding Turing (1912) again: %s (status %d)\n", s == ZR_DUPLICATE_KEY ? "refused as a duplicate" : "?",
           s);

    /* Close and reopen both files: everything is on disk. */
    if (!ok(ZRCLOSED(k, h), "ZRCLOSED")) return 1;
    /* Closing ended the old handles, so both k and l are taken afresh. */
    k = ZROPEND(file, h);
    if (!ok(k, "ZROPEND")) return 1;
    {
        char flags[2] = {'y', 'y'};
        l = ZROPENI(k, index_file, flags, h);
        if (!ok(l, "ZROPENI")) return 1;
    }
    ZRSTATD(k, &numrec, &delrec, &size, &currec, &nfields, h);
    printf("%s: %d records of %d bytes, %d fields\n", file, (int)numrec, (int)size, (int)nfields);

    printf("lookups:\n");
    memset(key, 0, sizeof key);
    strcpy(key, "Hopper");
    id = 1906;
    /* A composite key is its segments packed together: 12 bytes of name, then 4 of year, 16 in
       all. */
    memcpy(key + 12, &id, 4);
    if (!ok(ZRGETI(k, l, 0, key, &buf, &deleted, h), "ZRGETI")) return 1;
    show("by last name and year:", &buf, deleted);
    memset(key, 0, sizeof key);
    strcpy(key, "Kn");
    /* The 1 and 2 ask for one key segment, matched on its first 2 bytes, which finds Knuth. */
    if (!ok(ZRGETIP(k, l, 0, key, 1, 2, &buf, &deleted, h), "ZRGETIP")) return 1;
    show("by the prefix \"Kn\":", &buf, deleted);

    printf("in order of last name and year:\n");
    /* Any nonzero status ends the walk; running off the end is the normal one, so the check below
       lets it through. */
    for (s = ZRGETFI(k, l, 0, &buf, &deleted, h); s == 0; s = ZRGETNI(k, l, 0, &buf, &deleted, h))
        show("", &buf, deleted);
    if (s != ZR_END_OF_INDEX && !ok(s, "ZRGETNI")) return 1;
    printf("backwards, by id:\n");
    for (s = ZRGETLI(k, l, 1, &buf, &deleted, h); s == 0; s = ZRGETPI(k, l, 1, &buf, &deleted, h))
        show("", &buf, deleted);
    if (s != ZR_BEGIN_OF_INDEX && !ok(s, "ZRGETPI")) return 1;

    printf("a delete and an undelete:\n");
    id = 3;
    if (!ok(ZRDELI(k, l, 1, &id, h), "ZRDELI")) return 1;
    /* A deleted record can still be found by its key; only the flag tells it apart. */
    if (!ok(ZRGETI(k, l, 1, &id, &buf, &deleted, h), "ZRGETI")) return 1;
    show("id 3 after the delete:", &buf, deleted);
    if (!ok(ZRUNDELI(k, l, 1, &id, h), "ZRUNDELI")) return 1;
    if (!ok(ZRGETI(k, l, 1, &id, &buf, &deleted, h), "ZRGETI")) return 1;
    show("after the undelete:", &buf, deleted);

    printf("updates:\n");
    id = 5;
    /* This lookup makes Turing the current record, which ZRUPCI then rewrites. */
    if (!ok(ZRGETI(k, l, 1, &id, &buf, &deleted, h), "ZRGETI")) return 1;
    strcpy(buf.city, "Wilmslow");
    s = ZRUPCI(k, l, 1, &buf, 0, &deleted, dum, 0, h);
    if (!ok(s, "ZRUPCI")) return 1;
    printf("  Turing's city changed: %s\n", s == 0 ? "in place" : "moved");
    buf.born = 1913;
    /* The year belongs to index 0, so the change touches a key even though the update goes through
       index 1. The refusal is expected, so the status is printed and not checked. */
    s = ZRUPCI(k, l, 1, &buf, 0, &deleted, dum, 0, h);
    printf("  changing the year without leave to move: status %d (a key would change)\n", s);
    /* The 2 gives the leave to move that 0 withheld; status 1 then means the record has a new
       number. */
    s = ZRUPCI(k, l, 1, &buf, 0, &deleted, dum, 2, h);
    if (!ok(s, "ZRUPCI")) return 1;
    ZRRECD(k, &rec, &deleted, NULL, h);
    printf("  with leave: %s, now record %d\n", s == 1 ? "moved" : "in place", (int)rec);
    ZRSTATD(k, &numrec, &delrec, &size, &currec, &nfields, h);
    /* Six people were added and the move took a seventh place, so this counts 7 records, 1 of them
       deleted. */
    printf("%d records, %d of them deleted (the old place of the moved one)\n", (int)numrec, (int)delrec);

    /* Closing the data file closes its index file too, and comes before the handle h is given up. */
    if (!ok(ZRCLOSED(k, h), "ZRCLOSED")) return 1;
    ZRFREE(h);
    ZRREMWIN(h);
    return 0;
}
