// Memory, counted so that the library's own use can be measured, and the clock.
#include <cstdlib>
#include <ctime>
#include <malloc.h>

#include "os/fault.h"

namespace zr::os {

namespace {
size_t live = 0, peak = 0;
} // namespace

void* os_alloc(size_t n) {
    if (detail::fault_hit(Op::alloc)) return nullptr;
    void* p = std::malloc(n ? n : 1);
    if (p) {
        live += malloc_usable_size(p);
        if (live > peak) peak = live;
    }
    return p;
}

void os_free(void* p) {
    if (!p) return;
    live -= malloc_usable_size(p);
    std::free(p);
}

size_t os_alloc_live() { return live; }
size_t os_alloc_peak() { return peak; }
void os_alloc_peak_reset() { peak = live; }

void os_utc_date(int* year, int* month, int* day) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

} // namespace zr::os
