// The record bytes that keys are taken from.
#include <algorithm>
#include <cstring>

#include "index/index.h"
#include "os/os.h"

namespace zr {

// Finds how many leading record bytes the keys reach, and lends a record shorter than that as a
// zero-padded copy. Segments at offset 0, size 4, and offset 10, size 6, give 16.
uint32_t key_extent(const _zrindex& d) {
    uint32_t end = 0;
    for (int a = 0; a < d.numkeys; ++a) {
        const uint32_t e = uint32_t{d.k[a].offset} + d.k[a].keysize;
        if (e > end) end = e;
    }
    return end;
}

uint32_t key_extent(const _zrinval* iv) {
    uint32_t end = 0;
    for (int16_t j = 0; j < iv->nindex; ++j) end = std::max(end, key_extent(iv->_id[j]->_ind));
    return end;
}

uint32_t key_extent(const _fileman& f) {
    uint32_t end = 0;
    for (const _zrinval* iv : f._inval)
        if (iv) end = std::max(end, key_extent(iv));
    return end;
}

KeySource::~KeySource() { os::os_free(pad_); }

// A padded result lives in pad_, so it holds only until the next call that pads or the destructor.
const void* KeySource::of(const void* data, uint32_t len, uint32_t extent) {
    if (extent <= len) return data;
    if (cap_ < extent) {
        os::os_free(pad_);
        pad_ = static_cast<uint8_t*>(os::os_alloc(extent));
        // Capacity 0 after a failed allocation makes the next short record try again.
        cap_ = pad_ ? extent : 0;
        if (!pad_) return nullptr;
    }
    std::memcpy(pad_, data, len);
    std::memset(pad_ + len, 0, extent - len);
    return pad_;
}

} // namespace zr
