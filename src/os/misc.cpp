// Memory and the clock.
#include <cstdlib>
#include <ctime>

#include "os/fault.h"

namespace zr::os {

void* os_alloc(size_t n) {
    if (detail::fault_hit(Op::alloc)) return nullptr;
    return std::malloc(n ? n : 1);
}

void os_free(void* p) { std::free(p); }

void os_utc_date(int* year, int* month, int* day) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

} // namespace zr::os
