// The per-client tables: the whole state of the library.
#include <mutex>

#include "client/client.h"

namespace {
std::mutex handle_table;
} // namespace

zr::HandleTableGuard::HandleTableGuard() { handle_table.lock(); }
zr::HandleTableGuard::~HandleTableGuard() { handle_table.unlock(); }

// Minus one marks a free handle. Raising kClients needs more initializers here: an entry left out
// becomes 0, which ZRINIT does not take as free.
int16_t __bthandle[zr::kClients] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Starts zero-filled, so update reads kSlotNeverUsed and _ZRGETST refuses the client until ZRINIT
// frees its slots.
_fileman __zr[zr::kClients][zr::kDataSlots];
_filewrk __zrwrk[zr::kClients];
_multiev* __zrms[zr::kClients];
char __zrmuser[zr::kClients];
char __zrautup[zr::kClients];
char __zrdelup[zr::kClients];
int16_t __zrprec[zr::kClients];
int32_t __zrlkpos[zr::kClients];
uint16_t _ZR_LOCK_RETRYS[zr::kClients];
