// The library frame: per-client tables, the slot and work-buffer records, the
// argument checks every call runs first, and the little-endian helpers shared by
// the file formats.
#pragma once

#include <cstdint>
#include <cstring>

#include "os/os.h"
#include "zr.h"

namespace zr {

constexpr int kClients = 10;
constexpr int kDataSlots = 5;
constexpr int kIndexSlots = 5;
constexpr int kIndexesPerFile = 8;
constexpr int kPathEntries = 50;
constexpr int kPathBytes = kPathEntries * 4;
constexpr int kKeySaveBytes = 5004;
constexpr uint16_t kLockRetries = 200;
constexpr int16_t kDefaultPrecision = 3;

// Slot states (`update` of a data-file slot).
constexpr char kSlotNeverUsed = 0;
constexpr char kSlotFree = 'u';
constexpr char kSlotClean = 'n';
constexpr char kSlotDirty = 'y';

// ---- little-endian encoding of on-disk integers ----

inline uint16_t get_le16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get_le32u(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline int32_t get_le32(const void* p) { return static_cast<int32_t>(get_le32u(p)); }
inline int16_t get_le16s(const void* p) { return static_cast<int16_t>(get_le16(p)); }
inline void put_le16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_le32(void* p, int32_t v) { put_le32(p, static_cast<uint32_t>(v)); }

} // namespace zr

// ---- the records of a client ----

// The header counters of a data file, as held in memory.
struct _zrdata {
    int32_t numrec;   // records in the file, live and deleted
    int32_t delrec;   // of those, marked deleted
    int32_t size;     // fixed record length, or -1 for variable-length records
    int32_t nextdata; // where the next appended record begins
    int32_t fields;   // bytes of the field table
};

struct _zrinval; // an open index file (index subsystem)
struct _multiev; // a client's lock table (lock subsystem)

// One data-file slot of a client.
struct _fileman {
    char update;          // slot state, see kSlot*
    _zrdata _dat;         // header counters
    int16_t fdata;        // handle of the open data file, -1 when closed
    _zrinval* _inval[5];  // index files open over it
    int16_t numindex;     // how many
    int32_t datapos;      // position of the current record's prefix
    int32_t currec;       // current record number, 0 = none
    int32_t owrec;        // deleted record the next add may take, -1 = none
};

// A client's work buffers.
struct _filewrk {
    uint8_t* worknode;
    uint8_t* dumnode;
    int32_t* dumlist;  // path stack: 50 node addresses
    uint8_t* keysave;  // 5004 bytes
    uint16_t size;     // size of the node buffers now allocated
};

// ---- the per-client tables, indexed by the client handle ----

extern int16_t __bthandle[zr::kClients];
extern _fileman __zr[zr::kClients][zr::kDataSlots];
extern _filewrk __zrwrk[zr::kClients];
extern _multiev* __zrms[zr::kClients];
extern char __zrmuser[zr::kClients];
extern char __zrautup[zr::kClients];
extern char __zrdelup[zr::kClients];
extern int16_t __zrprec[zr::kClients];
extern int32_t __zrlkpos[zr::kClients];
extern uint16_t _ZR_LOCK_RETRYS[zr::kClients];

// ---- argument checks ----

// A data-file number in range, with a data file open in that slot.
int16_t _ZRCHKST(int16_t k, int16_t _hh);
// _ZRCHKST, and the slot has a current record.
int16_t _ZRCHKSC(int16_t k, int16_t _hh);
// The data file holds fixed-length records (-5 for variable-length ones).
int16_t _ZRCHKVL(int16_t k, int16_t _hh);
// _ZRCHKST, an index file open in slot l and, with `flag`, an index number nl of that file.
int16_t _ZRCHKDI(int16_t k, int16_t l, int16_t nl, int16_t flag, int16_t _hh);
// For a call that would write: ZR_READ_ONLY when the data file in slot k or an
// index file open over it was opened for reading only; 0 otherwise (also for a
// slot _ZRCHKST refuses: the call's own checks answer then).
int16_t _ZRCHKWR(int16_t k, int16_t _hh);
// A free data-file slot for a file being created or opened, or a status.
int16_t _ZRGETST(int16_t _hh);

namespace zr {
// Held while the handle table is searched or changed, so that ZRINIT and
// ZRREMWIN may be called from any thread at once. Everything else of a client
// belongs to the one thread that uses its handle.
class HandleTableGuard {
public:
    HandleTableGuard();
    ~HandleTableGuard();
    HandleTableGuard(const HandleTableGuard&) = delete;
    HandleTableGuard& operator=(const HandleTableGuard&) = delete;
};

// A handle that can index the tables at all; anything else is refused with
// ZR_BAD_CLIENT before a table is touched.
inline bool client_in_range(int16_t h) { return h >= 0 && h < kClients; }
// A handle that ZRINIT gave out and ZRREMWIN has not given back.
inline bool client_in_use(int16_t h) { return __bthandle[h] == h; }
// In use and still holding the path stack and key save area that ZRFREE
// releases: only such a client can descend an index.
inline bool client_ready(int16_t h) {
    return client_in_use(h) && __zrwrk[h].dumlist != nullptr && __zrwrk[h].keysave != nullptr;
}
inline bool multi_user(int16_t h) { return __zrmuser[h] == 'y'; }
inline bool auto_update(int16_t h) { return __zrautup[h] == 'y'; }
inline bool delete_reuse(int16_t h) { return __zrdelup[h] == 'y'; }
// A file just opened for the client set to reach the disk the way its modes
// ask (positioned in multi-user mode, else through the map, gathering appends
// unless auto-update is on).
void set_file_access(int16_t fd, int16_t hh);
// Every open file of the client set so after a switch of mode; a failure to
// write out what was gathered is ZR_WRITE_RECORD_LAST or ZR_WRITE_NODE.
int16_t apply_file_access(int16_t hh);
inline bool yes(char c) { return c == 'y' || c == 'Y'; }
inline bool no(char c) { return c == 'n' || c == 'N'; }
} // namespace zr

// Opens every public call that takes a client handle and returns a status: a
// handle outside the tables is refused with ZR_BAD_CLIENT, one that `usable`
// refuses with ZR_CLIENT_NOT_INIT, before anything is touched.
#define ZR_CHECK_CLIENT_AS(h, usable)                                                                                  \
    const zr::os::ReasonScope zr_reason_scope_(h);                                                                     \
    do {                                                                                                               \
        if (!zr::client_in_range(h)) return ZR_BAD_CLIENT;                                                             \
        if (!usable(h)) return ZR_CLIENT_NOT_INIT;                                                                     \
    } while (0)
// Most calls need a handle given out whose buffers ZRFREE has not released.
#define ZR_CHECK_CLIENT(h) ZR_CHECK_CLIENT_AS(h, zr::client_ready)
// The closing calls need none of the buffers: a client that called ZRFREE
// before closing its files can still close them.
#define ZR_CHECK_CLIENT_CLOSE(h) ZR_CHECK_CLIENT_AS(h, zr::client_in_use)
