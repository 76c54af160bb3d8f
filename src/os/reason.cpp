// The system's reason for a failure: the errno of the last system call that
// failed inside a public call, kept for the client handle the call was made
// on and for the thread that made it.
#include <atomic>
#include <cerrno>

#include "os/os.h"

namespace zr::os {

namespace {
// Read by any thread (zr_last_error), written by the handle's own.
std::atomic<int> by_client[kReasonClients];
thread_local std::atomic<int>* current = nullptr;
thread_local int depth = 0;
thread_local int of_thread = 0;
} // namespace

ReasonScope::ReasonScope(int client) {
    if (depth++ > 0) return; // a call made inside another keeps the outer one's
    current = client >= 0 && client < kReasonClients ? &by_client[client] : nullptr;
    if (current) current->store(0, std::memory_order_relaxed);
    of_thread = 0;
}

ReasonScope::~ReasonScope() { --depth; }

void note_system_failure() {
    const int e = errno;
    if (e == 0) return;
    of_thread = e;
    if (current) current->store(e, std::memory_order_relaxed);
}

int os_reason(int client) {
    return client >= 0 && client < kReasonClients ? by_client[client].load(std::memory_order_relaxed) : 0;
}

int os_thread_reason() { return of_thread; }

} // namespace zr::os
