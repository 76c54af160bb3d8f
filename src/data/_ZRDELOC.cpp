// Finds the next deleted record after the reuse candidate, once the candidate was
// reused or undeleted. The cursor is left as it was found.
#include "data/data.h"
#include "os/os.h"

int16_t _ZRDELOC(int16_t k, int16_t _hh) {
    using namespace zr;
    _fileman& f = __zr[_hh][k];
    const int32_t saved_rec = f.currec;
    const int32_t saved_pos = f.datapos;
    struct Restore {
        _fileman& f;
        int32_t rec, pos;
        ~Restore() {
            f.currec = rec;
            f.datapos = pos;
        }
    } restore{f, saved_rec, saved_pos};

    if (f._dat.delrec == 0) {
        f.owrec = -1;
        return 1;
    }
    os::Buffer buf;
    if (!buf.allocate(static_cast<size_t>(f._dat.size))) {
        f.owrec = -1;
        return 1;
    }
    int16_t result = 1;
    f.currec = record_number_at(f._dat, f.owrec);
    f.datapos = f.owrec;
    f.owrec = -1;
    while (f.currec < f._dat.numrec) {
        int16_t mark;
        int16_t s = ZRGETND(k, buf.data(), &mark, _hh);
        if (s) {
            result = s;
            break;
        }
        if (mark) {
            f.owrec = f.datapos;
            result = 0;
            break;
        }
    }
    return result;
}
