// The full check of a data file and its index files: the data file's stamp,
// counters and every record prefix; each index file's header and every node of
// every tree; and the cross-check that each record has exactly one entry with
// its key in each index and that no entry points anywhere else. The records'
// expected keys are collected in record order as the data file is read; the
// walked entries are matched to them by record location.
#include <algorithm>
#include <cstring>
#include <memory>

#include "inspect/files.h"

namespace zr::inspect {

namespace {

using namespace detail;
using std::to_string;

// A message of the file readers, which begin with the path, for a fault that
// names the file apart.
std::string without_path(const std::string& message, const std::string& path) {
    const std::string head = path + ": ";
    return message.compare(0, head.size(), head) == 0 ? message.substr(head.size()) : message;
}

class Faults {
public:
    Faults(CheckReport& r, uint64_t max) : r_(r), max_(max) {}
    void add(const std::string& file, int32_t record, int32_t node, int index, std::string what) {
        if (max_ != 0 && r_.faults.size() >= max_) {
            ++r_.unlisted;
            return;
        }
        r_.faults.push_back({file, record, node, index, std::move(what)});
    }

private:
    CheckReport& r_;
    uint64_t max_;
};

class Meter {
public:
    Meter(const Progress& fn, uint64_t total) : fn_(fn), total_(total) {}
    void add(uint64_t n) {
        done_ += n;
        if (fn_ && done_ - shown_ >= (uint64_t{1} << 20)) {
            shown_ = done_;
            fn_(std::min(done_, total_), total_);
        }
    }
    void finish() {
        if (fn_) fn_(total_, total_);
    }

private:
    const Progress& fn_;
    uint64_t total_, done_ = 0, shown_ = 0;
};

// One index whose entries are checked against the records.
struct Keyed {
    size_t file;                       // its index file, in the caller's list
    int nl;
    const _zrindex* d;
    uint32_t key_bytes;                // the packed segments
    std::vector<uint8_t> keys;         // the key each record gives it, in record order
    std::vector<WalkedEntry> walked;   // its leaf entries, as the walk met them
};

struct Records {
    std::vector<int32_t> locs;        // every record's location, in record order
    // Where the records could no longer be followed, or where the file ends
    // before the records its header counts; -1 when nothing was lost.
    int64_t lost_from = -1;
};

// The key a record gives an index: each segment copied from its offset, bytes
// beyond the record's end read as zeros.
void append_key(const _zrindex& d, const uint8_t* rec, uint32_t len, std::vector<uint8_t>* keys) {
    for (int a = 0; a < d.numkeys; ++a) {
        const _zrindky& s = d.k[a];
        const size_t at = keys->size();
        keys->resize(at + s.keysize, 0);
        if (s.offset < len) std::memcpy(keys->data() + at, rec + s.offset, std::min<uint32_t>(s.keysize, len - s.offset));
    }
}

// Faults of the data file, by record number (0: about the file as a whole).
struct DataFaults {
    Faults& out;
    const std::string& path;
    void operator()(int32_t record, std::string what) const { out.add(path, record, -1, -1, std::move(what)); }
};

// The stamp and the counters of a data file, into *h: faults noted; false
// when the records cannot be found from them.
bool check_data_header(Window& w, int64_t len, const DataFaults& fault, _zrdata* h) {
    const uint8_t* head = w.at(0, kFieldTablePos);
    if (!head) {
        fault(0, w.failed() ? w.failure() : to_string(len) + " bytes: too short for the stamp and the counters");
        return false;
    }
    if (head[kStampPos] != kVersionByte) {
        int major, minor;
        version_of(head[kStampPos], &major, &minor);
        fault(0, "version byte " + hex_byte(head[kStampPos]) + " (" + to_string(major) + "." + to_string(minor) +
                     "), not 0x20 (2.0)");
    }
    if (std::memcmp(head + kSignaturePos, kDataSignature, kSignatureLen) != 0)
        fault(0, "signature \"" + std::string(reinterpret_cast<const char*>(head + kSignaturePos), kSignatureLen) +
                     "\", not \"QND\"");
    *h = decode_header(head + kHeaderPos);
    if (h->size != kVariableSize && (h->size < 1 || h->size > kMaxFixedSize)) {
        fault(0, "record size " + to_string(h->size) + " is neither -1 nor 1..65499: the records cannot be followed");
        return false;
    }
    if (h->fields < 0 || h->fields > kMaxFieldBytes || kFieldTablePos + int64_t{h->fields} > len) {
        fault(0, "field table of " + to_string(h->fields) + " bytes: outside 0..65000 or past the end of the file; "
                 "the records cannot be found");
        return false;
    }
    if (h->fields % kFieldLen != 0)
        fault(0, "field table of " + to_string(h->fields) + " bytes is no whole number of 36-byte descriptors");
    return true;
}

// What is wrong with a record's prefix; empty when nothing is.
std::string prefix_fault(const _zrdata& h, const RecordPrefix& given) {
    std::string bad;
    if (given.mark != kLiveMark && given.mark != kDeletedMark)
        bad = "mark " + hex_byte(static_cast<uint8_t>(given.mark)) + " is neither ' ' nor 'd'";
    if (!prefix_length_ok(h, given.len))
        bad += (bad.empty() ? "" : ", ") + std::string("length ") + to_string(given.len) +
               (fixed_length(h) ? " where the record size is " + to_string(h.size) : std::string(" outside 1..65000"));
    return bad;
}

// Where the records' walk ended.
struct RecordsWalked {
    int64_t end = 0;        // the end of the last record followed
    int32_t deleted = 0;    // records marked deleted among them
};

// Follows the records from the first on, each prefix checked and each
// record's keys collected, until the file ends or the records can no longer
// be followed.
RecordsWalked walk_records(Window& w, int64_t len, const _zrdata& h, const DataFaults& fault,
                           std::vector<Keyed>& keyed, Records* recs, Meter& meter) {
    const bool fixed = fixed_length(h);
    int64_t pos = first_record_pos(h);
    recs->lost_from = -1;
    int32_t deleted = 0;
    while (pos < len) {
        const auto n = static_cast<int32_t>(recs->locs.size() + 1);
        if (pos > INT32_MAX - kPrefixLen) {
            fault(n, "begins at " + to_string(pos) + ", beyond what a record location can address");
            recs->lost_from = pos;
            break;
        }
        const uint8_t* pre = w.at(pos, kPrefixLen);
        if (!pre) {
            if (w.failed()) fault(n, "at " + to_string(pos) + ": " + w.failure());
            else fault(n, "at " + to_string(pos) + ": the file ends inside its prefix");
            recs->lost_from = pos;
            break;
        }
        const RecordPrefix given = decode_prefix(pre);
        const std::string bad = prefix_fault(h, given);
        // A fixed-length record's place is known whatever its prefix says; a
        // variable-length record is found only through the length before it.
        const uint32_t rlen = fixed ? static_cast<uint32_t>(h.size) : given.len;
        const bool lost = !fixed && !prefix_length_ok(h, given.len);
        if (!bad.empty())
            fault(n, "prefix at " + to_string(pos) + ": " + bad + (lost ? "; the records behind it cannot be found" : ""));
        if (lost) {
            recs->lost_from = pos;
            break;
        }
        const uint8_t* rec = w.at(pos, kPrefixLen + rlen);
        if (!rec) {
            if (w.failed()) fault(n, "at " + to_string(pos) + ": " + w.failure());
            else
                fault(n, "at " + to_string(pos) + " is cut short: its " + to_string(rlen) + " bytes run past the end "
                         "of the file at " + to_string(len));
            recs->lost_from = pos;
            break;
        }
        if (given.deleted()) ++deleted;
        for (Keyed& x : keyed) append_key(*x.d, rec + kPrefixLen, rlen, &x.keys);
        recs->locs.push_back(static_cast<int32_t>(pos));
        pos += kPrefixLen + rlen;
        meter.add(kPrefixLen + rlen);
    }
    return {pos, deleted};
}

// The header's counters against the records walked.
void check_counters(const _zrdata& h, const RecordsWalked& walked, Records* recs, const DataFaults& fault) {
    const auto count = static_cast<int64_t>(recs->locs.size());
    if (h.numrec != count)
        fault(0, "the header counts " + to_string(h.numrec) + " records, the file holds " + to_string(count));
    if (h.delrec != walked.deleted)
        fault(0, "the header counts " + to_string(h.delrec) + " deleted records, the file holds " +
                     to_string(walked.deleted));
    if (recs->lost_from < 0 && h.nextdata != walked.end)
        fault(0, "nextdata is " + to_string(h.nextdata) + ", the last record ends at " + to_string(walked.end));
    // Whole records behind the end the counters give, that end one of a record:
    // adds whose counters never reached the file.
    const int64_t behind = count - h.numrec;
    const bool at_record = h.numrec >= 0 && h.numrec < count && h.nextdata == recs->locs[static_cast<size_t>(h.numrec)];
    if (recs->lost_from < 0 && behind > 0 && at_record)
        fault(0, to_string(behind) + (behind == 1 ? " record lies" : " records lie") + " behind the " +
                     to_string(h.numrec) +
                     " the header counts: adds whose counters never reached the file (a program that added without "
                     "auto-update ended without closing it, or an add was cut short); ZROPEND refuses the file until "
                     "zrtool repair (or ZRRBDBH) counts them in");
    // A file that ends before the records its header counts has lost those behind.
    if (recs->lost_from < 0 && (h.nextdata > walked.end || h.numrec > count)) recs->lost_from = walked.end;
}

// The data file: its stamp and counters, every record's prefix, and the keys
// each record gives the indexes, collected in record order.
void scan_data(const std::string& path, Faults& out, std::vector<Keyed>& keyed, Records* recs, Meter& meter) {
    const DataFaults fault{out, path};
    recs->lost_from = 0; // until the first record is found
    File f;
    std::string err;
    if (!f.open(path, &err)) {
        fault(0, without_path(err, path));
        return;
    }
    Window w(f);
    const int64_t len = f.length();
    _zrdata h{};
    if (!check_data_header(w, len, fault, &h)) return;
    meter.add(static_cast<uint64_t>(kFieldTablePos + h.fields));
    const RecordsWalked walked = walk_records(w, len, h, fault, keyed, recs, meter);
    check_counters(h, walked, recs, fault);
}

// The header of each index file: faults noted, walkable indexes listed.
void read_index_headers(const std::vector<std::string>& paths, std::vector<std::unique_ptr<IndexFile>>& files,
                        std::vector<Keyed>& keyed, std::vector<Fault>& faults) {
    for (size_t i = 0; i < paths.size(); ++i) {
        files.push_back(std::make_unique<IndexFile>());
        IndexFile& f = *files.back();
        std::string err;
        if (!load_index_file(paths[i], &f, &err)) {
            faults.push_back({paths[i], 0, -1, -1, without_path(err, paths[i])});
            files.back().reset();
            continue;
        }
        if (!f.signature_ok) {
            faults.push_back({paths[i], 0, -1, -1, "signature \"" + std::string(f.h.signature) + "\", not \"QNI\""});
            files.back().reset();
            continue;
        }
        if (f.h.version != kVersionByte) {
            int major, minor;
            version_of(f.h.version, &major, &minor);
            faults.push_back({paths[i], 0, -1, -1,
                              "version byte " + hex_byte(f.h.version) + " (" + to_string(major) + "." +
                                  to_string(minor) + "), not 0x20 (2.0)"});
        }
        for (int nl = 0; nl < f.h.count; ++nl) {
            const std::string bad = descriptor_fault(f.h.desc[nl], f.img.length());
            if (!bad.empty()) {
                faults.push_back({paths[i], 0, -1, nl, "descriptor: " + bad});
                continue;
            }
            const _zrindex& d = f.h.desc[nl];
            keyed.push_back({i, nl, &d, uint32_t{d.tkeysize} - kLocationLen, {}, {}});
        }
    }
}

void walk_index_file(const std::string& path, const IndexFile& f, size_t file_no, std::vector<Keyed>& keyed,
                     const CheckOptions& opt, Faults& out, Meter& meter) {
    NodeSet seen;
    const uint32_t granule = node_granule(f.h, f.h.count, f.img.length());
    seen.init(f.img.length(), granule);
    for (Keyed& x : keyed) {
        if (x.file != file_no) continue;
        WalkOptions w;
        w.nl = x.nl;
        w.order = true;
        w.tol = tolerances(opt.precision);
        w.boundary = granule;
        w.on_fault = [&](int32_t node, const std::string& what) { out.add(path, 0, node, x.nl, what); };
        w.on_progress = [&](uint64_t n) { meter.add(n); };
        const WalkStats st = walk_tree(f.img, *x.d, seen, w, &x.walked);
        // What a program that gathered nodes and never closed the file leaves.
        if (st.unwritten > 0)
            out.add(path, 0, -1, x.nl,
                    to_string(st.unwritten) + (st.unwritten == 1 ? " node the tree names lies" : " nodes the tree names lie") +
                        " past the end of the file, never written (a program that added without auto-update ended "
                        "without closing it): the index does not hold every record; zrtool repair builds it again");
    }
    // Nodes of different sizes may meet only end to end.
    std::vector<NodeSet::Span> spans = seen.spans;
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.addr < b.addr; });
    int64_t end = 0;
    size_t last = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].addr < end)
            out.add(path, 0, spans[i].addr, spans[i].nl,
                    "node overlaps the node at " + to_string(spans[last].addr) + " (index " +
                        to_string(spans[last].nl) + ")");
        if (spans[i].addr + int64_t{spans[i].size} > end) {
            end = spans[i].addr + int64_t{spans[i].size};
            last = i;
        }
    }
}

void cross_check(const std::string& path, const IndexFile& f, Keyed& x, const Records& recs, Faults& out) {
    const std::vector<int32_t>& locs = recs.locs;
    const size_t n = locs.size();
    std::vector<uint32_t> first(n, UINT32_MAX), last(n, UINT32_MAX);
    std::vector<uint32_t> hits(n, 0);
    uint64_t lost = 0;
    const std::string in_index = " in index " + to_string(x.nl);
    for (size_t i = 0; i < x.walked.size(); ++i) {
        const WalkedEntry& e = x.walked[i];
        const auto it = std::lower_bound(locs.begin(), locs.end(), e.loc);
        if (it == locs.end() || *it != e.loc) {
            if (recs.lost_from >= 0 && e.loc >= recs.lost_from) {
                ++lost;
                continue;
            }
            out.add(path, 0, e.node, x.nl,
                    "entry " + render_key(*x.d, f.img.data() + e.key) + " points to " + to_string(e.loc) +
                        ", where no record of the data file begins");
            continue;
        }
        const auto r = static_cast<size_t>(it - locs.begin());
        if (hits[r]++ == 0) first[r] = static_cast<uint32_t>(i);
        last[r] = static_cast<uint32_t>(i);
    }
    for (size_t r = 0; r < n; ++r) {
        const auto rec = static_cast<int32_t>(r + 1);
        if (hits[r] == 0) {
            out.add(path, rec, -1, x.nl,
                    "record " + to_string(rec) + " (at " + to_string(locs[r]) + ") has no entry" + in_index);
            continue;
        }
        const WalkedEntry& e = x.walked[first[r]];
        if (hits[r] > 1) {
            out.add(path, rec, e.node, x.nl,
                    "record " + to_string(rec) + " has " + to_string(hits[r]) + " entries" + in_index + " (nodes " +
                        to_string(e.node) + " and " + to_string(x.walked[last[r]].node) + ")");
        }
        const uint8_t* want = x.keys.data() + r * x.key_bytes;
        const uint8_t* have = f.img.data() + e.key;
        if (!same_key(*x.d, want, have))
            out.add(path, rec, e.node, x.nl,
                    "the entry of record " + to_string(rec) + " holds the key " + render_key(*x.d, have) +
                        ", the record gives " + render_key(*x.d, want));
    }
    if (lost > 0)
        out.add(path, 0, -1, x.nl,
                to_string(lost) + " entries" + in_index + " point at or past " + to_string(recs.lost_from) +
                    ", where the records of the data file end early or cannot be followed");
}

} // namespace

CheckReport check_files(const std::string& data, const std::vector<std::string>& indexes, const CheckOptions& opt) {
    CheckReport report;
    Faults out(report, opt.max_faults);
    std::vector<std::unique_ptr<IndexFile>> files;
    std::vector<Keyed> keyed;
    std::vector<Fault> header_faults;
    read_index_headers(indexes, files, keyed, header_faults);

    uint64_t total = 0;
    {
        File f;
        std::string err;
        if (f.open(data, &err)) total += static_cast<uint64_t>(f.length());
    }
    for (const auto& f : files)
        if (f) total += static_cast<uint64_t>(f->img.size());
    Meter meter(opt.progress, total);

    Records recs;
    scan_data(data, out, keyed, &recs, meter);
    report.records = recs.locs.size();
    for (Fault& x : header_faults) out.add(x.file, x.record, x.node, x.index, std::move(x.what));
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i]) walk_index_file(indexes[i], *files[i], i, keyed, opt, out, meter);
    for (Keyed& x : keyed) {
        report.entries += x.walked.size();
        cross_check(indexes[x.file], *files[x.file], x, recs, out);
    }
    meter.finish();
    return report;
}

} // namespace zr::inspect
