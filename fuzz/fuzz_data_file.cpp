// Fuzz target: the input is a data file. It is opened (or its counters counted
// again), described, walked both ways, read by number, written to and perhaps purged.
#include "target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zrfuzz::fuzz_one(zrfuzz::run_data_file, "zrfuzz-data_file", data, size);
}
