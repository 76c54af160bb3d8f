// Fuzz target: the input is a dBase III file. It is imported into a new data
// file, which is then walked, exported again, closed and opened again.
#include "target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zrfuzz::fuzz_one(zrfuzz::run_dbase_import, "zrfuzz-dbase_import", data, size);
}
