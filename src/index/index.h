// Index files: the control block of an open index file. The node format, the
// buffers and the B-tree routines grow here.
#pragma once

#include <cstdint>

#include "client/client.h"

struct _zrindat; // one open index of an index file

// An index file open over a data file.
struct _zrinval {
    int16_t findex;       // handle of the index file
    int16_t nindex;       // indexes in the file, 1 to 8
    _zrindat* _id[8];     // one control block per index
};
