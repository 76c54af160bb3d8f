// Memory, counted so that the library's own use can be measured, and the clock.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <malloc.h>

#include "os/fault.h"

namespace zr::os {

namespace {
// Atomic: threads may use the library at once on their own client handles.
std::atomic<size_t> live{0}, peak{0};
} // namespace

void* os_alloc(size_t n) {
    if (detail::fault_hit(Op::alloc)) return nullptr;
    return detail::alloc_counted(n);
}

void* detail::alloc_counted(size_t n) {
    // A request for 0 bytes takes 1, so null means failure only.
    void* p = std::malloc(n ? n : 1);
    if (p) {
        // Counts the block's usable size, not n, so os_free can subtract the same amount without a
        // stored size.
        const size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
        size_t high = peak.load(std::memory_order_relaxed);
        // A failed exchange reloads high; the loop ends once another thread's peak is at least
        // now.
        while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
        }
    }
    return p;
}

void os_free(void* p) {
    if (!p) return;
    // The size must be read before the block is freed.
    live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

int64_t os_clock_ns() {
    if (detail::clock_held()) return 0;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void os_pause_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

size_t os_alloc_live() { return live.load(); }
size_t os_alloc_peak() { return peak.load(); }
// Restarts from what is still held, not zero, so the peak never starts below live memory.
void os_alloc_peak_reset() { peak = live.load(); }

void os_utc_date(int* year, int* month, int* day) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

namespace {
// strerror_r comes in two kinds: the GNU one gives its text, the POSIX one
// fills the buffer.
[[maybe_unused]] const char* error_text(int r, const char* buf) { return r == 0 ? buf : nullptr; }
[[maybe_unused]] const char* error_text(const char* text, const char*) { return text; }
} // namespace

const char* os_error_text(int error, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    buf[0] = '\0';
    const char* text = error_text(::strerror_r(error, buf, size), buf);
    return text && *text ? text : "unknown system error";
}
} // namespace zr::os
