// Verifies a file's stamp: version 2.0 and the expected signature. A file that
// bears no signature of this library (too short for one, or other bytes
// there: a text, a dBase file) is not one of its files, whatever its first
// byte reads as a version; a version other than 2.0 is told only of a file
// that is one.
#include <cstring>

#include "data/data.h"
#include "lock/lock.h"
#include "lock/transfer.h"
#include "os/os.h"

namespace {

using namespace zr;

// Whether the file ends before its signature would.
bool shorter_than_stamp(int16_t fd) {
    const int64_t length = os::os_seek_end(fd);
    return length >= 0 && length < kSignaturePos + kSignatureLen;
}

bool library_signature(const char* sig) {
    return std::strncmp(sig, kDataSignature, kSignatureLen) == 0 ||
           std::strncmp(sig, kIndexSignature, kSignatureLen) == 0;
}

} // namespace

int16_t _ZRCHKEV(int16_t fd, const char* stamp, int16_t k, int16_t l, int16_t _hh) {
    int16_t major = 0, minor = 0;
    int16_t s = ZRVERNUM(l == kDataFileLockNo ? 1 : 2, &major, &minor, k, l, _hh);
    if (s == ZR_READ_VERSION && shorter_than_stamp(fd)) return ZR_BAD_SIGNATURE;
    if (s) return s;
    char sig[kSignatureLen];
    auto read_signature = [&] {
        const int16_t r = locked_read({.fh = fd, .k = k, .l = l, .pos = kSignaturePos, .len = kSignatureLen,
                                       .order = SeekOrder::before_lock, .seek_failed = ZR_SEEK_SIGNATURE,
                                       .fell_short = ZR_READ_SIGNATURE},
                                      sig, _hh);
        return r == ZR_READ_SIGNATURE && shorter_than_stamp(fd) ? int16_t{ZR_BAD_SIGNATURE} : r;
    };
    if (major != kVersionMajor || minor != kVersionMinor) {
        const int16_t version = major != kVersionMajor ? int16_t{ZR_BAD_MAJOR_VERSION} : int16_t{ZR_BAD_MINOR_VERSION};
        if ((s = read_signature()) != 0) return s == ZR_BAD_SIGNATURE ? s : version;
        return library_signature(sig) ? version : int16_t{ZR_BAD_SIGNATURE};
    }
    if ((s = read_signature()) != 0) return s;
    return std::strncmp(sig, stamp, kSignatureLen) == 0 ? ZR_OK : ZR_BAD_SIGNATURE;
}
