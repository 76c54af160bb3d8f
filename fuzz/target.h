// The entry shared by the fuzz targets: one temporary directory per process, and
// a fault a driver finds ends the process as a sanitizer report does.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "drivers.h"

namespace zrfuzz {

using Runner = std::string (*)(const uint8_t*, size_t, const std::string&, Trace*);

inline const std::string& fuzz_dir(const char* prefix) {
    static const std::string dir = make_temp_dir(prefix);
    static const bool once = [] {
        if (dir.empty()) {
            std::perror("no temporary directory");
            std::abort();
        }
        // Each run removes its files; the directory goes at exit.
        std::atexit([] { ::rmdir(dir.c_str()); });
        return true;
    }();
    (void)once;
    return dir;
}

inline int fuzz_one(Runner run, const char* prefix, const uint8_t* data, size_t size) {
    const std::string fault = run(data, size, fuzz_dir(prefix), nullptr);
    if (!fault.empty()) {
        std::fprintf(stderr, "==zrfuzz== fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}

} // namespace zrfuzz
