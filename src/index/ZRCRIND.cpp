// Creates an index file of one to eight indexes over an open data file and
// leaves it open; every failure after the file exists removes it again.
#include "data/data.h"
#include "index/index.h"
#include "lock/lock.h"
#include "os/os.h"

namespace {
// Checks one index description, filling in the caller's doubled or default
// order and the fixed segment sizes; the node size it needs.
int16_t validate(_zrcrind& c, const _zrdata& dat, char* flag, uint16_t* nodesize) {
    using namespace zr;
    if (c.order != 0) {
        if (c.order < 2 || c.order > kMaxGivenOrder) return ZR_BAD_ORDER;
        c.order = static_cast<uint16_t>(c.order * 2);
    }
    if (c.key.numkey < 1 || c.key.numkey > kMaxSegments) return ZR_BAD_SEGMENT_COUNT;
    uint32_t sum = 0;
    for (int j = 0; j < c.key.numkey; ++j) {
        const int fixed = type_size(c.key.keytype[j]);
        if (fixed > 0) c.key.keysize[j] = static_cast<uint16_t>(fixed); // the type fixes the size
        switch (segment_rule({c.key.keytype[j], 0, c.key.keysize[j], c.key.offset[j]})) {
        case DescriptorRule::segment_type: return ZR_BAD_KEY_TYPE;
        case DescriptorRule::segment_size: return ZR_BAD_STRING_SIZE;
        case DescriptorRule::segment_offset: return ZR_BAD_SEGMENT_OFFSET;
        default: break;
        }
        // Keys are taken from buffers of the record's size: a segment must lie inside it.
        if (fixed_length(dat) && uint32_t{c.key.offset[j]} + c.key.keysize[j] > static_cast<uint32_t>(dat.size))
            return ZR_BAD_SEGMENT_OFFSET;
        sum += c.key.keysize[j];
    }
    *flag = c.ret;
    if (int16_t s = _ZRINDRT(flag)) return s;
    if (c.order == 0) {
        uint32_t order = kDefaultOrderBudget / node_bytes_per_order(sum, c.key.numkey) / 2 * 2;
        c.order = static_cast<uint16_t>(order < 4 ? 4 : order);
    }
    const uint64_t size = node_size(c.order, sum, c.key.numkey);
    if (size > kMaxNodeSize) return ZR_NODE_TOO_LARGE;
    *nodesize = static_cast<uint16_t>(size);
    return ZR_OK;
}

// Writes the stamp, the count, the descriptor table and the empty roots.
int16_t write_new_file(int16_t k, int16_t l, uint16_t ni, int16_t hh) {
    using namespace zr;
    _zrinval* iv = index_file(hh, k, l);
    int16_t s = _ZRWRTEV(iv->findex, kIndexSignature, k, l, hh);
    if (s) return s;
    uint8_t count[2];
    put_le16(count, ni);
    if (os::os_seek(iv->findex, kIndexCountPos) != 0 || os::os_write(iv->findex, count, 2) != 2)
        return ZR_WRITE_INDEX_COUNT;
    if ((s = _ZRUPIH(k, l, hh)) != 0) return s;
    for (int16_t nl = 0; nl < static_cast<int16_t>(ni); ++nl) {
        const _zrindat* x = iv->_id[nl];
        if ((s = _ZRWRTND(k, l, nl, x->root, x->_ind.locroot, hh)) != 0) return s;
    }
    return ZR_OK;
}
} // namespace

extern "C" ZR_API int16_t ZRCRIND(int16_t k, const char* name, uint16_t ni, _zrcrind* crind, int16_t _hh) {
    using namespace zr;
    ZR_CHECK_CLIENT(_hh);
    int16_t s = _ZRCHKST(k, _hh);
    if (s) return s;
    // A file without indexes could not be opened again.
    if (ni > kIndexesPerFile || ni == 0) return ZR_TOO_MANY_INDEXES;
    if (!crind) return ZR_BAD_SEGMENT_COUNT;
    char flags[kIndexesPerFile];
    uint16_t sizes[kIndexesPerFile];
    for (uint16_t nl = 0; nl < ni; ++nl) {
        if ((s = validate(crind[nl], __zr[_hh][k]._dat, &flags[nl], &sizes[nl])) != 0) return s;
    }
    if (!name) return ZR_CREATE_INDEX;
    if (os::os_exists(name)) return ZR_INDEX_EXISTS;
    const int16_t l = _ZRINDST(k, _hh);
    if (l < 0) return l;
    if ((s = _ZRALLOC(k, l, static_cast<int16_t>(ni), sizes, flags, 4, _hh)) != 0) return s;
    _zrinval* iv = index_file(_hh, k, l);
    iv->nindex = static_cast<int16_t>(ni);
    iv->update = 'n';
    iv->findex = _ZREX32(name, _hh);
    if (iv->findex < 0) {
        const int16_t refused = open_refusal(iv->findex, ZR_CREATE_INDEX);
        _ZRFREE(k, l, _hh);
        return refused;
    }
    int32_t next = kFirstNodePos;
    for (uint16_t nl = 0; nl < ni; ++nl) {
        _zrindex& d = iv->_id[nl]->_ind;
        const _zrkeys& key = crind[nl].key;
        d = _zrindex{};
        d.numkeys = key.numkey;
        uint16_t sum = 0;
        for (int j = 0; j < key.numkey; ++j) {
            d.k[j] = {key.keytype[j], 0, key.keysize[j], key.offset[j]};
            sum = static_cast<uint16_t>(sum + key.keysize[j]);
        }
        d.order = crind[nl].order;
        d.nodesize = sizes[nl];
        d.locroot = next;
        d.tkeysize = static_cast<uint16_t>(sum + kLocationLen);
        next += sizes[nl];
        _ZRINITN(k, l, static_cast<int16_t>(nl), kLeaf, iv->_id[nl]->root, _hh);
    }
    iv->nextnode = next;

    RangeLock whole(iv->findex, k, l, 0, kWholeFile, _hh);
    if (whole.failed()) s = whole.status();
    else s = write_new_file(k, l, ni, _hh);
    if (s) {
        whole.release();
        _ZREX2(k, l, name, _hh);
        return s;
    }
    // The file is complete: a failed release is reported, the file stays open.
    set_file_access(iv->findex, _hh); // written straight to disk until now
    if ((s = whole.release()) < 0) return s;
    return l;
}
