// Mends a data file and its index files from the records: a record left
// unfinished at the end of the data file cut off, the header recounted, then
// each index file built anew beside itself and renamed over the old one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/data.h"
#include "index/index.h"
#include "inspect/files.h"
#include "inspect/inspect.h"
#include "os/os.h"

namespace zr::inspect {

using namespace detail;

namespace {

// Where a data file ends inside a record that was never written whole.
struct Unfinished {
    bool found = false;
    int64_t at = 0;       // where that record begins: the end of the last whole one
    int64_t length = 0;   // of the file
    int32_t records = 0;  // whole records before it
};

// Walks the record prefixes of a data file from the first record on. The file
// ends inside an unfinished record when the walk, every prefix before sound,
// meets a prefix cut short or a sound prefix whose record runs past the end.
// A program stopped while it adds a record leaves just that: the record is
// written piece by piece and the counters only after it. A prefix with a mark
// that is neither blank nor "d", or with a length no record of the file can
// have, is a damaged one and is never taken for the start of an unfinished
// record, nor is a record the counters place whole inside the file (whole
// records past it: its prefix must be damaged, and cutting there would lose
// records that were added). A file that cannot be read, or is no data file,
// is left to the header rebuild to judge.
Unfinished find_unfinished(const std::string& path) {
    Unfinished u;
    std::string ignored;
    detail::File f;
    if (!f.open(path, &ignored)) return u;
    const int64_t end = f.length();
    u.length = end;
    uint8_t head[kFieldTablePos];
    if (end < kFieldTablePos || f.read(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return u;
    if (head[kStampPos] != kVersionByte || std::memcmp(head + kSignaturePos, kDataSignature, kSignatureLen) != 0)
        return u;
    const _zrdata h = decode_header(head + kHeaderPos);
    if (h.fields < 0 || h.fields > kMaxFieldBytes || kFieldTablePos + int64_t{h.fields} > end) return u;
    const bool fixed = h.size >= 1 && h.size <= kMaxFixedSize;
    detail::Window win(f);
    int64_t at = kFieldTablePos + h.fields;
    int32_t records = 0;
    while (at < end) {
        const int64_t left = end - at;
        const uint8_t* p = win.at(at, static_cast<uint32_t>(std::min<int64_t>(left, kPrefixLen)));
        if (!p) return u;
        // A prefix cut short still shows its mark.
        const RecordPrefix pre = left < kPrefixLen ? RecordPrefix{static_cast<char>(p[0]), 0} : decode_prefix(p);
        if (pre.mark != kLiveMark && pre.mark != kDeletedMark) return u;
        if (left < kPrefixLen) break; // the prefix itself cut short
        if (pre.len < 1 || pre.len > kMaxRecord || (fixed && pre.len != h.size)) return u;
        if (pre.len > left - kPrefixLen) break; // the record runs past the end
        at += kPrefixLen + pre.len;
        ++records;
    }
    if (at >= end) return u;
    if (h.nextdata > at && h.nextdata <= end) return u;
    u.found = true;
    u.at = at;
    u.records = records;
    return u;
}

// Cuts the data file back to `length` and makes the cut reach the disk.
bool cut_back(const std::string& path, int64_t length, std::string* error) {
    const int h = os::os_open(path.c_str());
    if (h < 0) {
        *error = path + ": cannot be opened to cut off the unfinished record at its end; nothing was changed";
        return false;
    }
    const bool cut = os::os_truncate(h, length) == 0;
    const bool flushed = cut && os::os_flush(h) == 0;
    os::os_close(h);
    if (!cut) {
        *error = path + ": the unfinished record at its end cannot be cut off; nothing was changed";
        return false;
    }
    if (!flushed) {
        *error = path + ": the cut of the unfinished record at its end cannot be written to the disk";
        return false;
    }
    return true;
}

// Builds one index file beside the old one and puts it in its place.
bool rebuild_index(int16_t k, int32_t numrec, const std::string& path, std::vector<_zrcrind>& crind, void* buf,
                   int16_t h, std::string* error) {
    const std::string fresh = path + ".rebuild";
    // What a repair stopped half-way left behind is of no use.
    if (os::os_exists(fresh.c_str()) && os::os_remove(fresh.c_str()) != 0) {
        add_line(error, fresh + ": left by an earlier repair and cannot be removed");
        return false;
    }
    std::string why;
    if (!build_index_file(k, numrec, fresh, crind, buf, h, &why)) {
        add_line(error, path + ": " + why + "; left as it was");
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
                  const Progress& progress, RepairReport* report) {
    error->clear();
    if (report) *report = RepairReport{};
    const uint64_t steps = 1 + indexes.size();
    // Every description first: a file that cannot be rebuilt stops the repair
    // before anything is changed.
    std::vector<std::vector<_zrcrind>> crind(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        if (!read_descriptions(indexes[i], &crind[i], error)) return false;

    const Session session;
    const int16_t h = session.h();
    void* const buf = session.buf();
    if (h < 0) {
        *error = "no client handle (" + status(h) + ")";
        return false;
    }
    if (!buf) {
        *error = "no memory for a record";
        return false;
    }
    // No program may have the files open, nor open them until they are mended.
    FileHolds holds;
    std::vector<std::string> named{data};
    named.insert(named.end(), indexes.begin(), indexes.end());
    if (!holds.take(named, error)) return false;
    // The add of a record the file ends inside never returned success: no
    // record that was acknowledged is lost by cutting it off.
    const Unfinished tail = find_unfinished(data);
    std::string cut_note;
    if (tail.found) {
        if (!cut_back(data, tail.at, error)) return false;
        cut_note = data + ": the file ended " + std::to_string(tail.length - tail.at) +
                   " bytes into a record never written whole, after record " + std::to_string(tail.records) +
                   "; cut back to " + std::to_string(tail.at) + " bytes, the end of the last whole record";
        if (report) {
            report->cut_to = tail.at;
            report->cut_bytes = tail.length - tail.at;
            report->records_kept = tail.records;
            report->notes.push_back(cut_note);
        }
    }

    // Records behind the counters, which the recount takes in.
    int32_t counted_before = -1;
    {
        DataInfo info;
        std::string ignored;
        if (read_data_info(data, &info, &ignored)) counted_before = info.numrec;
    }
    // The recounted header goes to the disk at once; the rebuilds then run
    // without a flush per node.
    ZRAUTOUP('y', h);
    // The rebuild holds the data file itself, in single-user mode.
    holds.let_go(data);
    const int16_t k = ZRRBDBH(data.c_str(), buf, h);
    ZRAUTOUP('n', h);
    bool ok = k >= 0;
    if (!ok) {
        *error = data + ": the header cannot be rebuilt from the records (" + status(k) + ")" +
                 (tail.found ? std::string() : "; nothing was changed");
    } else {
        if (progress) progress(1, steps);
        int32_t numrec = 0, delrec, size, currec, fields;
        const int16_t s = ZRSTATD(k, &numrec, &delrec, &size, &currec, &fields, h);
        if (s < 0) {
            *error = data + ": " + status(s);
            ok = false;
        } else {
            if (counted_before >= 0 && numrec > counted_before && report)
                report->notes.push_back(data + ": " + std::to_string(numrec - counted_before) +
                                        " records behind the " + std::to_string(counted_before) +
                                        " its header counted were counted in");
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
    // A repair that fails after the cut says what it changed.
    if (!ok && tail.found) add_line(error, cut_note);
    return ok;
}

} // namespace zr::inspect
