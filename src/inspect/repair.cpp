// Mends a data file and its index files from the records: the header recounted,
// then each index file built anew beside itself and renamed over the old one.
#include <cstdio>
#include <cstring>

#include "data/data.h"
#include "index/index.h"
#include "inspect/inspect.h"
#include "os/os.h"

namespace zr::inspect {

namespace {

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
    const bool read = os::os_seek(h, 0) && os::os_read(h, head, sizeof head) == static_cast<int32_t>(sizeof head);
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

// Builds one index file beside the old one and puts it in its place.
bool rebuild_index(int16_t k, int32_t numrec, const std::string& path, std::vector<_zrcrind>& crind, void* buf,
                   int16_t h, std::string* error) {
    const std::string fresh = path + ".rebuild";
    // What a repair stopped half-way left behind is of no use.
    if (os::os_exists(fresh.c_str()) && os::os_remove(fresh.c_str()) != 0) {
        add_line(error, fresh + ": left by an earlier repair and cannot be removed");
        return false;
    }
    const uint16_t ni = static_cast<uint16_t>(crind.size());
    // The fill reads the first record; an empty data file gets empty trees.
    const int16_t l = numrec > 0 ? ZRCRINDD(k, fresh.c_str(), ni, crind.data(), buf, h)
                                 : ZRCRIND(k, fresh.c_str(), ni, crind.data(), h);
    if (l < 0) {
        os::os_remove(fresh.c_str());
        add_line(error, path + ": cannot be rebuilt (" + status(l) + "); left as it was");
        return false;
    }
    const int16_t s = ZRCLOSEI(k, l, h);
    if (s < 0) {
        os::os_remove(fresh.c_str());
        add_line(error, path + ": the rebuilt file cannot be closed (" + status(s) + "); left as it was");
        return false;
    }
    if (!flush_path(fresh)) {
        os::os_remove(fresh.c_str());
        add_line(error, path + ": the rebuilt file cannot be written to the disk; left as it was");
        return false;
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        os::os_remove(fresh.c_str());
        add_line(error, path + ": the rebuilt file cannot take its place; left as it was");
        return false;
    }
    flush_path(directory_of(path));
    return true;
}

} // namespace

bool repair_files(const std::string& data, const std::vector<std::string>& indexes, std::string* error,
                  const Progress& progress) {
    error->clear();
    const uint64_t steps = 1 + indexes.size();
    // Every description first: a file that cannot be rebuilt stops the repair
    // before anything is changed.
    std::vector<std::vector<_zrcrind>> crind(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        if (!read_descriptions(indexes[i], &crind[i], error)) return false;

    const int16_t h = ZRINIT();
    if (h < 0) {
        *error = "no client handle (" + status(h) + ")";
        return false;
    }
    void* buf = os::os_alloc(kMaxRecord + kPrefixLen);
    if (!buf) {
        ZRFREE(h);
        ZRREMWIN(h);
        *error = "no memory for a record";
        return false;
    }
    // The recounted header goes to the disk at once; the rebuilds then run
    // without a flush per node.
    ZRAUTOUP('y', h);
    const int16_t k = ZRRBDBH(data.c_str(), buf, h);
    ZRAUTOUP('n', h);
    bool ok = k >= 0;
    if (!ok) {
        *error = data + ": the header cannot be rebuilt from the records (" + status(k) + "); nothing was changed";
    } else {
        if (progress) progress(1, steps);
        int32_t numrec = 0, delrec, size, currec, fields;
        const int16_t s = ZRSTATD(k, &numrec, &delrec, &size, &currec, &fields, h);
        if (s < 0) {
            *error = data + ": " + status(s);
            ok = false;
        } else {
            for (size_t i = 0; i < indexes.size(); ++i) {
                if (!rebuild_index(k, numrec, indexes[i], crind[i], buf, h, error)) ok = false;
                if (progress) progress(2 + i, steps);
            }
        }
        const int16_t c = ZRCLOSED(k, h);
        if (c < 0) {
            add_line(error, data + ": cannot be closed (" + status(c) + ")");
            ok = false;
        }
    }
    os::os_free(buf);
    ZRFREE(h);
    ZRREMWIN(h);
    return ok;
}

} // namespace zr::inspect
