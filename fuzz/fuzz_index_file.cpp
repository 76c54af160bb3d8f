// Fuzz target: the input is a data file and an index file over it (drivers.h).
// Every index is walked both ways, looked up by whole and partial keys, written
// through, and perhaps purged.
#include "target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zrfuzz::fuzz_one(zrfuzz::run_index_file, "zrfuzz-index_file", data, size);
}
