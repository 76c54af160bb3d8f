// Closes an index file: rewrites its descriptor table when keys went in since
// it was opened (single-user mode), closes it and releases its slot.
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

extern "C" ZR_API int16_t ZRCLOSEI(int16_t k, int16_t l, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT_CLOSE(_hh);
    int16_t s = _ZRCHKDI(k, l, 0, 0, _hh);
    if (s) return s;
    _zrinval* iv = index_file(_hh, k, l);
    // The gathered nodes go out before the descriptors that lead to them; when
    // they cannot, the file stays open for another close.
    if (os::os_write_out(iv->findex) != 0) return ZR_WRITE_NODE;
    if (!multi_user(_hh) && iv->update == 'y' && (s = _ZRUPIH(k, l, _hh)) != 0) return s;
    // The descriptor is gone even when the system reports a failed close: the
    // slot is released either way, so that no stale handle stays behind.
    const bool closed = os::os_close(iv->findex) == 0;
    lock_row_clear(_hh, k, l);
    _ZRFREE(k, l, _hh);
    return closed ? ZR_OK : ZR_CLOSE_INDEX;
}
