/*
 * zr.h - the call interface of the zr record manager.
 *
 * Records live in data files and are found again through B-tree index files.
 * Every call but ZRINIT takes the client handle returned by ZRINIT as its last
 * argument and returns a signed 16-bit status: 0 for success, a negative value
 * for a failure (the ZR_ constants below), and for a few calls a non-negative
 * result. Plain C99 and C++ alike.
 */
#ifndef ZR_H
#define ZR_H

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

/* ---- Caller-visible records, byte-packed ---- */

#pragma pack(push, 1)

/* One field descriptor of a data file's field table. */
typedef struct _zr_field {
    char f_type;      /* type letter: s c i h H U l L f d */
    char f_desc[33];  /* name or description, stored as given */
    uint16_t f_length;
} _zr_field;

/* The segments of one index key. */
typedef struct _zrkeys {
    char keytype[20];
    uint16_t keysize[20];
    uint16_t offset[20];
    int16_t numkey;
} _zrkeys;

/* The caller's description of one index to create. */
typedef struct _zrcrind {
    uint16_t order;
    _zrkeys key;
    char ret; /* "y": keep a cursor for this index */
} _zrcrind;

/* One column of a dBase III export mapping. */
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

enum zr_status {
    ZR_OK = 0,

    /* Successes with a note. */
    ZR_MOVED = 1,             /* update calls: the record was deleted and added anew */
    ZR_PARTIAL_BELOW = 1,     /* ZRGETIPP: no key begins so; cursor on the greatest key below */
    ZR_PARTIAL_FIRST = 2,     /* ZRGETIPP: no key begins so; cursor on the first key */
    ZR_NO_INDEX_ENTRY = 1,    /* ZRSETI2D: the current record has no entry in the index */

    /* Refused arguments and unsuitable states. */
    ZR_FILE_EXISTS = -1,
    ZR_NO_DATA_FILE = -2,
    ZR_NO_INDEX_FILE = -3,
    ZR_LAST_RECORD = -4,
    ZR_NEED_FIXED = -5,
    ZR_FIRST_RECORD = -6,
    ZR_NOT_DELETED = -7,
    ZR_ALREADY_DELETED = -8,
    ZR_NO_RECORDS = -9,
    ZR_NO_CURRENT_KEY = -10,
    ZR_END_OF_INDEX = -11,
    ZR_BEGIN_OF_INDEX = -12,
    ZR_KEY_NOT_FOUND = -13,
    ZR_KEY_RECORD_DELETED = -14,
    ZR_KEY_RECORD_NOT_DELETED = -15,
    ZR_LENGTH_CHANGED = -16,
    ZR_EMPTY_FIRST = -17,
    ZR_EMPTY_LAST = -18,
    ZR_NOTHING_TO_PURGE = -19,
    ZR_KEY_CHANGED = -20,
    ZR_CURSOR_KEY_DELETED = -21,
    ZR_CURSOR_KEY_NOT_DELETED = -22,
    ZR_CURRENT_DELETED = -23,
    ZR_CURRENT_NOT_DELETED = -24,
    ZR_DB3_EXISTS = -25,
    ZR_DB3_BAD_COLUMNS = -26,
    ZR_DB3_VARIABLE = -27,
    ZR_DB3_TOO_LONG = -28,
    ZR_PARTIAL_NOT_FOUND = -29,
    ZR_REBUILD_NO_FILE = -30,
    ZR_DB3_NOMEM_FIELDS = -31,
    ZR_UPDATE_DELETED = -32,   /* ZRUPD */
    ZR_DB3_NOMEM_MAPPING = -32, /* ZREXPDB3 */
    ZR_UPCI_DELETED = -33,
    ZR_UPI_DELETED = -34,
    ZR_BAD_RECORD_SIZE = -50,
    ZR_CLIENT_NOT_INIT = -51,       /* the client handle is not given out (see ZR_BAD_CLIENT) */
    ZR_NO_FREE_SLOT = -52,
    ZR_BAD_ORDER = -53,
    ZR_BAD_STRING_SIZE = -55,
    ZR_BAD_KEY_TYPE = -56,
    ZR_INDEX_EXISTS = -57,
    ZR_BAD_SEGMENT_COUNT = -58,
    ZR_BAD_SEGMENT_OFFSET = -59,
    ZR_TOO_MANY_INDEX_FILES = -60,
    ZR_BAD_DATA_NUMBER = -61,
    ZR_DATA_NOT_OPEN = -62,
    ZR_NOMEM_INDEX_FILE = -63,
    ZR_NODE_TOO_LARGE = -64,
    ZR_BAD_CURSOR_FLAG = -65,
    ZR_NOMEM_INDEX = -66,
    ZR_NOMEM_ROOT = -67,
    ZR_NOMEM_CURSOR = -68,
    ZR_NOMEM_WORK = -69,
    ZR_BAD_INDEX_FILE_NUMBER = -70,
    ZR_INDEX_FILE_NOT_OPEN = -71,
    ZR_BAD_SIGNATURE = -72,
    ZR_BAD_RECORD_LENGTH = -73,
    ZR_NOMEM_PATH = -74,
    ZR_NOMEM_KEYSAVE = -75,
    ZR_NO_CURRENT = -76,
    ZR_BAD_RECORD_NUMBER = -77,
    ZR_UPCD_NO_CURRENT = -79,
    ZR_DELCD_NO_CURRENT = -80,
    ZR_BAD_VERSION_TYPE = -81,
    ZR_CLOSE_DATA = -82,
    ZR_CLOSE_INDEX = -83,
    ZR_DB3_READ_HEADER = -84,
    ZR_DB3_OPEN = -85,
    ZR_DB3_SEEK = -86,
    ZR_DB3_NOMEM_RECORD = -87,
    ZR_DB3_READ_RECORD = -88,
    ZR_DB3_CLOSE = -89,
    ZR_DB3_CREATE = -90,
    ZR_IP_BAD_SEGMENTS = -91,
    ZR_IP_BAD_LENGTH = -92,
    ZR_BAD_AUTOUP_FLAG = -93,
    ZR_IPP_BAD_SEGMENTS = -94,
    ZR_IPP_BAD_LENGTH = -95,
    ZR_TRUNCATE = -96,
    ZR_BAD_PRECISION = -97,

    /* Multi-user mode and locking. */
    ZR_BAD_MULTI_FLAG = -200,
    ZR_LOCKED = -201,
    ZR_NO_LOCKING = -203,
    ZR_LOCK_FAILED = -204,
    ZR_LOCKI_NOT_MULTI = -205,
    ZR_MULTI_ALREADY_ON = -206,
    ZR_NOMEM_LOCK_TABLE = -207,
    ZR_LOCK_NO_POSITION = -208,
    ZR_UNLOCK_NOT_HELD = -209,
    ZR_UNLOCK_NOT_HELD_FULL = -210,
    ZR_LOCK_TABLE_FULL = -211,
    ZR_RECORD_COUNT_CHANGED = -212,
    ZR_LOCKD_NOT_MULTI = -213,
    ZR_LOCKDR_NOT_MULTI = -214,
    ZR_LOCKDR_BAD_RECORD = -215,
    ZR_ULALL_NOT_MULTI = -216,
    ZR_TOO_MANY_INDEXES = -217,
    ZR_WRITE_FIELD = -218,
    ZR_TOO_MANY_FIELDS = -219,      /* ZRCRDATA */
    ZR_READ_FIELDS_FIRST = -219,    /* ZRFIELDS */
    ZR_READ_FIELDS = -220,
    ZR_DUPLICATE_KEY = -222,
    ZR_NO_SHARING = -223,

    /* Internal allocation, position and repositioning. */
    ZR_NOMEM_CURSOR_PATH = -300,
    ZR_BAD_INDEX_NUMBER = -301,
    ZR_BAD_MAJOR_VERSION = -302,
    ZR_BAD_MINOR_VERSION = -303,
    ZR_SEEK_HEADER_WRITE = -304,
    ZR_BEGIN_REPOSITION = -307,
    ZR_END_REPOSITION = -308,
    ZR_FLUSH = -309,
    ZR_UPCD_DELETED = -310,

    /* Files that cannot be created, opened, positioned, read or written. */
    ZR_CREATE_DATA = -1000,
    ZR_SEEK_STAMP = -1001,
    ZR_WRITE_STAMP = -1002,
    ZR_SEEK_HEADER_READ = -1003,
    ZR_WRITE_HEADER = -1004,
    ZR_CREATE_INDEX = -1005,
    ZR_RESTORE_WORK_FIRST = -1006,
    ZR_RESTORE_WORK_SECOND = -1007,
    ZR_SEEK_INDEX_HEADER_WRITE = -1008,
    ZR_SEEK_NODE_WRITE = -1010,     /* also: a node would make the index file longer than 2147483647 bytes */
    ZR_WRITE_NODE = -1011,
    ZR_OPEN_DATA = -1012,
    ZR_READ_HEADER = -1013,
    ZR_SEEK_SIGNATURE = -1014,
    ZR_READ_SIGNATURE = -1015,
    ZR_OPEN_INDEX = -1016,
    ZR_SEEK_INDEX_HEADER_READ = -1017,
    ZR_SEEK_NODE_READ = -1018,
    ZR_READ_NODE = -1019,
    ZR_READ_INDEX_HEADER = -1020,
    ZR_WRITE_INDEX_HEADER = -1021,
    ZR_SEEK_RECORD_WRITE = -1022,   /* also: a record would make the data file longer than 2147483647 bytes */
    ZR_WRITE_RECORD_FIRST = -1024,
    ZR_WRITE_RECORD_LAST = -1025,
    ZR_READ_RECORD_FIRST = -1026,
    ZR_READ_RECORD_LAST = -1027,
    ZR_SEEK_RECORD = -1028,
    ZR_READ_PREFIX = -1029,
    ZR_DELD_SEEK_MARK = -1030,
    ZR_UNDELD_SEEK_MARK = -1031,
    ZR_NULL_CHILD = -1032,
    ZR_DELI_SEEK_MARK = -1033,
    ZR_UNDELI_SEEK_MARK = -1034,
    ZR_DELCI_SEEK_MARK = -1035,
    ZR_UDELCI_SEEK_MARK = -1036,
    ZR_DELCD_SEEK_MARK = -1037,
    ZR_UDELCD_SEEK_MARK = -1038,
    ZR_SEEK_VERSION = -1039,
    ZR_READ_VERSION = -1040,
    ZR_DB3_WRITE_PREFIX = -1041,
    ZR_DB3_WRITE_RESERVED = -1042,
    ZR_DB3_BAD_COLUMN_TYPE = -1043,
    ZR_DB3_WRITE_COLUMN = -1044,
    ZR_DB3_WRITE_TERMINATOR = -1045,
    ZR_DB3_BAD_FIELD_TYPE = -1046,
    ZR_DB3_WRITE_TEXT = -1047,
    ZR_DB3_SEEK_RECORD_LENGTH = -1048,
    ZR_DB3_WRITE_RECORD_LENGTH = -1049,
    ZR_DB3_WRITE_DELETE_FLAG = -1050,
    ZR_REBUILD_OPEN = -1051,
    ZR_REBUILD_LENGTH = -1052,
    ZR_LOCK_RESTORE_POSITION = -1101,

    /* Other values. */
    ZR_OPEN_LOCKED = -2919,
    ZR_WRITE_INDEX_COUNT = -3000,
    ZR_SEEK_INDEX_COUNT = -3005,
    ZR_READ_INDEX_COUNT = -3006,
    ZR_NO_FREE_CLIENT = -4000,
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

ZR_API int16_t ZRINIT(void);
ZR_API void ZRFREE(int16_t _hh);
ZR_API void ZRREMWIN(int16_t _hh);
ZR_API int16_t ZRAUTOUP(char up, int16_t _hh);
ZR_API void ZRDELOW(char yesno, int16_t _hh);
ZR_API int16_t ZRSPDOUB(int16_t p, int16_t _hh);

/* ---- Data files ---- */

ZR_API int16_t ZRCRDATA(const char* name, int32_t fixsize, uint16_t num_fd, _zr_field* fd, int16_t _hh);
ZR_API int16_t ZROPEND(const char* name, int16_t _hh);
ZR_API int16_t ZRCLOSED(int16_t k, int16_t _hh);
ZR_API int16_t ZRSTATD(int16_t k, int32_t* numrec, int32_t* delrec, int32_t* size, int32_t* currec,
                       int32_t* fields, int16_t _hh);
ZR_API int16_t ZRFIELDS(int16_t k, _zr_field* fd, int16_t _hh);
ZR_API int16_t ZRVERNUM(int16_t type, int16_t* major, int16_t* minor, int16_t k, int16_t l, int16_t _hh);

/* ---- Reading in storage order ---- */

ZR_API int16_t ZRGETD(int16_t k, int32_t rec, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETFD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETLD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETND(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETPD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETCD(int16_t k, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRRECD(int16_t k, int32_t* rec, int16_t* deleted, uint16_t* len, int16_t _hh);

/* ---- Index files ---- */

ZR_API int16_t ZRCRIND(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, int16_t _hh);
ZR_API int16_t ZRCRINDD(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, void* data, int16_t _hh);
ZR_API int16_t ZROPENI(int16_t k, const char* name, char* ret, int16_t _hh);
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

ZR_API int16_t ZRADD(int16_t k, const void* data, int32_t datasize, char duprec, int16_t _hh);
ZR_API int16_t ZRDELD(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRUNDELD(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRDELCD(int16_t k, int16_t _hh);
ZR_API int16_t ZRUDELCD(int16_t k, int16_t _hh);
ZR_API int16_t ZRDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh);
ZR_API int16_t ZRUNDELI(int16_t k, int16_t l, int16_t nl, const void* key, int16_t _hh);
ZR_API int16_t ZRDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh);
ZR_API int16_t ZRUDELCI(int16_t k, int16_t l, int16_t nl, int16_t _hh);
ZR_API int16_t ZRUPD(int16_t k, int32_t rec, const void* data, int32_t datasize, int16_t* deleted, void* dumdata,
                     int16_t ind, int16_t _hh);
ZR_API int16_t ZRUPCD(int16_t k, const void* data, int32_t datasize, int16_t* deleted, void* dumdata, int16_t ind,
                      int16_t _hh);
ZR_API int16_t ZRUPI(int16_t k, int16_t l, int16_t nl, const void* key, const void* data, int32_t datasize,
                     int16_t* deleted, void* dumdata, int16_t ind, int16_t _hh);
ZR_API int16_t ZRUPCI(int16_t k, int16_t l, int16_t nl, const void* data, int32_t datasize, int16_t* deleted,
                      void* dumdata, int16_t ind, int16_t _hh);

/* ---- Reading through an index ---- */

ZR_API int16_t ZRGETI(int16_t k, int16_t l, int16_t nl, const void* key, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETCI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETFI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETLI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETNI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETPI(int16_t k, int16_t l, int16_t nl, void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRSTATI(int16_t k, int16_t l, int16_t nl, uint16_t* order, uint16_t* nodesize, char* ret,
                       _zrkeys* key, int16_t _hh);
ZR_API int16_t ZRGETIP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                       void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRGETIPP(int16_t k, int16_t l, int16_t nl, const void* key, int16_t numkeys, uint16_t lklen,
                        void* data, int16_t* deleted, int16_t _hh);
ZR_API int16_t ZRSETD2I(int16_t k, int16_t l, int16_t nl, int32_t* rec, int16_t _hh);
ZR_API int16_t ZRSETI2D(int16_t k, int16_t l, int16_t nl, void* data, void* dumdata, int32_t* rec, int16_t _hh);

/* ---- Multi-user mode and locks ---- */

ZR_API int16_t ZRMUSER(char multi, int16_t _hh);
ZR_API int CHECK_SHARE_LOADED(void);
ZR_API int16_t ZRLOCKD(int16_t k, int16_t _hh);
ZR_API int16_t ZRULOCKD(int16_t k, int16_t _hh);
ZR_API int16_t ZRULALLD(int16_t k, int16_t _hh);
ZR_API int16_t ZRLOCKI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRULOCKI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRULALLI(int16_t k, int16_t l, int16_t _hh);
ZR_API int16_t ZRLOCKDR(int16_t k, int32_t rec, int16_t _hh);
ZR_API int16_t ZRULCKDR(int16_t k, int32_t rec, int16_t _hh);

/* ---- Maintenance and interchange ---- */

ZR_API int16_t ZRPURGE(int16_t k, void* data, int32_t* delrec, int16_t _hh);
ZR_API int16_t ZRRBDBH(const char* name, void* data, int16_t _hh);
ZR_API int16_t ZREXPDB3(int16_t k, const char* db3name, _zrdb3fd* db3fd, int16_t numfd, void* data, int16_t _hh);
ZR_API int16_t ZRIMPDB3(const char* name, const char* dbase3, int32_t* numrec, int32_t* fixsize, int16_t _hh);

/* ---- Value utilities ---- */

ZR_API void ZRSTRCVT(char* out, const char* ins, int16_t convert);
ZR_API void ZRINITBF(uint16_t bytes, signed char constant, void* to);

/* ---- Status texts ----

   zr_status_text: a sentence that says what a status value means, for
   messages to people; a value that several calls give with different
   meanings has them all in its sentence (for instance 1: moved by an update,
   the greatest key below by ZRGETIPP, no entry by ZRSETI2D). Any int16_t is
   accepted: a value that is no status of this library gives a sentence that
   says so. The text is static and must not be freed. No client is needed. */
ZR_API const char* zr_status_text(int16_t status);

#ifdef __cplusplus
}
#endif

#endif /* ZR_H */
