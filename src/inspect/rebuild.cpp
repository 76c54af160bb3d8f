// What repair and compact share: a client handle with a record buffer, the
// descriptions an index file was created with, read from its header, an index
// file built anew from the records, and files made to reach the disk.
#include <cstring>

#include "inspect/files.h"
#include "os/os.h"

namespace zr::inspect::detail {

Session::Session() : h_(ZRINIT()) {
    if (h_ >= 0) buf_.allocate(kMaxRecord + kPrefixLen);
}

Session::~Session() {
    if (h_ >= 0) {
        ZRFREE(h_);
        ZRREMWIN(h_);
    }
}

// The descriptions an index file was created with, from its header bytes. The
// trees play no part, so a file whose nodes are damaged still gives them; a
// damaged stamp is passed over when every descriptor still obeys the format's
// rules (the rebuilt file gets a new stamp), a damaged descriptor is not.
bool read_descriptions(const std::string& path, std::vector<_zrcrind>* out, std::string* error) {
    const int h = os::os_open_read(path.c_str());
    if (h < 0) {
        *error = path + ": cannot be opened";
        return false;
    }
    uint8_t head[kFirstNodePos];
    const bool read = os::os_seek(h, 0) == 0 && os::os_read(h, head, sizeof head) == static_cast<int32_t>(sizeof head);
    os::os_close(h);
    if (!read) {
        *error = path + ": too short for the header of an index file";
        return false;
    }
    const uint16_t count = get_le16(head + kIndexCountPos);
    if (count < 1 || count > kIndexesPerFile) {
        *error = path + ": the header counts " + std::to_string(count) +
                 " indexes; without the count the descriptors cannot be told";
        return false;
    }
    out->clear();
    for (int nl = 0; nl < count; ++nl) {
        const _zrindex d = decode_descriptor(head + kIndexTablePos + nl * kDescriptorLen);
        // The root's address is the one thing a rebuild does not take over.
        _zrindex probe = d;
        probe.locroot = kFirstNodePos;
        if (!descriptor_plausible(probe)) {
            *error = path + ": the descriptor of index " + std::to_string(nl) +
                     " is damaged, so the index cannot be built again";
            return false;
        }
        _zrcrind c;
        std::memset(&c, 0, sizeof c);
        c.order = static_cast<uint16_t>(d.order / 2); // the file holds twice the order given
        c.key.numkey = d.numkeys;
        for (int j = 0; j < d.numkeys; ++j) {
            c.key.keytype[j] = d.k[j].keytype;
            c.key.keysize[j] = d.k[j].keysize;
            c.key.offset[j] = d.k[j].offset;
        }
        c.ret = 'n';
        out->push_back(c);
    }
    return true;
}

// Makes a file's bytes, or a directory's entries, reach the disk.
bool flush_path(const std::string& path) {
    const int h = os::os_open_read(path.c_str());
    if (h < 0) return false;
    const bool ok = os::os_flush(h) == 0;
    os::os_close(h);
    return ok;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void add_line(std::string* error, const std::string& line) {
    if (!error->empty()) *error += '\n';
    *error += line;
}

std::string status(int16_t s) { return "status " + std::to_string(s); }

// Builds an index file at `fresh` over every record of the open data file k
// (empty trees when it holds none), closes it and makes it reach the disk.
bool build_index_file(int16_t k, int32_t numrec, const std::string& fresh, std::vector<_zrcrind>& crind, void* buf,
                      int16_t h, std::string* why) {
    const uint16_t ni = static_cast<uint16_t>(crind.size());
    // The fill reads the first record; an empty data file gets empty trees.
    const int16_t l = numrec > 0 ? ZRCRINDD(k, fresh.c_str(), ni, crind.data(), buf, h)
                                 : ZRCRIND(k, fresh.c_str(), ni, crind.data(), h);
    if (l < 0) {
        os::os_remove(fresh.c_str());
        *why = "cannot be rebuilt (" + status(l) + ")";
        return false;
    }
    const int16_t s = ZRCLOSEI(k, l, h);
    if (s < 0) {
        // A close that could not write the file keeps it open for another
        // try; the rebuilt file is given up instead, its slot with it.
        if (__zr[h][k]._inval[l]) _ZREX2(k, l, fresh.c_str(), h);
        os::os_remove(fresh.c_str());
        *why = "the rebuilt file cannot be closed (" + status(s) + ")";
        return false;
    }
    if (!flush_path(fresh)) {
        os::os_remove(fresh.c_str());
        *why = "the rebuilt file cannot be written to the disk";
        return false;
    }
    return true;
}

} // namespace zr::inspect::detail
