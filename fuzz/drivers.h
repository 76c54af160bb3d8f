// The drivers of the fuzz targets: each takes one input, lays it out as files in
// a directory, and runs a client through the public calls over them. The fuzz
// targets and the regression suite share them, so a kept input replays exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zrfuzz {

// The public calls a run made, in order, with the status each returned.
using Trace = std::vector<std::pair<const char*, int16_t>>;

// Each returns an empty text when the run was sound, else what went wrong that
// no sanitizer sees (a descriptor left open, a walk that does not end).
// The files are made in `dir` and removed again.

// The input is a data file.
std::string run_data_file(const uint8_t* in, size_t n, const std::string& dir, Trace* trace = nullptr);
// The input is a data file and an index file over it, see pack_index_input.
std::string run_index_file(const uint8_t* in, size_t n, const std::string& dir, Trace* trace = nullptr);
// The input is a dBase III file to import.
std::string run_dbase_import(const uint8_t* in, size_t n, const std::string& dir, Trace* trace = nullptr);

// The input of run_index_file: the data file's length (4 bytes, little-endian),
// the data file, then the index file. A length beyond the input gives the rest
// of the input to the data file and none to the index file.
std::vector<uint8_t> pack_index_input(const std::vector<uint8_t>& data, const std::vector<uint8_t>& index);

// A fresh directory below the system's temporary one (/dev/shm when there is
// one: the library flushes every record it writes); empty when none can be made.
std::string make_temp_dir(const char* prefix);

} // namespace zrfuzz
