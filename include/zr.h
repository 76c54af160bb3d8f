/*
 * zr.h - the call interface of the zr record manager.
 *
 * Records live in data files and are found again through B-tree index files.
 * Nearly every call takes the client handle returned by ZRINIT as its last
 * argument and returns a signed 16-bit status: 0 for success, a negative value
 * for a failure (the ZR_ constants below), and for a few calls a non-negative
 * result. Plain C99 and C++ alike. Each call is described above its declaration.
 *
 * The life of a client
 *
 *   h = ZRINIT();                      a client handle, 0 to 9
 *   ZRAUTOUP, ZRDELOW, ZRSPDOUB,       settings, at any time; the defaults: auto-update
 *   ZRMUSER                            off, delete-reuse off, precision 3, single-user
 *   k = ZRCRDATA(...) / ZROPEND(...)   a data file, open in data-file slot k
 *   l = ZRCRIND(...) / ZRCRINDD(...)   index files over it, each in index-file slot l of k
 *       / ZROPENI(...)
 *   ZRADD, ZRGETI, ZRGETNI, ZRUPCI...  work on the records
 *   ZRCLOSED(k, h);                    writes what is pending, closes k and its index files
 *   ZRFREE(h); ZRREMWIN(h);            releases the client's buffers, gives the handle back
 *
 * Neither ZRFREE nor ZRREMWIN closes a file: close every data file first.
 */
#ifndef ZR_H
#define ZR_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the CMake package and zr.pc take theirs from here. */
#define ZR_VERSION_MAJOR 2
#define ZR_VERSION_MINOR 0
#define ZR_VERSION_PATCH 0
#define ZR_VERSION_STRING "2.0.0"

#if defined(_WIN32)
#define ZR_API
#elif defined(ZR_BUILDING_LIBRARY)
#define ZR_API __attribute__((visibility("default")))
#else
#define ZR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Files, words and limits ---- */

/* The files

   A data file holds the records of one kind, all of one fixed length or each of
   its own, in the order they were first written, behind a 4-byte stamp ("QND",
   version 2.0), 20 bytes of header counters and an optional table of field
   descriptors (_zr_field). Each record has a 3-byte prefix: its mark (' ' live,
   'd' deleted) and its length. An index file ("QNI") belongs to one data file
   and holds 1 to 8 B-tree indexes over its records. All integers in the files are
   little-endian; the files are the library's only lasting state.

   In single-user mode without auto-update, the header counters changed by adds,
   deletes and undeletes are kept in memory and written by ZRCLOSED. So are the
   records and nodes appended at the end of a file, gathered in a buffer of 64 KiB
   per file and written when it fills, when a call touches them otherwise, when
   auto-update or multi-user mode is switched on, and by ZRCLOSED; marks and every
   other change reach the file at once. A program that ends without closing
   loses the adds not yet written, at most one buffer's worth per file, and leaves
   the records that reached the disk behind old counters that say fewer, and
   index files whose trees name nodes it never wrote. Nothing is written over
   those records nor cut from them: the next ZROPEND, in either mode, compares
   the file's length with the end of the records its counters count and refuses
   the file with ZR_UNCOUNTED_RECORDS, changing nothing; zrtool repair counts the
   records in and builds the index files again from them (ZRRBDBH counts the
   records in alone, and the index files are then still out of step: they lack
   records, a call that meets a node never written answers ZR_INDEX_INCOMPLETE,
   and nodes written in place may hold entries of records that never reached the
   disk, which the next adds then take the places of). Even a data file that
   opens (every record the program added lost, nothing behind the counters) may
   have index files so left. No call answers or changes another record for such
   an entry: every lookup, walk step and call by key tests that the record it
   reaches carries the entry's key, and answers ZR_INDEX_INCOMPLETE when it does
   not (in multi-user mode a walk's step inside a leaf it copied earlier answers
   ZR_RECORD_COUNT_CHANGED there, as for an entry another program changed).
   After a program ended without closing, zrtool check names what is wrong and
   zrtool repair mends it. Behind the counted
   records the open accepts only one record cut short (a write the end of its
   program broke off), and cuts that off; a whole record there may be one whose
   add answered 0, and is refused like more. A failure to write what was gathered (a full disk, say) is
   the status of the call whose transfer met it, a later add or ZRCLOSED, and
   every later write to that file fails the same way until the system takes the
   bytes; ZRCLOSED then keeps the file open, and its counters unwritten, for a
   later close. With auto-update (ZRAUTOUP) and in multi-user mode (ZRMUSER) the
   counters are written at each change and nothing is gathered; with auto-update
   every write is also flushed to disk.

   In single-user mode the files are read and written through a shared memory map
   of each file (its pages are the system's page cache), which is why single-user
   mode is also a promise that no other program changes or cuts the files while
   they are open: a file another program cuts short under the map, or a disk that
   cannot read a mapped page, ends the program with SIGBUS instead of a status.
   Built with -DZR_MAP=OFF, the library makes every transfer a positioned read or
   write, gathers nothing and reports every I/O error as a status. Multi-user mode
   writes through positioned transfers under its locks, and reads under its locks
   through the map only where every program that opens the file shares the
   system's cached pages of it (ext4, xfs, btrfs, tmpfs); after each lock the file's
   length is asked again, so that a file another program cut is never read past its
   end. On every other file system (FUSE, network and distributed ones) reads are
   positioned transfers too. The environment variable ZR_SHARED_MAP, "yes" or "no",
   decides instead of the file system's type.

   An index is kept in step with the records only while its index file is open:
   a record added, moved or purged while an index file is closed is missing from
   it or wrong in it (build the index file again with ZRCRINDD). */

/* Words used throughout

     _hh     the client handle, 0 to 9, from ZRINIT: the last argument of nearly
             every call. A handle has its own data files, cursors, settings and lock
             table, and belongs to one thread at a time: calls on one handle are made
             one at a time, while different handles may be used by different threads
             at once (ZRINIT and ZRREMWIN from any thread). Two handles share nothing
             but files, and in multi-user mode lock each other out of them as two
             programs do.
     k       a data-file slot of the client, 0 to 4: ZRCRDATA, ZROPEND, ZRRBDBH and
             ZRIMPDB3 return it.
     l       an index-file slot of data file k, 0 to 4: ZRCRIND, ZRCRINDD and ZROPENI
             return it. The slots belong to k: the same l under another k is another file.
     nl      an index of index file l: 0 to the file's count of indexes less one (at
             most 7), in the order of the descriptions given to ZRCRIND.
     record number
             1 to the number of records, in storage order. A deleted record keeps
             its number and its place until ZRPURGE renumbers the records; a record
             that takes a deleted record's place (delete-reuse) takes its number.
     current record
             the data file's cursor: set by the record-order reads and by the calls
             that say so (ZRADD, ZRDELD, ZRUNDELD, ZRUPD, ZRSETD2I, ZRLOCKDR, ...);
             none right after ZRCRDATA, record 1 after ZROPEND.
     index cursor
             the key on which the last positioning call of an index left it, kept by
             an index opened with cursor flag 'y' (see "Reading through an index").
     key image
             a full key, as ZRGETI, ZRDELI, ZRUNDELI and ZRUPI take it: the index's
             key segments one after another in segment order, each exactly keysize
             bytes as they stand in the record at the segment's offset (a string
             segment whole, bytes after its zero byte included; numbers little-endian).
             Its length is the sum of the segment sizes. Equal keys are ordered by
             descending position of their records in the data file, so a lookup finds
             the record written last among them in a file that only grows. Partial
             keys: see ZRGETIP.
     record buffers
             a data argument that receives records must hold the longest record of
             the data file: the record size, or up to 65000 bytes for variable-length
             records. Nothing is written past the record's length; no terminator is added.
     out-values
             a NULL pointer for an out-value (deleted, rec, numrec, ...) is allowed:
             that value is not stored. A NULL record buffer, key or path is refused
             with a status.
     yes/no flags
             the characters 'y' and 'n'. 'Y' and 'N' are accepted as well by
             ZRAUTOUP, ZRDELOW, ZRMUSER, the duprec of ZRADD and the cursor flags of
             ZRCRIND and ZROPENI (which ZROPENI turns to lower case in the caller's
             array); what other values do is told at each call. */

/* Limits

     client handles              10 (0 to 9)
     data files per client       5 open at once (k 0 to 4)
     index files per data file   5 open at once (l 0 to 4)
     indexes per index file      1 to 8 (nl 0 to 7)
     key segments per index      1 to 20; a string segment 1 to 250 bytes; a segment
                                 offset 0 to 65500; a key image at most 5004 bytes
                                 with its record location
     file length                 2,147,483,647 bytes, data file and index file alike
     record length               1 to 65000 bytes (a fixed size up to 65499 is accepted
                                 at creation, but no record over 65000 bytes can be
                                 written); records go to and from the file in pieces
                                 of at most 32500 bytes, so a longer one in two
     field table                 0 to 1805 descriptors
     index order                 0 (the default, nodes of about 4 KB) or 2 to 32000;
                                 a node is at most 65500 bytes; a tree at most 49
                                 levels of branches above its leaves
     locks                       5 recorded per file and client; 200 attempts per lock
     dBase III export            128 columns, a record of 65535 bytes */

/* ---- Caller-visible records, byte-packed ---- */

#pragma pack(push, 1)

/* One field descriptor of a data file's field table (36 bytes). The table only
   describes the records, for the caller and for ZREXPDB3: the library never
   consults it when it reads or writes a record. ZRCRDATA writes it; ZRFIELDS
   reads it back.
     f_type    the field's type letter, as for key segments (see _zrkeys):
               s c i h H U l L f d, or any other for a field of the caller's own kind
     f_desc    33 bytes of name or description, stored as given, whatever they hold
               (ZREXPDB3 makes a column name of its first 10 characters)
     f_length  the field's length in bytes. ZRCRDATA fills it in, in the caller's
               array, for the letters that fix it: c 1; i h H U 2; l L f 4; d 8.
               For s and any other letter the caller's value is kept. */
typedef struct _zr_field {
    char f_type;      /* type letter: s c i h H U l L f d */
    char f_desc[33];  /* name or description, stored as given */
    uint16_t f_length;
} _zr_field;

/* The segments of one index key, as the caller gives them to ZRCRIND inside a
   _zrcrind and as ZRSTATI reports them. A key is built from up to 20 segments,
   each a field of the record at a fixed offset; segment j is told by element j of
   the three arrays, for j = 0 to numkey - 1 (later elements are not read).
     keytype[j]  the segment's type letter, which fixes its size and its order:
                   s     string of keysize[j] bytes, compared byte by byte as signed
                         chars, ending at a zero byte common to both keys
                   c     one character, compared unsigned (1 byte)
                   i, h  16-bit signed integer       U, H  16-bit unsigned integer
                   l     32-bit signed integer       L     32-bit unsigned integer
                   f     32-bit float                d     64-bit double
                 Two f or d values are equal when they differ by less than 10 to the
                 power -p (d: 0.9999999999 times that), p the client's precision
                 (ZRSPDOUB, 3 by default). Any other letter: ZR_BAD_KEY_TYPE.
     keysize[j]  the segment's bytes: 1 to 250 for s (else ZR_BAD_STRING_SIZE). For the
                 other letters ZRCRIND stores the size the letter fixes (1, 2, 4 or 8)
                 into the caller's array, whatever it held.
     offset[j]   the field's byte offset within the record, 0 to 65500; with fixed-length
                 records the segment must end inside the record (else
                 ZR_BAD_SEGMENT_OFFSET). In a shorter variable-length record the bytes
                 of a segment past the record's end count as zeros.
     numkey      the number of segments, 1 to 20 (else ZR_BAD_SEGMENT_COUNT)
   Keys compare segment by segment in this order. */
typedef struct _zrkeys {
    char keytype[20];
    uint16_t keysize[20];
    uint16_t offset[20];
    int16_t numkey;
} _zrkeys;

/* The caller's description of one index to create. ZRCRIND and ZRCRINDD take an
   array of them, one per index: element nl becomes index nl of the new file.
     order  0: the default, nodes of about 4 KB: a node holds the largest even number
            of entries not above 4093 / (S + 4 * numkey + 4), at least 4, S being the
            sum of the segment sizes. 2 to 32000: a node holds 2 * order entries
            (else ZR_BAD_ORDER). The node size, entries * (S + 4 * numkey + 4) + 3,
            must not pass 65500 (ZR_NODE_TOO_LARGE). ZRCRIND stores the number of
            entries per node back here, in the caller's record: twice the order given,
            or the default computed. Set order again before passing the same array a
            second time, or it is doubled again.
     key    the key segments (_zrkeys); ZRCRIND stores the fixed segment sizes into it.
     ret    cursor flag: 'y' or 'Y' gives the index a cursor while this open lasts,
            'n' or 'N' none; anything else ZR_BAD_CURSOR_FLAG. ZRCRIND does not change
            it, and it is not kept in the file: ZROPENI asks for it again. */
typedef struct _zrcrind {
    uint16_t order;
    _zrkeys key;
    char ret; /* "y": keep a cursor for this index */
} _zrcrind;

/* One column of a dBase III export mapping (ZREXPDB3): which value of the record
   goes into the column, and how it is written.
     db3name   the column name: its first 10 bytes, up to a zero byte, are written,
               the letters a to z in upper case
     db3type   the dBase column type: 'C' text, 'N' number, 'L' logical, 'D' date
               (lower case accepted; else ZR_DB3_BAD_COLUMN_TYPE)
     db3len    the column's width in characters, 0 to 255; ZREXPDB3 stores 1 for 'L'
               and 8 for 'D' into the caller's entry
     db3dec    decimal places, for an 'N' column that takes an f or d value
     zroffset  the value's offset inside the record (its low 16 bits are used)
     zrtype    the value's type in the record: c s i h H U l L f d, as for key segments
               (else ZR_DB3_BAD_FIELD_TYPE); an s value is read for the column's
               width, up to a zero byte
   Every value must lie inside the record (ZR_DB3_BAD_FIELD_TYPE otherwise). */
typedef struct _zrdb3fd {
    char db3name[11];
    char db3type;
    uint8_t db3len;
    uint8_t db3dec;
    int32_t zroffset;
    char zrtype;
} _zrdb3fd;

#pragma pack(pop)

/* Sizes fixed by the file formats and the interface. */
typedef char zr_size_check_field[(sizeof(_zr_field) == 36) ? 1 : -1];
typedef char zr_size_check_keys[(sizeof(_zrkeys) == 102) ? 1 : -1];
typedef char zr_size_check_crind[(sizeof(_zrcrind) == 105) ? 1 : -1];
typedef char zr_size_check_db3fd[(sizeof(_zrdb3fd) == 19) ? 1 : -1];

/* ---- Statuses ---- */

/* File positions are signed 32-bit offsets: a data file or an index file may
   be 2147483647 bytes long at most. An add, a node split, an update that moves
   its record, a purge's index rebuild, the fill of a new index and an import
   that would go beyond are refused before anything is written, with
   ZR_SEEK_RECORD_WRITE for a data file and ZR_SEEK_NODE_WRITE for an index
   file. A rebuild or a fill is judged by the largest trees its keys can make. */

/* Statuses named as groups in the descriptions of the calls

     argument statuses   the handle: ZR_BAD_CLIENT, ZR_CLIENT_NOT_INIT; k: ZR_BAD_DATA_NUMBER,
                         ZR_DATA_NOT_OPEN; l and nl: ZR_BAD_INDEX_FILE_NUMBER,
                         ZR_INDEX_FILE_NOT_OPEN, ZR_BAD_INDEX_NUMBER. Checked first; a call
                         refused so has changed nothing.
     read failures       a position not reached or fewer bytes read than asked:
                         ZR_SEEK_HEADER_READ, ZR_READ_HEADER, ZR_SEEK_RECORD, ZR_READ_PREFIX,
                         ZR_READ_RECORD_FIRST, ZR_READ_RECORD_LAST, ZR_SEEK_INDEX_HEADER_READ,
                         ZR_READ_INDEX_HEADER, ZR_SEEK_NODE_READ, ZR_READ_NODE,
                         ZR_INDEX_INCOMPLETE. Counters, a prefix or a node that no sound
                         file can hold are refused as
                         unreadable (ZR_READ_HEADER, ZR_READ_PREFIX, ZR_READ_NODE). A node
                         that a tree names at or past the end of its index file was never
                         written, and is answered ZR_INDEX_INCOMPLETE (see ZROPEND).
     write failures      ZR_SEEK_HEADER_WRITE, ZR_WRITE_HEADER, ZR_SEEK_RECORD_WRITE,
                         ZR_WRITE_RECORD_FIRST, ZR_WRITE_RECORD_LAST, ZR_SEEK_INDEX_HEADER_WRITE,
                         ZR_WRITE_INDEX_HEADER, ZR_SEEK_NODE_WRITE, ZR_WRITE_NODE, and ZR_FLUSH
                         with auto-update on.
     allocation failures ZR_NOMEM_INDEX_FILE, ZR_NOMEM_INDEX, ZR_NOMEM_ROOT, ZR_NOMEM_CURSOR,
                         ZR_NOMEM_CURSOR_PATH, ZR_NOMEM_WORK, ZR_RESTORE_WORK_FIRST,
                         ZR_RESTORE_WORK_SECOND.
     lock statuses       in multi-user mode only: ZR_LOCKED (another program holds the
                         bytes; try again later), ZR_NO_LOCKING, ZR_LOCK_FAILED,
                         ZR_LOCK_NO_POSITION, ZR_LOCK_TABLE_FULL, ZR_UNLOCK_NOT_HELD,
                         ZR_UNLOCK_NOT_HELD_FULL, ZR_LOCK_RESTORE_POSITION.
   A status met deep inside a call (a node read during an add, say) reaches the
   caller unchanged, unless the call's description says it answers with one of its
   own. zr_status_text gives a sentence for every value. */

/* The statuses, each with a short meaning; zr_status_text gives a sentence for each
   value, and each call's description says which it returns. Two values carry two
   meanings each, told apart by the call: -32 and -219. */
enum zr_status {
    ZR_OK = 0,                           /* success */

    /* Successes with a note. */
    ZR_MOVED = 1,             /* update calls: the record was deleted and added anew */
    ZR_PARTIAL_BELOW = 1,     /* ZRGETIPP: no key begins so; cursor on the greatest key below */
    ZR_PARTIAL_FIRST = 2,     /* ZRGETIPP: no key begins so; cursor on the first key */
    ZR_NO_INDEX_ENTRY = 1,    /* ZRSETI2D: the current record has no entry in the index */

    /* Refused arguments and unsuitable states. */
    ZR_FILE_EXISTS = -1,                 /* ZRCRDATA: a file of that name exists */
    ZR_NO_DATA_FILE = -2,                /* ZROPEND: no file of that name */
    ZR_NO_INDEX_FILE = -3,               /* ZROPENI: no file of that name */
    ZR_LAST_RECORD = -4,                 /* ZRGETND: the current record is the last */
    ZR_NEED_FIXED = -5,                  /* ZRGETLD, ZRGETPD: the records are of variable length */
    ZR_FIRST_RECORD = -6,                /* ZRGETPD: the current record is record 1 */
    ZR_NOT_DELETED = -7,                 /* ZRUNDELD: the record is not deleted */
    ZR_ALREADY_DELETED = -8,             /* ZRDELD: the record is deleted already */
    ZR_NO_RECORDS = -9,                  /* ZRGETFI, ZRGETLI: the data file holds no records */
    ZR_NO_CURRENT_KEY = -10,             /* the index has no cursor, or holds no keys */
    ZR_END_OF_INDEX = -11,               /* ZRGETNI: the cursor was on the last key */
    ZR_BEGIN_OF_INDEX = -12,             /* ZRGETPI: the cursor was on the first key */
    ZR_KEY_NOT_FOUND = -13,              /* no key of the index equals the key given */
    ZR_KEY_RECORD_DELETED = -14,         /* ZRDELI: the record found is deleted already */
    ZR_KEY_RECORD_NOT_DELETED = -15,     /* ZRUNDELI: the record found is not deleted */
    ZR_LENGTH_CHANGED = -16,             /* update calls: the new length is not the old one */
    ZR_EMPTY_FIRST = -17,                /* ZRGETFD, ZRCRINDD: the data file holds no records */
    ZR_EMPTY_LAST = -18,                 /* ZRGETLD: the data file holds no records */
    ZR_NOTHING_TO_PURGE = -19,           /* ZRPURGE: no record is deleted */
    ZR_KEY_CHANGED = -20,                /* update calls: a key field would change, and ind <= 0 */
    ZR_CURSOR_KEY_DELETED = -21,         /* ZRDELCI: the record at the cursor is deleted already */
    ZR_CURSOR_KEY_NOT_DELETED = -22,     /* ZRUDELCI: the record at the cursor is not deleted */
    ZR_CURRENT_DELETED = -23,            /* ZRDELCD: the current record is deleted already */
    ZR_CURRENT_NOT_DELETED = -24,        /* ZRUDELCD: the current record is not deleted */
    ZR_DB3_EXISTS = -25,                 /* ZREXPDB3: the dBase III file exists */
    ZR_DB3_BAD_COLUMNS = -26,            /* ZREXPDB3: bad number of columns */
    ZR_DB3_VARIABLE = -27,               /* ZREXPDB3: the records are of variable length */
    ZR_DB3_TOO_LONG = -28,               /* ZREXPDB3: a dBase record would pass 65535 bytes */
    ZR_PARTIAL_NOT_FOUND = -29,          /* ZRGETIP: no key begins with the partial key */
    ZR_REBUILD_NO_FILE = -30,            /* ZRRBDBH: no file of that name */
    ZR_DB3_NOMEM_FIELDS = -31,           /* ZREXPDB3: no memory for the field descriptors */
    ZR_UPDATE_DELETED = -32,   /* ZRUPD: the record to update is deleted */
    ZR_DB3_NOMEM_MAPPING = -32, /* ZREXPDB3: no memory for the built mapping */
    ZR_UPCI_DELETED = -33,               /* ZRUPCI: the record at the cursor is deleted */
    ZR_UPI_DELETED = -34,                /* ZRUPI: the record found is deleted */
    ZR_UNCOUNTED_RECORDS = -35,          /* ZROPEND, ZRADD: records lie behind those the counters
                                            count (a program ended without ZRCLOSED); nothing is
                                            written: ZRRBDBH or zrtool repair counts them in */
    ZR_INDEX_INCOMPLETE = -36,           /* the index file is out of step with its data file: nodes
                                            never written, or an entry whose record does not carry
                                            its key; zrtool repair rebuilds it */
    ZR_BAD_RECORD_SIZE = -50,            /* ZRCRDATA: fixsize neither 1 to 65499 nor -1 */
    ZR_CLIENT_NOT_INIT = -51,       /* the client handle is not given out (see ZR_BAD_CLIENT) */
    ZR_NO_FREE_SLOT = -52,               /* five data files are open on the client */
    ZR_BAD_ORDER = -53,                  /* ZRCRIND: order neither 0 nor 2 to 32000 */
    ZR_BAD_STRING_SIZE = -55,            /* ZRCRIND: a string segment not 1 to 250 bytes */
    ZR_BAD_KEY_TYPE = -56,               /* ZRCRIND: unknown segment type letter */
    ZR_INDEX_EXISTS = -57,               /* ZRCRIND: a file of that name exists */
    ZR_BAD_SEGMENT_COUNT = -58,          /* ZRCRIND: numkey not 1 to 20 */
    ZR_BAD_SEGMENT_OFFSET = -59,         /* ZRCRIND: a segment lies outside the record */
    ZR_TOO_MANY_INDEX_FILES = -60,       /* five index files are open over the data file */
    ZR_BAD_DATA_NUMBER = -61,            /* k outside 0 to 4 */
    ZR_DATA_NOT_OPEN = -62,              /* no data file is open in slot k */
    ZR_NOMEM_INDEX_FILE = -63,           /* no memory for an index file's control block */
    ZR_NODE_TOO_LARGE = -64,             /* ZRCRIND: a node would pass 65500 bytes */
    ZR_BAD_CURSOR_FLAG = -65,            /* ZRCRIND, ZROPENI: a cursor flag not 'y' or 'n' */
    ZR_NOMEM_INDEX = -66,                /* no memory for an index's control block */
    ZR_NOMEM_ROOT = -67,                 /* no memory for a root node buffer */
    ZR_NOMEM_CURSOR = -68,               /* no memory for a cursor node buffer */
    ZR_NOMEM_WORK = -69,                 /* no memory for work buffers, or a tree too deep */
    ZR_BAD_INDEX_FILE_NUMBER = -70,      /* l outside 0 to 4 */
    ZR_INDEX_FILE_NOT_OPEN = -71,        /* no index file is open in place l */
    ZR_BAD_SIGNATURE = -72,              /* not a data file ("QND") or index file ("QNI") as
                                            opened: another program's file, an empty one, or
                                            a data file opened as an index file or the reverse */
    ZR_BAD_RECORD_LENGTH = -73,          /* a record length not 1 to 65000, or no buffer */
    ZR_NOMEM_PATH = -74,                 /* ZRINIT: no memory for the path stack */
    ZR_NOMEM_KEYSAVE = -75,              /* ZRINIT: no memory for the key save area */
    ZR_NO_CURRENT = -76,                 /* the data file has no current record */
    ZR_BAD_RECORD_NUMBER = -77,          /* a record number not 1 to the number of records */
    ZR_UPCD_NO_CURRENT = -79,            /* ZRUPCD: no current record */
    ZR_DELCD_NO_CURRENT = -80,           /* ZRDELCD, ZRUDELCD: no current record */
    ZR_BAD_VERSION_TYPE = -81,           /* ZRVERNUM: type not 0, 1 or 2 */
    ZR_CLOSE_DATA = -82,                 /* ZRCLOSED: the system failed to close the file */
    ZR_CLOSE_INDEX = -83,                /* ZRCLOSEI: the system failed to close the file */
    ZR_DB3_READ_HEADER = -84,            /* ZRIMPDB3: the dBase III header cannot be read */
    ZR_DB3_OPEN = -85,                   /* ZRIMPDB3: the dBase III file cannot be opened */
    ZR_DB3_SEEK = -86,                   /* ZRIMPDB3: cannot position to the dBase records */
    ZR_DB3_NOMEM_RECORD = -87,           /* ZRIMPDB3: no memory for the record buffer */
    ZR_DB3_READ_RECORD = -88,            /* ZRIMPDB3: a dBase record cannot be read whole */
    ZR_DB3_CLOSE = -89,                  /* ZRIMPDB3: the dBase III file cannot be closed */
    ZR_DB3_CREATE = -90,                 /* ZREXPDB3: the dBase III file cannot be created */
    ZR_IP_BAD_SEGMENTS = -91,            /* ZRGETIP: numkeys not 1 to the index's segments */
    ZR_IP_BAD_LENGTH = -92,              /* ZRGETIP: lklen not 1 to the string's keysize */
    ZR_BAD_AUTOUP_FLAG = -93,            /* ZRAUTOUP: up not 'y' or 'n' */
    ZR_IPP_BAD_SEGMENTS = -94,           /* ZRGETIPP: as ZR_IP_BAD_SEGMENTS */
    ZR_IPP_BAD_LENGTH = -95,             /* ZRGETIPP: as ZR_IP_BAD_LENGTH */
    ZR_TRUNCATE = -96,                   /* ZRPURGE, ZRADD, ZROPEND: the data file cannot be cut */
    ZR_BAD_PRECISION = -97,              /* ZRSPDOUB: a negative precision */

    /* Multi-user mode and locking. */
    ZR_BAD_MULTI_FLAG = -200,            /* ZRMUSER: multi not 'y' or 'n' */
    ZR_LOCKED = -201,                    /* held by another program after every attempt */
    ZR_NO_LOCKING = -203,                /* no byte-range locking for the file; an open in multi-user
                                            mode: its locks are not seen through another open */
    ZR_LOCK_FAILED = -204,               /* a lock or unlock failed for another reason */
    ZR_LOCKI_NOT_MULTI = -205,           /* ZRLOCKI, ZRULOCKI outside multi-user mode */
    ZR_MULTI_ALREADY_ON = -206,          /* ZRMUSER: multi-user mode is on already */
    ZR_NOMEM_LOCK_TABLE = -207,          /* ZRMUSER: no memory for the lock table */
    ZR_LOCK_NO_POSITION = -208,          /* the file position cannot be read for a lock */
    ZR_UNLOCK_NOT_HELD = -209,           /* an unlock of a range not locked */
    ZR_UNLOCK_NOT_HELD_FULL = -210,      /* the same, with five locks held on the file */
    ZR_LOCK_TABLE_FULL = -211,           /* five locks are held on the file already */
    ZR_RECORD_COUNT_CHANGED = -212,      /* cursor calls: another program changed the file */
    ZR_LOCKD_NOT_MULTI = -213,           /* ZRLOCKD, ZRULOCKD outside multi-user mode */
    ZR_LOCKDR_NOT_MULTI = -214,          /* ZRLOCKDR, ZRULCKDR outside multi-user mode */
    ZR_LOCKDR_BAD_RECORD = -215,         /* ZRLOCKDR, ZRULCKDR: rec not 1 to the number of records */
    ZR_ULALL_NOT_MULTI = -216,           /* ZRULALLD, ZRULALLI outside multi-user mode */
    ZR_TOO_MANY_INDEXES = -217,          /* ZRCRIND: ni not 1 to 8 */
    ZR_WRITE_FIELD = -218,               /* ZRCRDATA: a field descriptor cannot be written */
    ZR_TOO_MANY_FIELDS = -219,      /* ZRCRDATA: more than 1805 field descriptors */
    ZR_READ_FIELDS_FIRST = -219,    /* ZRFIELDS: the first 902 descriptors cannot be read */
    ZR_READ_FIELDS = -220,               /* ZRFIELDS: the rest of the field table cannot be read */
    ZR_DUPLICATE_KEY = -222,             /* ZRADD: the key is in an index already */
    ZR_NO_SHARING = -223,                /* ZRMUSER: the system offers no file sharing */

    /* Internal allocation, position and repositioning. */
    ZR_NOMEM_CURSOR_PATH = -300,         /* no memory for a cursor's path buffer */
    ZR_BAD_INDEX_NUMBER = -301,          /* nl not below the index file's count of indexes */
    ZR_BAD_MAJOR_VERSION = -302,         /* the file's major version is not 2 */
    ZR_BAD_MINOR_VERSION = -303,         /* the file's minor version is not 0 */
    ZR_SEEK_HEADER_WRITE = -304,         /* cannot position to the header counters to write */
    ZR_BEGIN_REPOSITION = -307,          /* ZRGETPI: at the beginning, and the first key cannot be read */
    ZR_END_REPOSITION = -308,            /* ZRGETNI: at the end, and the last key cannot be read */
    ZR_FLUSH = -309,                     /* auto-update: the file cannot be flushed to disk */
    ZR_UPCD_DELETED = -310,              /* ZRUPCD: the current record is deleted */

    /* Files that cannot be created, opened, positioned, read or written. */
    ZR_CREATE_DATA = -1000,              /* ZRCRDATA: the data file cannot be created */
    ZR_SEEK_STAMP = -1001,               /* cannot position to a new file's stamp */
    ZR_WRITE_STAMP = -1002,              /* a new file's stamp cannot be written whole */
    ZR_SEEK_HEADER_READ = -1003,         /* cannot position to the header counters to read */
    ZR_WRITE_HEADER = -1004,             /* the header counters cannot be written whole */
    ZR_CREATE_INDEX = -1005,             /* ZRCRIND, ZRCRINDD: the index file cannot be created */
    ZR_RESTORE_WORK_FIRST = -1006,       /* work buffers not grown, and the first is lost */
    ZR_RESTORE_WORK_SECOND = -1007,      /* work buffers not grown, and the second is lost */
    ZR_SEEK_INDEX_HEADER_WRITE = -1008,  /* cannot position to the index descriptors to write */
    ZR_SEEK_NODE_WRITE = -1010,     /* also: a node would make the index file longer than 2147483647 bytes */
    ZR_WRITE_NODE = -1011,               /* a node cannot be written whole */
    ZR_OPEN_DATA = -1012,                /* ZROPEND: the file cannot be opened */
    ZR_READ_HEADER = -1013,              /* the header counters cannot be read, or are impossible */
    ZR_SEEK_SIGNATURE = -1014,           /* cannot position to the signature */
    ZR_READ_SIGNATURE = -1015,           /* the signature cannot be read whole */
    ZR_OPEN_INDEX = -1016,               /* ZROPENI: the file cannot be opened */
    ZR_SEEK_INDEX_HEADER_READ = -1017,   /* cannot position to the index descriptors to read */
    ZR_SEEK_NODE_READ = -1018,           /* cannot position to a node to read */
    ZR_READ_NODE = -1019,                /* a node cannot be read whole, or the index is damaged */
    ZR_READ_INDEX_HEADER = -1020,        /* the index descriptors cannot be read whole */
    ZR_WRITE_INDEX_HEADER = -1021,       /* the index descriptors cannot be written whole */
    ZR_SEEK_RECORD_WRITE = -1022,   /* also: a record would make the data file longer than 2147483647 bytes */
    ZR_WRITE_RECORD_FIRST = -1024,       /* the first 32500-byte piece cannot be written */
    ZR_WRITE_RECORD_LAST = -1025,        /* a record, or its last piece, cannot be written */
    ZR_READ_RECORD_FIRST = -1026,        /* the first 32500-byte piece cannot be read */
    ZR_READ_RECORD_LAST = -1027,         /* a record, or its last piece, cannot be read */
    ZR_SEEK_RECORD = -1028,              /* cannot position to a record */
    ZR_READ_PREFIX = -1029,              /* a record's prefix cannot be read, or is impossible */
    ZR_DELD_SEEK_MARK = -1030,           /* ZRDELD: cannot position to the mark */
    ZR_UNDELD_SEEK_MARK = -1031,         /* ZRUNDELD: cannot position to the mark */
    ZR_NULL_CHILD = -1032,               /* ZRGETFI, ZRGETLI: a child is missing: a damaged index */
    ZR_DELI_SEEK_MARK = -1033,           /* ZRDELI: cannot position to the mark */
    ZR_UNDELI_SEEK_MARK = -1034,         /* ZRUNDELI: cannot position to the mark */
    ZR_DELCI_SEEK_MARK = -1035,          /* ZRDELCI: cannot position to the mark */
    ZR_UDELCI_SEEK_MARK = -1036,         /* ZRUDELCI: cannot position to the mark */
    ZR_DELCD_SEEK_MARK = -1037,          /* ZRDELCD: cannot position to the mark */
    ZR_UDELCD_SEEK_MARK = -1038,         /* ZRUDELCD: cannot position to the mark */
    ZR_SEEK_VERSION = -1039,             /* ZRVERNUM: cannot position to the version byte */
    ZR_READ_VERSION = -1040,             /* ZRVERNUM: the version byte cannot be read */
    ZR_DB3_WRITE_PREFIX = -1041,         /* ZREXPDB3: the start of the header cannot be written */
    ZR_DB3_WRITE_RESERVED = -1042,       /* ZREXPDB3: the reserved header bytes cannot be written */
    ZR_DB3_BAD_COLUMN_TYPE = -1043,      /* ZREXPDB3: a db3type not C, N, L or D */
    ZR_DB3_WRITE_COLUMN = -1044,         /* ZREXPDB3: a column descriptor cannot be written */
    ZR_DB3_WRITE_TERMINATOR = -1045,     /* ZREXPDB3: the header's end mark cannot be written */
    ZR_DB3_BAD_FIELD_TYPE = -1046,       /* ZREXPDB3: a bad zrtype, or a value outside the record */
    ZR_DB3_WRITE_TEXT = -1047,           /* ZREXPDB3: a column's text cannot be written */
    ZR_DB3_SEEK_RECORD_LENGTH = -1048,   /* ZREXPDB3: cannot position to the record length */
    ZR_DB3_WRITE_RECORD_LENGTH = -1049,  /* ZREXPDB3: the record length cannot be written */
    ZR_DB3_WRITE_DELETE_FLAG = -1050,    /* ZREXPDB3: a record's delete flag cannot be written */
    ZR_REBUILD_OPEN = -1051,             /* ZRRBDBH: the file cannot be opened */
    ZR_REBUILD_LENGTH = -1052,           /* ZRRBDBH: the file's length cannot be read */
    ZR_LOCK_RESTORE_POSITION = -1101,    /* the file position cannot be set back after a lock */

    /* Other values. */
    ZR_OPEN_LOCKED = -2919,              /* ZROPEND: the lock on the whole file was refused */
    ZR_OPEN_ELSEWHERE = -2920,           /* the file is open elsewhere in a mode that does not share
                                            it: in single-user mode, or in multi-user mode while this
                                            open or switch is single-user (see ZRMUSER) */
    ZR_READ_ONLY = -2921,                /* the file is open for reading only: the call would
                                            write it (see ZROPEND); nothing was changed */
    ZR_WRITE_INDEX_COUNT = -3000,        /* ZRCRIND: the count of indexes cannot be written */
    ZR_SEEK_INDEX_COUNT = -3005,         /* ZROPENI: cannot position to the count of indexes */
    ZR_READ_INDEX_COUNT = -3006,         /* ZROPENI: the count cannot be read, or is not 1 to 8 */
    ZR_NO_FREE_CLIENT = -4000,           /* ZRINIT: all ten handles are in use */
    /* A client handle outside 0 to 9: every call that takes a handle and
       returns a status refuses it with this value before touching any table. */
    ZR_BAD_CLIENT = -4001
    /* A handle inside 0 to 9 that ZRINIT has not given out (never, or given
       back by ZRREMWIN) is refused by the same calls with ZR_CLIENT_NOT_INIT
       (-51), and so is a handle whose buffers ZRFREE released, except by
       ZRCLOSED and ZRCLOSEI, which still close its files. ZRDELOW and ZRFREE
       do nothing for a handle not given out. ZRVERNUM for the library's own
       version (type 0) needs no client and answers for any handle. */
};

/* ---- Client handles and settings ---- */

/* ZRINIT: takes the lowest free client handle and gives it the defaults:
   auto-update off, delete-reuse off, precision 3, single-user mode, 200 attempts
   per lock. Its five data-file slots are free.
   Returns the handle, 0 to 9; ZR_NO_FREE_CLIENT when all ten are in use;
   ZR_NOMEM_PATH or ZR_NOMEM_KEYSAVE when its buffers cannot be allocated (the
   handle stays free). */
ZR_API int16_t ZRINIT(void);

/* ZRFREE: releases the client's buffers (path stack, key save area, node work
   buffers) and its lock table, which ends multi-user mode too (locks still held
   stay with the system until their files are closed). It closes no file and keeps
   the handle taken: afterwards every call on the handle that returns a status answers
   ZR_CLIENT_NOT_INIT, but ZRCLOSED and ZRCLOSEI, which still close its files. No
   result; a handle not given out is ignored.

   ZRREMWIN: gives the handle back, for the next ZRINIT to hand out again. Files
   still open on it are never closed then. No result; a handle outside 0 to 9 is
   ignored. */
ZR_API void ZRFREE(int16_t _hh);
ZR_API void ZRREMWIN(int16_t _hh);

/* ZRAUTOUP: auto-update. up 'y' or 'Y' turns it on, 'n' or 'N' off (the default).
   On, every change of a data file's header counters is written at once, and every
   record, mark, header and node written is flushed to disk before the call returns
   (ZR_FLUSH when it cannot be). Off, in single-user mode, the counters wait in memory
   for ZRCLOSED, and appended records and nodes are gathered (see "The files").
   Turning it on writes out what is gathered first.
   Returns 0, ZR_BAD_AUTOUP_FLAG for any other value (the setting stays),
   ZR_WRITE_RECORD_LAST or ZR_WRITE_NODE when what was gathered cannot be written
   (the setting stays), or an argument status. */
ZR_API int16_t ZRAUTOUP(char up, int16_t _hh);

/* ZRDELOW: delete-reuse. yesno 'y' or 'Y' turns it on, any other value off (the
   default). On, a record added to a file of fixed-length records takes the place of
   a deleted record instead of growing the file, the lowest deleted record known to
   the client first: ZROPEND finds the first deleted record, and each delete offers
   its record's place. The deleted record's entries leave every open index; one whose
   entry is the only one of its node in some index is passed over. Turned on while a
   file is open, it offers nothing there until a record is deleted. In multi-user mode
   a place that another program holds is passed over: the add appends.
   No result; a handle not given out is ignored. */
ZR_API void ZRDELOW(char yesno, int16_t _hh);

/* ZRSPDOUB: the precision p of float keys: two f or d segment values compare equal
   when they differ by less than 10 to the power -p (d: 0.9999999999 times that).
   p is 0 or more (3 by default; no upper bound) and holds for every index the
   client uses, at each comparison: search an index with the precision it was built
   with. Returns 0, ZR_BAD_PRECISION when p is negative (nothing changed), or an
   argument status. */
ZR_API int16_t ZRSPDOUB(int16_t p, int16_t _hh);

/* ---- Data files ---- */

/* ZRCRDATA: creates the data file `name` and leaves it open.
     name     path of the new file; it must not exist (ZR_FILE_EXISTS)
     fixsize  1 to 65499: fixed-length records of that size; -1: variable-length
              records, each of its own length, 1 to 65000 bytes; anything else
              ZR_BAD_RECORD_SIZE. (Above 65000 no record can be added.)
     num_fd   the number of field descriptors, 0 to 1805 (else ZR_TOO_MANY_FIELDS)
     fd       num_fd descriptors, written in order as the file's field table; the
              f_length of each is filled in, in the caller's array, from its type
              letter (see _zr_field). May be NULL when num_fd is 0.
   Returns the data-file slot k (0 to 4); the file has no current record yet.
   Statuses: argument statuses, ZR_NO_FREE_SLOT (five data files open), ZR_FILE_EXISTS,
   ZR_BAD_RECORD_SIZE, ZR_CREATE_DATA (the file cannot be created, or name is NULL),
   ZR_TOO_MANY_FIELDS, ZR_WRITE_FIELD (a descriptor cannot be written, or fd is NULL),
   write failures (ZR_SEEK_STAMP, ZR_WRITE_STAMP among them), lock statuses (in
   multi-user mode the new file is locked whole while it is written). Every failure
   after the file was created removes it again. */
ZR_API int16_t ZRCRDATA(const char* name, int32_t fixsize, uint16_t num_fd, _zr_field* fd, int16_t _hh);

/* ZROPEND: opens the existing data file `name`.
   A file the program may read but not write (the system refuses to open it for
   writing for permission, or its file system is mounted read-only) is opened
   for reading only: every read goes on, and every call that would write it
   (ZRADD, the update, delete and undelete calls, ZRPURGE, ZRRBDBH) answers
   ZR_READ_ONLY and changes nothing; so do they when an index file open over it
   (ZROPENI opens one likewise) is open for reading only. The leftover of an add
   cut short stays in such a file; the reads never go past the counted records.
   Returns the data-file slot k (0 to 4). The current record is record 1, or, with
   delete-reuse on and fixed-length records, the first deleted record, whose place is
   then the first offered for reuse (the open reads the records up to it).
   The open compares the file's length with the end of the records its counters
   count (in multi-user mode under the lock on the whole file, so that another
   program's add is never taken for one cut short: that open answers
   ZR_OPEN_LOCKED). Behind them it accepts one record cut short (fewer than 3
   bytes, or fewer than the record size, or with variable-length records the
   prefix there gives, asks for): that write was broken off, and is cut off. A
   whole record or more, such as the records that a program in single-user mode
   without auto-update added (each add answered 0) and never counted because it
   ended without ZRCLOSED, or a prefix no add writes, is refused with
   ZR_UNCOUNTED_RECORDS and the file left exactly as it is: zrtool repair counts
   the records in and builds the index files again (they are out of step too);
   ZRRBDBH counts them in alone. The open refuses rather than counting them in
   itself, so that no caller goes on unaware that its index files are behind.
   Statuses: argument statuses, ZR_NO_DATA_FILE (no such file), ZR_NO_FREE_SLOT,
   ZR_UNCOUNTED_RECORDS, ZR_TRUNCATE (the leftover of an add cut short cannot be
   cut off), ZR_SEEK_RECORD (the file's length cannot be had),
   ZR_OPEN_DATA (the file cannot be opened), ZR_OPEN_ELSEWHERE (another open holds
   the file in a mode that does not share it: see "Who may open a file" under
   multi-user mode), ZR_OPEN_LOCKED (multi-user mode: another
   program holds part of the file), ZR_BAD_MAJOR_VERSION, ZR_BAD_MINOR_VERSION (a
   file of this library of another version), ZR_SEEK_SIGNATURE, ZR_READ_SIGNATURE,
   ZR_BAD_SIGNATURE (no data file: a file of another program such as a text or a
   dBase file, an empty file, or an index file), read failures (ZR_READ_HEADER also for counters that no data file can
   have), lock statuses. After a failure the file is closed and the slot free. */
ZR_API int16_t ZROPEND(const char* name, int16_t _hh);

/* ZRCLOSED: closes data file k and every index file open over it (ZRCLOSEI). In
   single-user mode, header counters changed since they were last written are written
   first; when that fails the status is returned and the files stay open. The lock
   table forgets the file's locks (the system drops them with it). Allowed after ZRFREE.
   Returns 0; ZR_CLOSE_DATA when the system reports a failed close (the slot is free
   all the same); argument statuses; write failures (ZR_WRITE_RECORD_LAST when the
   records gathered cannot be written: they go out before the counters, and the
   file stays open); or the status of an index file that could not be closed (also
   ZR_WRITE_NODE for nodes gathered): that one stays open, and so does slot k, for
   ZRCLOSED to be called again. */
ZR_API int16_t ZRCLOSED(int16_t k, int16_t _hh);

/* ZRSTATD: describes data file k. Out-values, each of which may be NULL:
     numrec  the number of records, live and deleted
     delrec  the number of records marked deleted
     size    the record size, or -1 for variable-length records
     currec  the current record's number, 0 when there is none
     fields  the number of field descriptors (not bytes)
   In multi-user mode the counters are read from the file first, as another program
   last wrote them. Returns 0, an argument status, a read failure or a lock status. */
ZR_API int16_t ZRSTATD(int16_t k, int32_t* numrec, int32_t* delrec, int32_t* size, int32_t* currec,
                       int32_t* fields, int16_t _hh);

/* ZRFIELDS: reads data file k's field table into fd, which must have room for every
   descriptor (ZRSTATD's fields; at most 1805 of 36 bytes).
   Returns the number of descriptors (0: nothing is read, and fd may be NULL);
   ZR_READ_FIELDS_FIRST when the first 902 descriptors cannot be read whole (or fd is
   NULL); ZR_READ_FIELDS when the rest cannot; or a status of ZRSTATD. */
ZR_API int16_t ZRFIELDS(int16_t k, _zr_field* fd, int16_t _hh);

/* ZRVERNUM: a version, as a major and a minor number (out-values; each may be NULL):
     type 0  the version of the file format this library writes and reads, 2.0; k, l
             and the handle are not looked at (no client is needed)
     type 1  the version stamp of data file k (l is not looked at)
     type 2  the version stamp of index file l over data file k
   Returns 0, ZR_BAD_VERSION_TYPE (type not 0, 1 or 2), ZR_SEEK_VERSION,
   ZR_READ_VERSION, an argument status or a lock status. */
ZR_API int16_t ZRVERNUM(int16_t type, int16_t* major, int16_t* minor, int16_t k, int16_t l, int16_t _hh);

/* ---- Reading in storage order ----

   These calls read the records of data file k by record number and move the data
   file's cursor, its current record. Each reads the record whole into data, which
   must hold the longest record of the file, and stores 1 in *deleted when the
   record is marked deleted, else 0: deleted records are read like live ones, not
   passed over. In multi-user mode each call reads the header counters first, so
   that records added by other programs are seen.

     call     reads                              needs   at the end
     ZRGETD   record number rec                  -       ZR_BAD_RECORD_NUMBER (rec not 1 to numrec)
     ZRGETFD  record 1                           -       ZR_EMPTY_FIRST (no records)
     ZRGETLD  the last record                    C, F    ZR_EMPTY_LAST (no records)
     ZRGETND  the record after the current one   C       ZR_LAST_RECORD (the current one is the last)
     ZRGETPD  the record before the current one  C, F    ZR_FIRST_RECORD (the current one is record 1)
     ZRGETCD  the current record again           C       -
     ZRRECD   the current record's number (*rec), delete mark (*deleted) and length
              (*len), without its data           C       -

     C  needs a current record, else ZR_NO_CURRENT (as right after ZRCRDATA)
     F  needs fixed-length records, else ZR_NEED_FIXED. Variable-length records are
        walked with ZRGETFD and ZRGETND, or read by number (ZRGETD then walks the
        prefixes from record 1).

   The record read becomes the current record. After a failure the cursor has not
   moved, except that ZRGETFD has gone to record 1, and ZRGETPD back by one, even when
   their read fails. After ZROPEND of an empty file the current record is 1, and
   reading it fails with ZR_READ_PREFIX.
   Statuses: those of the table, argument statuses, ZR_BAD_RECORD_LENGTH (data is
   NULL), read failures, lock statuses. */

ZR_API int16_t ZRGETD(int16_t k, int32_t rec, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETFD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETLD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETND(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETPD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETCD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRRECD(int16_t k, int32_t* rec, int16_t* deleted, uint16_t* len, int16_t _hh);

/* ---- Index files ---- */

/* ZRCRIND: creates the index file `name` with ni indexes over data file k and leaves
   it open. The new indexes are empty: records already in the data file are not
   entered (ZRCRINDD enters them); every record added from now on is.
     name   path of the new file; it must not exist (ZR_INDEX_EXISTS)
     ni     the number of indexes, 1 to 8 (else ZR_TOO_MANY_INDEXES)
     crind  ni descriptions, one per index, in index order (see _zrcrind). The order
            and the fixed segment sizes are stored back into the caller's records,
            also into those checked before a refusal.
   Returns the index-file slot l (0 to 4); no index has a current key yet.
   Statuses, in the order they are checked: argument statuses; ZR_TOO_MANY_INDEXES;
   for each description, segment by segment, ZR_BAD_ORDER, ZR_BAD_SEGMENT_COUNT (also
   crind NULL), ZR_BAD_KEY_TYPE, ZR_BAD_STRING_SIZE, ZR_BAD_SEGMENT_OFFSET, then
   ZR_BAD_CURSOR_FLAG, ZR_NODE_TOO_LARGE; ZR_INDEX_EXISTS; ZR_TOO_MANY_INDEX_FILES
   (five index files open over k); allocation failures; ZR_CREATE_INDEX; write
   failures (ZR_WRITE_STAMP, ZR_WRITE_INDEX_COUNT among them); lock statuses (in
   multi-user mode the new file is locked whole while it is written). Every failure
   after the file was created removes it again. */
ZR_API int16_t ZRCRIND(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, int16_t _hh);

/* ZRCRINDD: creates the index file as ZRCRIND does, then fills the new indexes from
   every record of data file k, deleted ones included, in storage order (no duplicate
   test). data is a buffer for the longest record: it receives each record and holds
   the last one on return, when the last record is also the current record.
   Returns l as ZRCRIND does. Statuses: those of ZRCRIND; ZR_CREATE_INDEX (data is
   NULL); those of ZRGETFD and ZRGETND, ZR_EMPTY_FIRST when the data file holds no
   records; ZR_SEEK_NODE_WRITE when the trees the records can make might pass the
   largest file length (before any key goes in); ZR_NOMEM_WORK; read and write
   failures; lock statuses (in multi-user mode the new file is locked whole while it
   is filled). A failure of the fill removes the new file again. */
ZR_API int16_t ZRCRINDD(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, void* data, int16_t _hh);

/* ZROPENI: opens the index file `name` over data file k. It must be an index file
   made over this data file (nothing can check that), and it holds no record added
   while it was closed.
     ret  one cursor flag per index of the file, in index order: 'y' or 'Y' gives the
          index a cursor while this open lasts, 'n' or 'N' none (which saves a node
          buffer). 'Y' and 'N' are turned to 'y' and 'n' in the caller's array. The
          file's count of indexes (1 to 8) decides how many flags are read.
   Returns the index-file slot l (0 to 4); no index has a current key yet.
   Statuses: argument statuses, ZR_NO_INDEX_FILE (no such file), ZR_BAD_CURSOR_FLAG
   (also ret NULL), ZR_TOO_MANY_INDEX_FILES, ZR_OPEN_INDEX, the stamp statuses of
   ZROPEND (ZR_BAD_SIGNATURE for a data file), ZR_SEEK_INDEX_COUNT, ZR_READ_INDEX_COUNT
   (also a count outside 1 to 8), ZR_OPEN_ELSEWHERE (as for ZROPEND), allocation
   failures, read failures, lock statuses.
   After a failure the file is closed and the slot free. */
ZR_API int16_t ZROPENI(int16_t k, const char* name, char* ret, int16_t _hh);

/* ZRCLOSEI: closes index file l over data file k. The nodes it gathered are
   written first, then, in single-user mode, its index descriptors when keys went
   in since it was opened; when either fails the status is returned (ZR_WRITE_NODE
   for the gathered nodes) and the file stays open. Allowed after ZRFREE;
   ZRCLOSED calls it for every index file still open.
   Returns 0, ZR_CLOSE_INDEX when the system reports a failed close (the slot is free
   all the same), an argument status or a write failure. */
ZR_API int16_t ZRCLOSEI(int16_t k, int16_t l, int16_t _hh);

/* ---- Adding, deleting, updating ----

   In multi-user mode a change answered ZR_LOCKED or ZR_RECORD_COUNT_CHANGED
   was not made, not a byte of it; one answered 0 (ZR_MOVED for an update
   that moves its record) was. With delete-reuse on, an add does not take the
   place of a deleted record that another program holds (it appends), and the
   search for the next place to offer after an add or an undelete is no part
   of the change: if it cannot read what it needs, the call still answers 0
   and the next add searches again. A moving update holds the header counters
   and every open index file from its delete to the end of its add. */

/* ZRADD: adds a record to data file k and enters its key into every index of every
   index file open over k.
     data      the record (only read); each index takes its key segments from it
     datasize  variable-length records: the record's length, 1 to 65000 (else
               ZR_BAD_RECORD_LENGTH); fixed-length records: not looked at, the record
               size is used
     duprec    'y' or 'Y': keys already present are accepted. Any other value: a record
               whose key equals one in any of those indexes, of a live or of a deleted
               record, is refused with ZR_DUPLICATE_KEY.
   The record is appended, or, with delete-reuse on (ZRDELOW) and fixed-length records,
   takes the place and the number of a deleted record, whose entries leave the indexes
   first.
   Returns 0: the new record is the current record (ZRRECD tells its number) and the
   cursor of every open index stands on its entry. A refused add changes nothing and
   moves no cursor.
   Statuses: argument statuses, ZR_DUPLICATE_KEY, ZR_BAD_RECORD_LENGTH (also data NULL,
   or a record size above 65000), ZR_SEEK_RECORD_WRITE (the data file would pass
   2147483647 bytes), ZR_SEEK_NODE_WRITE (an index file would), ZR_NOMEM_WORK (no
   memory, or a tree would grow past 49 levels of branches), ZR_TRUNCATE (multi-user
   mode: the bytes an interrupted add left behind the last record cannot be cut off),
   ZR_UNCOUNTED_RECORDS (multi-user mode: behind the counted records lies more than
   one record, which only a program that never closed the file leaves, and which
   the add neither cuts nor writes over; one record there, whole or cut short, is
   what another multi-user add that never returned left, and is cut off),
   ZR_INDEX_INCOMPLETE (the add met a node of an index file that was never written),
   read and write failures, lock statuses (in multi-user mode the header counters and
   every open index file are held for the whole add).
   Once the record is written a failure does not undo it: the record is counted, and
   the indexes before the failing one hold it while the others do not (build the index
   file again with ZRCRINDD). */
ZR_API int16_t ZRADD(int16_t k, const void* data, int32_t datasize, char duprec, int16_t _hh);

/* Deleting and undeleting: ZRDELD, ZRUNDELD, ZRDELCD, ZRUDELCD, ZRDELI, ZRUNDELI,
   ZRDELCI, ZRUDELCI.

   A delete only marks the record: its mark becomes 'd' and the header's count of
   deleted records grows by one. The record keeps its place, number, length, data and
   its entries in every index, so it is still found by key, walked over in key order
   and read by number, every read reporting *deleted = 1. An undelete writes the live
   mark back and counts one deleted record less; the record is found through every
   index at once. Space comes back only through ZRPURGE, or through an add with
   delete-reuse on (ZRDELOW): a delete offers its record's place, and undeleting the
   record on offer moves the offer on to the next deleted record.

     call      names the record by        none there             already so                 cannot position
     ZRDELD    its number rec             ZR_BAD_RECORD_NUMBER   ZR_ALREADY_DELETED         ZR_DELD_SEEK_MARK
     ZRUNDELD  its number rec             ZR_BAD_RECORD_NUMBER   ZR_NOT_DELETED             ZR_UNDELD_SEEK_MARK
     ZRDELCD   the current record         ZR_DELCD_NO_CURRENT    ZR_CURRENT_DELETED         ZR_DELCD_SEEK_MARK
     ZRUDELCD  the current record         ZR_DELCD_NO_CURRENT    ZR_CURRENT_NOT_DELETED     ZR_UDELCD_SEEK_MARK
     ZRDELI    key, in index (l, nl)      ZR_KEY_NOT_FOUND       ZR_KEY_RECORD_DELETED      ZR_DELI_SEEK_MARK
     ZRUNDELI  key, in index (l, nl)      ZR_KEY_NOT_FOUND       ZR_KEY_RECORD_NOT_DELETED  ZR_UNDELI_SEEK_MARK
     ZRDELCI   the cursor of (l, nl)      ZR_NO_CURRENT_KEY      ZR_CURSOR_KEY_DELETED      ZR_DELCI_SEEK_MARK
     ZRUDELCI  the cursor of (l, nl)      ZR_NO_CURRENT_KEY      ZR_CURSOR_KEY_NOT_DELETED  ZR_UDELCI_SEEK_MARK

     rec   a record number, 1 to the number of records
     key   a full key image of index nl (NULL: ZR_KEY_NOT_FOUND). Among records with
           equal keys it names the first in index order, the one at the highest
           position: when that one is already in the state asked for, the call says so
           even if another record with the key is not (reach that one with ZRGETNI and
           ZRDELCI or ZRUDELCI).
   ZRDELD and ZRUNDELD make rec the current record; ZRDELI and ZRUNDELI leave index
   nl's cursor on the key; no other cursor moves. ZRDELCD and ZRUDELCD need a current
   record between 1 and the number of records.
   Returns 0. Statuses: those of the table (a record already in the state asked for is
   left untouched), argument statuses, read failures, write failures, ZR_READ_HEADER also
   when the header's counters contradict the record's mark (a damaged header: ZRRBDBH),
   lock statuses, and in multi-user mode ZR_RECORD_COUNT_CHANGED for ZRUNDELI, ZRDELCI
   and ZRUDELCI. When the mark is written but the header cannot be (in multi-user or
   auto-update mode), or the file cannot be flushed (ZR_FLUSH), the record is in its new
   state and counted so in memory, and the status says what failed. In multi-user mode
   the mark and the counters change under the lock of the header counters; the calls on
   an index also hold the whole index file. */
ZR_API int16_t ZRDELD(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRUNDELD(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRDELCD(int16_t k, int16_t _hh);
ZR_API int16_t ZRUDELCD(int16_t k, int16_t _hh);
ZR_API int16_t ZRDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh);
ZR_API int16_t ZRUNDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh);
ZR_API int16_t ZRDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh);
ZR_API int16_t ZRUDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh);

/* Updating: ZRUPD, ZRUPCD, ZRUPI, ZRUPCI replace the data of one record, named as
   for the deletes.

     call    names the record by        none there             the record is deleted   data cursor
     ZRUPD   its number rec             ZR_BAD_RECORD_NUMBER   ZR_UPDATE_DELETED       moves to rec (in place)
     ZRUPCD  the current record         ZR_UPCD_NO_CURRENT     ZR_UPCD_DELETED         stays
     ZRUPI   key, in index (l, nl)      ZR_KEY_NOT_FOUND       ZR_UPI_DELETED          stays (index nl's cursor
                                                                                       moves to the key)
     ZRUPCI  the cursor of (l, nl)      ZR_NO_CURRENT_KEY      ZR_UPCI_DELETED         stays

     data      the new record (only read)
     datasize  variable-length records: must equal the old record's length (else
               ZR_LENGTH_CHANGED: no update changes a length); fixed-length records: not
               looked at
     deleted   out: 1 when the old record is marked deleted, else 0
     dumdata   a work buffer of at least the old record's length; when index files are
               open over k it receives the old record, read for the comparison of the
               keys. May be NULL: the library then uses a buffer of its own.
     ind       what a change of a key field may do:
                 0 or less  nothing: ZR_KEY_CHANGED, and nothing is written
                 1          move the record, refusing duplicate keys (ZRADD with 'n')
                 2 or more  move the record, accepting duplicate keys (ZRADD with 'y')
   Returns 0 when the record was written over in place: same place, number and keys.
   Returns ZR_MOVED (1) when a key field changed and ind allowed a move: the old record
   is deleted as by the matching delete call and the new data added by ZRADD as a new
   record, with a new place and number; the current record and every index cursor are
   then on the new record. The old record stays, deleted and with its keys, until
   ZRPURGE or a reusing add takes it. Only key fields of index files open now count
   (an s segment up to its zero byte). A deleted record is never written over in place.
   With ind 1 the duplicate test comes before anything is written: in each open index
   whose key the move changes, a record other than this one (live or deleted) with the
   new key refuses the move with ZR_DUPLICATE_KEY, and then the record is live and as it
   was, with its counters and every index unchanged. The record's own old keys, which
   its old place keeps, do not count, nor do the indexes whose key stays. A move whose
   add would pass the largest file length is refused before the delete
   (ZR_SEEK_RECORD_WRITE, ZR_SEEK_NODE_WRITE).
   Statuses: those of the table, ZR_LENGTH_CHANGED, ZR_KEY_CHANGED, ZR_BAD_RECORD_LENGTH
   (data NULL), ZR_NOMEM_WORK, argument statuses, on a move the statuses of the delete
   and of ZRADD, read and write failures, lock statuses, and ZR_RECORD_COUNT_CHANGED for
   ZRUPCI in multi-user mode. In multi-user mode the whole update runs under the lock of
   the header counters, so that the record written or deleted is the one compared; a
   move also holds every open index file from its delete to the end of its add. */
ZR_API int16_t ZRUPD(int16_t k, int32_t rec, const void* data, int32_t datasize, int16_t* deleted, void* dumdata,
                     int16_t ind, int16_t _hh);
ZR_API int16_t ZRUPCD(int16_t k, const void* data, int32_t datasize, int16_t* deleted, void* dumdata, int16_t ind,
                      int16_t _hh);
ZR_API int16_t ZRUPI(int16_t k, int16_t l, int16_t nl, const void* key, const void* data, int32_t datasize,
                     int16_t* deleted, void* dumdata, int16_t ind, int16_t _hh);
ZR_API int16_t ZRUPCI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t datasize, int16_t* deleted,
                      void* dumdata, int16_t ind, int16_t _hh);

/* ---- Reading through an index ----

   Index nl of index file l orders the records of data file k by its key, equal keys
   by descending position of their records. A read through an index fills data (room
   for the longest record) and *deleted (1: the record is marked deleted, else 0);
   deleted records are found and walked like live ones.
   An index opened with cursor flag 'y' keeps a cursor: the key on which the last
   positioning call left it (none right after opening). One opened with 'n' keeps
   none: the lookups, ZRGETFI and ZRGETLI work on it, while the calls on the cursor
   (ZRGETCI, ZRGETNI, ZRGETPI, ZRDELCI, ZRUDELCI, ZRUPCI, ZRSETD2I) answer
   ZR_NO_CURRENT_KEY. A call moves only the cursor of the index it names (ZRADD moves
   them all) and never the data file's current record (ZRSETD2I sets it).
   In multi-user mode the searches read the index's descriptors and root from the file
   first, and the calls on the cursor hold the header counters and the whole index
   file while they run. These answer ZR_RECORD_COUNT_CHANGED when another program has
   added or purged records since this client last read the header, or has purged or
   reused the cursor's record: the header has been read again by then, so the same call
   made again goes on from the cursor; to be sure of the order, place the cursor anew
   (ZRGETI with the last key seen, say). */

/* ZRGETI: finds the record whose key equals key and reads it.
     key  a full key image of index nl (see "key image" under "Words used throughout")
   Among equal keys it finds the first in index order, the record at the highest
   position (the last added of them in a file that only grows); the cursor then stands
   on it, so ZRGETNI gives the next record with the same key.
   Returns 0; ZR_KEY_NOT_FOUND when no key equals it (also key NULL), and the index has
   no cursor then; argument statuses, read failures, lock statuses. */
ZR_API int16_t ZRGETI(int16_t k, int16_t l, int16_t nl, const void* key, void* data, int16_t* deleted, int16_t _hh);

/* ZRGETCI: reads the record at index nl's cursor again; the cursor does not move.
   Returns 0; ZR_NO_CURRENT_KEY (no cursor: right after opening, after a search that
   found nothing, or with cursor flag 'n'); ZR_RECORD_COUNT_CHANGED in multi-user mode;
   argument statuses, read failures, lock statuses. */
ZR_API int16_t ZRGETCI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);

/* Walking in key order: ZRGETFI, ZRGETLI, ZRGETNI, ZRGETPI.

     call     puts the cursor on   at the end of the index
     ZRGETFI  the first key        -
     ZRGETLI  the last key         -
     ZRGETNI  the next key         ZR_END_OF_INDEX: the cursor was on the last key; it is
                                   placed there again and that record read into data
                                   (ZR_END_REPOSITION when this fails, also when
                                   another program's lock refused it: the end was
                                   reached all the same, and ZRGETLI places the
                                   cursor there once the lock is gone)
     ZRGETPI  the previous key     ZR_BEGIN_OF_INDEX: the same on the first key
                                   (ZR_BEGIN_REPOSITION; ZRGETFI places it)

   Each reads the record at the new cursor. ZRGETFI then ZRGETNI (or ZRGETLI then
   ZRGETPI) visits every key once, in order, deleted records included; at the end each
   further step answers the same again, and a step the other way moves on as usual.
   ZRGETFI and ZRGETLI need no cursor (on an index with flag 'n' they read the record
   and keep none); ZRGETNI and ZRGETPI need one (ZR_NO_CURRENT_KEY).
   Returns 0 or a status: ZR_NO_RECORDS (ZRGETFI, ZRGETLI: the data file holds no
   records), ZR_NO_CURRENT_KEY (also ZRGETFI, ZRGETLI on an index that holds no keys),
   those of the table, ZR_RECORD_COUNT_CHANGED (ZRGETNI, ZRGETPI in multi-user mode),
   ZR_NULL_CHILD and ZR_READ_NODE (a damaged index), argument statuses, read failures,
   lock statuses. A step that fails on its way through the tree leaves the index without
   a cursor, as does ZRGETFI or ZRGETLI that cannot read its record; ZRGETNI or ZRGETPI
   that cannot read the record keeps the cursor on the new key. */
ZR_API int16_t ZRGETFI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETLI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETNI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETPI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);

/* ZRSTATI: describes index nl of index file l. Out-values, each of which may be NULL:
     order     the order as given to ZRCRIND: half the number of entries a node holds
               (for a default order, half the number computed)
     nodesize  the size in bytes of every node of the index
     ret       one character: 'y' when the index keeps a cursor in this open, else 'n'
     key       the key segments: keytype, keysize and offset of the first numkey
               elements, and numkey; the later elements are not written
   In multi-user mode the index's descriptors are read from the file first.
   Returns 0, an argument status, a read failure or a lock status. */
ZR_API int16_t ZRSTATI(int16_t k, int16_t l, int16_t nl, uint16_t* order, uint16_t* nodesize, char* ret,
                       _zrkeys* key, int16_t _hh);

/* Partial-key searches: ZRGETIP and ZRGETIPP find records by the leading part of a key.
     key      the partial key: the first numkeys segments of the index, packed in
              segment order as in a full key image. When the last of them is a
              string, only its first lklen bytes count, and fewer when key has a zero
              byte there that matches: "APPLE" and a zero byte, with lklen 8, finds
              APPLE but not APPLET.
     numkeys  how many leading segments take part: 1 to the index's numkey (else
              ZR_IP_BAD_SEGMENTS from ZRGETIP, ZR_IPP_BAD_SEGMENTS from ZRGETIPP)
     lklen    for a string as the last segment 1 to its keysize (else ZR_IP_BAD_LENGTH,
              ZR_IPP_BAD_LENGTH); for the other types the whole segment counts and
              lklen is not looked at
   ZRGETIP reads the first record, in index order, whose key begins with the partial
   key and puts the cursor on it; ZRGETNI then walks on, through keys that may no
   longer begin with it. Returns 0, or ZR_PARTIAL_NOT_FOUND (also key NULL) and the
   index without a cursor.
   ZRGETIPP always puts the cursor somewhere and reads the record there:
     0                 on the first key that begins with the partial key
     ZR_PARTIAL_BELOW  (1) none begins so: on the greatest key below it, the last key
                       of the index when it sorts after every key
     ZR_PARTIAL_FIRST  (2) none begins so and it sorts before every key: on the first key
   or answers ZR_NO_CURRENT_KEY when the index holds no keys, and, on an index without
   a cursor, also when no key begins with the partial key and a key lies above it (the
   answer needs a step back, which needs the cursor); ZR_IPP_BAD_LENGTH also for key
   NULL.
   Both: argument statuses, read failures, lock statuses (in multi-user mode the search
   holds the index file). */
ZR_API int16_t ZRGETIP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                       void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETIPP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                        void* data, int16_t* deleted, int16_t _hh);

/* ZRSETD2I: makes the record at index nl's cursor the data file's current record and
   stores its number in *rec. The index cursor stays. For variable-length records the
   number is counted from record 1, prefix by prefix.
   Returns 0, ZR_NO_CURRENT_KEY, ZR_BAD_RECORD_NUMBER (the entry names no record: a
   damaged index), ZR_RECORD_COUNT_CHANGED in multi-user mode, argument statuses, read
   failures or lock statuses. */
ZR_API int16_t ZRSETD2I(int16_t k, int16_t l, int16_t nl, int32_t* rec, int16_t _hh);

/* ZRSETI2D: puts index nl's cursor on the entry of the data file's current record:
   that record's own entry, not merely the first of its equal keys.
     data     receives the current record (room for the longest record)
     dumdata  receives the record's key image followed by its 4-byte record location:
              the sum of the segment sizes plus 4 bytes, at most 5004
     rec      out: the current record's number
   Returns 0, the cursor on the entry; ZR_NO_INDEX_ENTRY (1) when the record has no
   entry in this index (it was added while the index file was closed), the index then
   without a cursor; the statuses of ZRGETCD (ZR_NO_CURRENT also for data or dumdata
   NULL); ZR_NOMEM_WORK; argument statuses, read failures, lock statuses. In multi-user
   mode the index's descriptors are not read again first. */
ZR_API int16_t ZRSETI2D(int16_t k, int16_t l, int16_t nl, void* data, void* dumdata, int32_t* rec, int16_t _hh);

/* ---- Multi-user mode and locks ----

   In multi-user mode several programs, or several client handles of one program,
   share data and index files. Every read and write the library makes is then
   bracketed by a byte-range lock on exactly the bytes concerned (the header
   counters, a record, a node, the index descriptors, or a whole file while it is
   created, opened, purged or its keys change), and the header counters are read
   again before they are used and written at each change. A lock taken only to read
   (a lookup's or a walk's whole index file, a record read, the counters read) is a
   read lock, which any number of programs hold on the same bytes at once; a lock
   taken to change, and every lock of ZRLOCKD, ZRLOCKI and ZRLOCKDR, is a write lock,
   which shuts every other program out of its bytes. Every program that shares the
   files must be in multi-user mode.

   Who may open a file: every open data file and index file (ZROPEND, ZROPENI,
   ZRRBDBH, and the new file of ZRCRDATA and ZRCRIND) holds one byte of it, at
   2^31 + 1, behind every range the library locks, for as long as it is open: a
   write lock in single-user mode, a read lock in multi-user mode. A program in
   single-user mode thus has its files to itself: while it has a file open, every
   other open of it, in either mode, is refused with ZR_OPEN_ELSEWHERE, and while
   programs in multi-user mode have a file open, an open in single-user mode is
   refused so; programs in multi-user mode share it. The hold goes with the file's
   close, and with a killed program. Two client handles of one program, and two
   slots of one handle, are two open files and exclude each other exactly as two
   programs do: a file open in single-user mode is not opened again by the same
   program (close it first, or use multi-user mode for both). ZRMUSER changes the
   holds of the files open at the switch: switching on shares them; switching off
   makes them exclusive, and is refused with ZR_OPEN_ELSEWHERE (the mode stays on,
   every hold as it was) while another open has one of them in multi-user mode. On
   a file system without byte-range locks nothing is held and opens go on as
   before. `zrtool locks` shows each hold ("open in single-user mode by pid N").
   A file open for reading only (see ZROPEND) cannot take a write lock: in
   single-user mode it holds the byte with a read lock and marks the byte after
   it, 2^31 + 2, with another, and every open that may write the file is refused
   while it lasts (a single-user one by the read lock, a multi-user one by the
   mark), as the reader is refused while any other open has the file, another
   reader's included. In multi-user mode it holds as every other open does.

   No lock waits long: a refused lock is tried
   up to 200 times and then answered ZR_LOCKED, and the caller decides when to try
   again. Where an attempt is quick (a local file) the attempts follow each other
   back to back; where each is a round trip to a file server, they are spread over
   the time 200 such attempts would take (at most a quarter of a second), the first
   few at once and then after growing pauses. A lock belongs to the open file through which it was taken, so two handles
   of one program exclude each other as two programs do. The library takes the header
   counters first, then index files in increasing number. A client records at most
   five locks per file (ZR_LOCK_TABLE_FULL).
   In multi-user mode ZRCRDATA, ZROPEND, ZRRBDBH, ZRCRIND and ZROPENI first prove,
   on the file itself, that a lock taken through the new open is seen through a
   second open of it (a read lock on one byte past every range the library locks,
   at 2^31, asked after and released); when it is not, they answer ZR_NO_LOCKING,
   keep no slot and leave no new file behind. That proves the file system keeps
   the locks of one machine in one place. It cannot prove that other machines see
   them, nor that their caches show each other's writes: for files shared between
   machines, the file system must forward every lock to its server with its exact
   range and cache neither data nor file lengths on the clients. */

/* ZRMUSER: switches multi-user mode. multi 'y' or 'Y' turns it on and makes the
   client's lock table; 'n' or 'N' turns it off (the default) and drops the table
   without unlocking anything: locks still held stay with the system until their
   files are closed. Turning it off when it is off answers 0. Files may be open
   before or after the switch; turning it on writes out the records and nodes the
   client's files gathered (see "The files"), then the header counters still
   waiting for a close, and leaves their memory maps.
   Returns 0, ZR_NO_SHARING (the system offers no shared opening and byte-range locks;
   asked first, whatever multi is), ZR_BAD_MULTI_FLAG (any other value),
   ZR_MULTI_ALREADY_ON, ZR_NOMEM_LOCK_TABLE, ZR_WRITE_RECORD_LAST or ZR_WRITE_NODE
   (what was gathered cannot be written; the mode stays off), ZR_SEEK_HEADER_WRITE,
   ZR_WRITE_HEADER or ZR_FLUSH (the counters cannot be written; the mode stays off
   and they wait for the close as before), ZR_OPEN_ELSEWHERE
   (switching off while another open has one of the client's files open in
   multi-user mode: the mode stays on and the files shared), ZR_LOCK_FAILED (the
   system refused to change a file's hold; the mode stays as it was), or an
   argument status. The open files' holds follow the mode (see "Who may open a
   file" above). */
ZR_API int16_t ZRMUSER(char multi, int16_t _hh);

/* CHECK_SHARE_LOADED: 255 when the system offers what multi-user mode needs (shared
   opening and byte-range locks that belong to the open file), 0 when it does not.
   No client is needed. */
ZR_API int CHECK_SHARE_LOADED(void);

/* Explicit locks, held until the caller releases them (multi-user mode only):

     call      locks or unlocks                    outside multi-user mode  result
     ZRLOCKD   the whole data file k               ZR_LOCKD_NOT_MULTI       1 taken, 0 already covered
     ZRULOCKD  unlocks it                          ZR_LOCKD_NOT_MULTI       0
     ZRLOCKI   the whole index file l over k       ZR_LOCKI_NOT_MULTI       1 taken, 0 already covered
     ZRULOCKI  unlocks it                          ZR_LOCKI_NOT_MULTI       0
     ZRLOCKDR  record number rec of k              ZR_LOCKDR_NOT_MULTI      0
     ZRULCKDR  unlocks it                          ZR_LOCKDR_NOT_MULTI      0
     ZRULALLD  every lock recorded on data file k  ZR_ULALL_NOT_MULTI       how many, 0 to 5
     ZRULALLI  every lock recorded on index file l ZR_ULALL_NOT_MULTI       how many, 0 to 5

   While such a lock is held, the library's own reads and writes of those bytes for
   this client are answered from its lock table, and other programs' are refused
   (ZR_LOCKED). A lock answered 0 lies inside one the client holds already and adds
   nothing: one unlock releases the covering lock. An unlock names exactly a range
   that was locked, else ZR_UNLOCK_NOT_HELD or ZR_UNLOCK_NOT_HELD_FULL (a second
   ZRULOCKD, say).
   ZRLOCKDR and ZRULCKDR read the header counters first; rec must be 1 to the number
   of records (else ZR_LOCKDR_BAD_RECORD). A fixed-length record is locked for the
   record size from its place, its 3-byte prefix first (so its last three bytes lie
   outside); a variable-length record is locked whole, prefix included. Both make rec
   the current record. ZRULALLD and ZRULALLI release the locks in the order they were
   taken, and check k and l before the mode; the other calls check the mode first.
   Closing a file forgets its locks.
   Statuses: those of the table, argument statuses, lock statuses, and read failures
   of ZRLOCKDR and ZRULCKDR. */
ZR_API int16_t ZRLOCKD(int16_t k, int16_t _hh);
ZR_API int16_t ZRULOCKD(int16_t k, int16_t _hh);
ZR_API int16_t ZRULALLD(int16_t k, int16_t _hh);
ZR_API int16_t ZRLOCKI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRULOCKI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRULALLI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRLOCKDR(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRULCKDR(int16_t k, int32_t rec, int16_t _hh);

/* ---- Maintenance and interchange ---- */

/* ZRPURGE: removes the deleted records of data file k for good. The live records move
   down over the gaps in their order (each record's number becomes its place among
   them), the file is cut behind the last, the counters are reset, and every index
   file open over k is built again from its first node with the records that stay.
   Index files that are not open are left as they were and no longer match (build
   them again with ZRCRINDD).
     data    a work buffer for the longest record
     delrec  out: the number of records removed
   Returns 0: the current record is record 1, no place is offered for reuse, and no
   index has a cursor. Statuses: ZR_NOTHING_TO_PURGE (no record is deleted; nothing
   changed), ZR_SEEK_NODE_WRITE (the trees built again might pass the largest file
   length; nothing changed), ZR_TRUNCATE (the records are moved and the indexes built,
   but the file cannot be cut), ZR_BAD_RECORD_LENGTH (data NULL), ZR_NOMEM_WORK,
   argument statuses, read and write failures, lock statuses (in multi-user mode the
   whole data file and every open index file are held for the whole purge). A purge
   that fails half way leaves the records it reached moved and the others in place,
   with the space between them as deleted records and counters to match; the indexes
   then hold only the records moved: purge again. */
ZR_API int16_t ZRPURGE(int16_t k, void* data, int32_t* delrec, int16_t _hh);

/* ZRRBDBH: opens the data file `name`, whose header counters cannot be trusted (its
   program ended without ZRCLOSED, say), and counts them again from the records: how
   many, how many deleted, the record size (the length of every record when all have
   one length, else -1; with no records the size the header gives, when it is one a
   data file can have, else -1) and where the next record goes. The length of the
   field table is taken from the header.
     data  a work buffer for the longest record (every record is read whole)
   Returns the data-file slot k, the file open as after ZROPEND (current record 1, no
   place offered for reuse). The new counters are written at once in multi-user or
   auto-update mode, else by ZRCLOSED. Index files are not touched: those of a
   program that ended without closing are out of step with the records (see
   "The files"), and are built again with ZRCRINDD or zrtool repair.
   Statuses: argument statuses, ZR_REBUILD_NO_FILE (no such file), ZR_NO_FREE_SLOT,
   ZR_BAD_RECORD_LENGTH (data NULL), ZR_REBUILD_OPEN, ZR_REBUILD_LENGTH, the stamp
   statuses of ZROPEND, read failures (a record cut short at the end of the file gives
   ZR_READ_PREFIX or ZR_READ_RECORD_LAST), write failures, lock statuses (in multi-user
   mode the file is locked whole). After a failure the file is closed and the slot free. */
ZR_API int16_t ZRRBDBH(const char* name, void* data, int16_t _hh);

/* ZREXPDB3: writes the live records of data file k, which must have fixed-length
   records, in storage order into the new dBase III file db3name (without memo
   fields): one dBase record per record, one column per mapping entry.
     db3name  path of the new file; it must not exist (ZR_DB3_EXISTS)
     db3fd    the column mapping, numfd entries (see _zrdb3fd); the width of 'L' and
              'D' entries is set to 1 and 8 in the caller's array
     numfd    1 to 128 entries. 0: a mapping is built from k's field table, which
              must hold fewer than 128 descriptors: one column per field, the fields
              taken to lie one after another from offset 0, the name from the first
              10 characters of f_desc:
                s  C, width f_length     c        C, width 1
                i h H U  N, width 6      l L      N, width 11
                f d  N, width 16 with 5 decimals
              A field of any other type letter makes the export fail
              (ZR_DB3_BAD_FIELD_TYPE).
     data     a work buffer for one record (the record size)
   Each value becomes text of exactly the column's width: numbers in decimal,
   right-aligned, f and d with db3dec decimals; texts up to their zero byte, filled
   with blanks on the right (a longer text is cut after the width). A number whose
   text is wider than its column fills the column with '*' instead, which dBase
   readers take for no value. The dBase header gives today's date (UTC) and the
   number of live records. The data file's current record is its last record
   afterwards.
   Returns 0 when every number fitted its column, else the count of numbers written
   as '*' (1 to 32767, at most): the file is complete either way. Statuses: argument statuses; ZR_DB3_BAD_COLUMNS (numfd below 0 or above
   128, db3fd NULL, or, numfd 0, no field table or 128 fields or more to build from); ZR_DB3_NOMEM_FIELDS and
   ZR_DB3_NOMEM_MAPPING (building the mapping); ZR_DB3_VARIABLE (variable-length
   records); ZR_BAD_RECORD_LENGTH (data NULL); ZR_DB3_BAD_FIELD_TYPE (a zrtype none of
   the ten, or a value not inside the record), all these before the new file is made;
   ZR_DB3_EXISTS; ZR_DB3_CREATE; ZR_DB3_BAD_COLUMN_TYPE; ZR_DB3_TOO_LONG (a dBase
   record over 65535 bytes); the write failures ZR_DB3_WRITE_PREFIX,
   ZR_DB3_WRITE_RESERVED, ZR_DB3_WRITE_COLUMN, ZR_DB3_WRITE_TERMINATOR,
   ZR_DB3_WRITE_DELETE_FLAG, ZR_DB3_WRITE_TEXT, ZR_DB3_SEEK_RECORD_LENGTH,
   ZR_DB3_WRITE_RECORD_LENGTH; read failures; lock statuses (in multi-user mode the
   header counters are held while the records are written). Every failure after the
   new file was made removes it again. */
ZR_API int16_t ZREXPDB3(int16_t k, const char* db3name, _zrdb3fd* db3fd, int16_t numfd, void* data, int16_t _hh);

/* ZRIMPDB3: loads the dBase III file dbase3 into the new data file `name`, which it
   leaves open. The new file has fixed-length records of the dBase record length less
   one and no field descriptors; every dBase record not marked deleted ('*') becomes
   one record, in file order: its bytes behind the delete flag, unchanged (the
   columns' text). The dBase columns are not interpreted, and the dBase file is only
   read.
     numrec   out: the number of records imported
     fixsize  out: the new record size
   Returns the data-file slot k. Statuses: argument statuses, ZR_DB3_OPEN,
   ZR_DB3_READ_HEADER, ZR_SEEK_RECORD_WRITE (more live records than a data file can
   hold), the statuses of ZRCRDATA (ZR_FILE_EXISTS; ZR_BAD_RECORD_SIZE for a dBase
   record length of 0, 1 or above 65500; ZR_NO_FREE_SLOT, ...), ZR_DB3_SEEK,
   ZR_DB3_NOMEM_RECORD, ZR_DB3_READ_RECORD (the file holds fewer records than its
   header counts), ZR_DB3_CLOSE, the statuses of ZRADD (ZR_BAD_RECORD_LENGTH for
   records over 65000 bytes), lock statuses (in multi-user mode the new file is locked
   whole). Every failure closes the dBase file and removes the new data file. */
ZR_API int16_t ZRIMPDB3(const char* name, const char* dbase3, int32_t* numrec, int32_t* fixsize, int16_t _hh);

/* ---- Value utilities ---- */

/* ZRSTRCVT: copies the zero-terminated text ins into out and cleans up the copy by
   the steps whose values add up to convert, in this order:
       1  remove every blank                  16  remove the trailing blanks
       2  keep only letters and blanks        32  make every run of blanks one blank
       4  keep only digits and blanks         64  letters to upper case
       8  remove the leading blanks          128  letters to lower case (after 64)
   Letters are A to Z and a to z, digits 0 to 9; other bytes are neither, so steps 2
   and 4 drop them. A convert of 255 or more takes every step, a negative one none.
   out must have room for ins and its zero byte; it may be ins itself. No client, no
   result; a NULL out or ins does nothing. */
ZR_API void ZRSTRCVT(char* out, const char* ins, int16_t convert);

/* ZRINITBF: stores the byte constant into the first `bytes` bytes (0 to 65535) at
   to. No client, no result; a NULL to does nothing. */
ZR_API void ZRINITBF(uint16_t bytes, signed char constant, void* to);

/* ---- Status texts ----

   zr_status_text: a sentence that says what a status value means, for
   messages to people; a value that several calls give with different
   meanings has them all in its sentence (for instance 1: moved by an update,
   the greatest key below by ZRGETIPP, no entry by ZRSETI2D). Any int16_t is
   accepted: a value that is no status of this library gives a sentence that
   says so. The text is static and must not be freed. No client is needed. */
ZR_API const char* zr_status_text(int16_t status);

/* ---- The system's reason ----

   A status that comes from a failed system call carries the system's reason,
   its errno value: the creates and opens (ZR_CREATE_DATA, ZR_CREATE_INDEX,
   ZR_OPEN_DATA, ZR_OPEN_INDEX, ZR_REBUILD_OPEN, ZR_DB3_OPEN, ZR_DB3_CREATE), the
   read and write failures and the dBase III reads and writes, ZR_TRUNCATE,
   ZR_FLUSH, ZR_CLOSE_DATA, ZR_CLOSE_INDEX, ZR_LOCK_FAILED, and a seek failure
   where the file's length was asked. A read that falls short at the end of the
   file, a refused argument, a damaged file or a lock held by another program
   carry none (0).

   zr_last_error: the errno of the last system call that failed during the
   last call made on client handle _hh (any call that takes the handle), or 0
   when that call met no such failure; 0 for a handle outside 0 to 9. Each call
   on a handle forgets what the one before it left, so ask right after the call
   that failed, on the thread that made it (threads on their own handles never
   see each other's reasons).

   zr_thread_last_error: the same for the last call the calling thread made,
   whatever its handle (for a wrapper that knows no handle where it reports).

   zr_status_reason: writes zr_status_text(status), then, when error is not 0,
   ": " and the system's sentence for it ("ZRCRDATA: the data file cannot be
   created: No such file or directory") into buf, cut to size - 1 bytes and
   ended by a zero byte (nothing is written when size is 0 or buf NULL).
   Returns the length of the whole text, as snprintf does. */
ZR_API int zr_last_error(int16_t _hh);
ZR_API int zr_thread_last_error(void);
ZR_API size_t zr_status_reason(int16_t status, int error, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZR_H */
