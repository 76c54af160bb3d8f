// The byte ranges locked on a data file and its index files now. Each process
// this program can see tells the locks it took through each of its descriptors
// (the system writes out one descriptor's locks at once); the system's lock
// list adds what no such process accounts for, and a file that neither shows
// is asked itself. Each range is named by what the library locks there: the
// whole file, the header counters, a record, a node, or the byte an open file
// holds while a program has it open.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "inspect/files.h"
#include "lock/lock.h"
#include "os/os.h"

namespace zr::inspect {

namespace {

using namespace detail;
using std::to_string;

struct LockLine {
    std::string kind;   // POSIX, OFDLCK, FLOCK...
    bool write = false;
    int64_t pid = 0;
    FileId id;
    int64_t start = 0, end = -1;
};

bool parse_id(const std::string& s, FileId* out) {
    const size_t a = s.find(':');
    const size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    char* end = nullptr;
    out->major = static_cast<uint32_t>(std::strtoul(s.substr(0, a).c_str(), &end, 16));
    out->minor = static_cast<uint32_t>(std::strtoul(s.substr(a + 1, b - a - 1).c_str(), &end, 16));
    out->ino = std::strtoull(s.substr(b + 1).c_str(), &end, 10);
    return true;
}

// One line of the lock list: "1: OFDLCK ADVISORY WRITE -1 fe:00:1234 4 23".
// Requests still waiting ("1: -> POSIX ...") hold nothing.
bool parse_lock_line(const std::string& line, LockLine* out) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    if (t.size() < 8 || t[1] == "->") return false;
    if (t[1] != "POSIX" && t[1] != "OFDLCK" && t[1] != "FLOCK") return false;
    out->kind = t[1];
    out->write = t[3] == "WRITE";
    out->pid = std::strtoll(t[4].c_str(), nullptr, 10);
    if (!parse_id(t[5], &out->id)) return false;
    out->start = std::strtoll(t[6].c_str(), nullptr, 10);
    out->end = t[7] == "EOF" ? -1 : std::strtoll(t[7].c_str(), nullptr, 10);
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool operator<(const LockLine& a, const LockLine& b) {
    return std::tie(a.id.major, a.id.minor, a.id.ino, a.start, a.end, a.kind, a.write, a.pid) <
           std::tie(b.id.major, b.id.minor, b.id.ino, b.start, b.end, b.kind, b.write, b.pid);
}
bool operator==(const LockLine& a, const LockLine& b) { return !(a < b) && !(b < a); }

// The system's lock list, the lines of these files. The system writes the
// list out a page at a time while locks come and go anywhere on the machine,
// so a read can meet a lock twice or miss one where a page ends: the list is
// read until two reads in a row agree on these files' lines (32 reads at the
// most). Even then a lock met twice may be one lock, which is why owners and
// counts come from the descriptors, and the list only adds what they lack.
bool read_lock_list(const std::vector<FileId>& ids, std::vector<LockLine>* out) {
    std::vector<LockLine> last;
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string text;
        if (!read_text("/proc/locks", &text)) return false;
        std::vector<LockLine> now;
        for (const std::string& l : lines_of(text)) {
            LockLine x;
            if (parse_lock_line(l, &x) && std::find(ids.begin(), ids.end(), x.id) != ids.end()) now.push_back(x);
        }
        std::sort(now.begin(), now.end());
        const bool settled = attempt > 0 && now == last;
        last = std::move(now);
        if (settled) break;
    }
    *out = std::move(last);
    return true;
}

// The locks the processes this program can see hold on these files, each
// with its owner, read from the descriptor the lock was taken through. A
// program's record lock shows under the one descriptor it locked through; an
// open-file lock under each descriptor that shares that open, which a program
// of this library never makes (it neither duplicates descriptors nor forks).
std::vector<LockLine> descriptor_locks(const std::vector<FileId>& ids) {
    std::vector<LockLine> out;
    for (int64_t pid : process_ids()) {
        for (int fd : descriptors(pid)) {
            FileId id;
            if (!descriptor_id(pid, fd, &id) || std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            std::string info;
            if (!read_text("/proc/" + to_string(pid) + "/fdinfo/" + to_string(fd), &info)) continue;
            for (const std::string& l : lines_of(info)) {
                LockLine x;
                if (l.rfind("lock:", 0) != 0 || !parse_lock_line(l.substr(5), &x) || !(x.id == id)) continue;
                x.pid = pid;
                out.push_back(x);
            }
        }
    }
    return out;
}

// What the list holds that no descriptor accounts for: locks of programs this
// program cannot see (another user's, another container's), each range and
// kind once, since the list may repeat a line; and the record locks of a
// process that the list names but whose descriptors cannot be read.
std::vector<LockLine> unseen_locks(const std::vector<LockLine>& listed, const std::vector<LockLine>& seen) {
    const auto same_range = [](const LockLine& a, const LockLine& b) {
        return a.id == b.id && a.start == b.start && a.end == b.end && a.kind == b.kind && a.write == b.write;
    };
    std::vector<LockLine> out;
    for (LockLine x : listed) {
        const bool named = x.kind == "POSIX" && x.pid > 0;
        if (!named) x.pid = 0;
        const auto accounts = [&](const LockLine& y) { return same_range(x, y) && (!named || y.pid == x.pid); };
        if (std::any_of(seen.begin(), seen.end(), accounts) || std::any_of(out.begin(), out.end(), accounts))
            continue;
        out.push_back(x);
    }
    return out;
}

// The hold a library handle keeps on its open file.
std::string hold_name(bool exclusive) {
    return exclusive ? "open in single-user mode" : "open in multi-user mode";
}

std::string span(int64_t start, int64_t last) { return "bytes " + to_string(start) + " to " + to_string(last); }

// Names shared by both kinds of file: the whole file and the stamp.
std::string common_name(int64_t start, int64_t last) {
    if (start == 0 && last >= kWholeFile - 1) return "whole file";
    if (start == 0 && last == 0) return "version byte";
    if (start == 0 && last == kStampLen - 1) return "stamp";
    if (start == kSignaturePos && last == kSignaturePos + kSignatureLen - 1) return "signature";
    return {};
}

// Where the records of a data file lie, read when a lock on it needs naming.
class DataLayout {
public:
    explicit DataLayout(const std::string& path) { load(path); }

    std::string name(int64_t start, int64_t last) const {
        if (std::string n = common_name(start, last); !n.empty()) return n;
        if (start == kHeaderPos && last == kHeaderPos + kHeaderLen - 1) return "header counters";
        if (!ok_) return span(start, last);
        if (start >= kFieldTablePos && last < first_) return "field table";
        int32_t r;
        int64_t rs, rlen;
        if (!record_at(start, &r, &rs, &rlen)) return span(start, last);
        const std::string rec = "record " + to_string(r);
        const int64_t rend = rs + kPrefixLen + rlen - 1;
        if (start == rs && last == rs + kPrefixLen - 1) return "prefix of " + rec;
        // A fixed-length record is locked for the record size from its place,
        // a variable-length one whole.
        if (start == rs && last == (fixed_ ? rs + size_ - 1 : rend)) return rec;
        if (start == rs + kPrefixLen && last == rend) return "data of " + rec;
        if (last <= rend) return "part of " + rec;
        int32_t r2;
        int64_t rs2, rlen2;
        if (record_at(last, &r2, &rs2, &rlen2)) return "records " + to_string(r) + " to " + to_string(r2);
        return "records from " + to_string(r) + " on";
    }

private:
    void load(const std::string& path) {
        File f;
        std::string err;
        if (!f.open(path, &err)) return;
        Window w(f);
        const uint8_t* head = w.at(0, kFieldTablePos);
        if (!head) return;
        const _zrdata h = decode_header(head + kHeaderPos);
        if ((h.size != kVariableSize && (h.size < 1 || h.size > kMaxFixedSize)) || h.fields < 0 ||
            h.fields > kMaxFieldBytes)
            return;
        ok_ = true;
        fixed_ = fixed_length(h);
        size_ = h.size;
        first_ = first_record_pos(h);
        length_ = f.length();
        if (fixed_) return;
        for (int64_t pos = first_; pos < length_ && pos <= INT32_MAX;) {
            const uint8_t* p = w.at(pos, kPrefixLen);
            if (!p) break;
            const uint16_t n = decode_prefix(p).len;
            if (!prefix_length_ok(h, n)) break;
            starts_.push_back(pos);
            lens_.push_back(n);
            pos += kPrefixLen + n;
        }
    }

    bool record_at(int64_t pos, int32_t* r, int64_t* rs, int64_t* rlen) const {
        if (pos < first_) return false;
        if (fixed_) {
            const int64_t per = size_ + kPrefixLen;
            const int64_t i = (pos - first_) / per;
            if (first_ + (i + 1) * per > length_ || i >= INT32_MAX) return false;
            *r = static_cast<int32_t>(i + 1);
            *rs = first_ + i * per;
            *rlen = size_;
            return true;
        }
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
        if (it == starts_.begin()) return false;
        const auto i = static_cast<size_t>(it - starts_.begin()) - 1;
        if (pos >= starts_[i] + kPrefixLen + lens_[i]) return false;
        *r = static_cast<int32_t>(i + 1);
        *rs = starts_[i];
        *rlen = lens_[i];
        return true;
    }

    bool ok_ = false, fixed_ = false;
    int64_t size_ = 0, first_ = 0, length_ = 0;
    std::vector<int64_t> starts_;
    std::vector<uint16_t> lens_;
};

// The node sizes of an index file, read when a lock on it needs naming.
class IndexLayout {
public:
    explicit IndexLayout(const std::string& path) {
        File f;
        std::string err;
        uint8_t head[kFirstNodePos];
        if (!f.open(path, &err) || f.read(0, head, sizeof head) != kFirstNodePos) return;
        IndexHeader h;
        decode_index_header(head, &h);
        for (int j = 0; j < std::min<int>(h.count, kIndexesPerFile); ++j) sizes_.push_back(h.desc[j].nodesize);
    }

    std::string name(int64_t start, int64_t last) const {
        if (std::string n = common_name(start, last); !n.empty()) return n;
        if (start == kIndexCountPos && last == kIndexTablePos - 1) return "index count";
        if (start == kIndexTablePos && last == kIndexTablePos + kIndexTableLen - 1) return "index descriptors";
        if (start >= kFirstNodePos)
            for (uint16_t size : sizes_)
                if (last - start + 1 == size) return "node at " + to_string(start);
        return span(start, last);
    }

private:
    std::vector<uint16_t> sizes_;
};

} // namespace

bool asked_locks(const std::string& path, std::vector<HeldLock>* out, std::string* error) {
    out->clear();
    const int h = os::os_open_read(path.c_str());
    if (h < 0) {
        *error = path + ": cannot be opened to ask for its locks";
        return false;
    }
    // Spans still to ask about, [from, to); to -1: to the end of the file.
    struct Span {
        int64_t from, to;
    };
    std::vector<Span> todo{{0, -1}};
    std::set<std::tuple<int64_t, int64_t, bool>> seen;
    constexpr int kMostAsks = 4096;
    bool ok = true;
    for (int asks = 0; ok && !todo.empty() && asks < kMostAsks; ++asks) {
        const Span s = todo.back();
        todo.pop_back();
        os::LockFound f;
        const int r = os::os_lock_query(h, s.from, s.to < 0 ? 0 : s.to - s.from, &f);
        if (r < 0) ok = false;
        if (r != 1) continue;
        const int64_t end = f.len == 0 ? -1 : f.start + f.len;  // past its last byte
        if (seen.insert({f.start, end, f.write}).second) {
            HeldLock l;
            l.file = path;
            l.exclusive = f.write;
            l.start = f.start;
            l.end = end < 0 ? -1 : end - 1;
            l.asked = true;
            out->push_back(l);
        }
        if (f.start > s.from) todo.push_back({s.from, f.start});
        if (end >= 0 && (s.to < 0 || end < s.to)) todo.push_back({end, s.to});
    }
    os::os_close(h);
    if (!ok) {
        *error = path + ": the file system does not say which of its bytes are locked";
        return false;
    }
    std::sort(out->begin(), out->end(), [](const HeldLock& a, const HeldLock& b) { return a.start < b.start; });
    return true;
}

bool held_locks(const std::string& data, const std::vector<std::string>& indexes, std::vector<HeldLock>* out,
                std::string* error) {
    out->clear();
    std::vector<std::string> paths{data};
    paths.insert(paths.end(), indexes.begin(), indexes.end());
    std::vector<FileId> ids(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!file_id(paths[i], &ids[i])) {
            *error = paths[i] + ": cannot be found";
            return false;
        }
    }
    std::vector<LockLine> listed;
    if (!read_lock_list(ids, &listed)) {
        *error = "the system's lock list (/proc/locks) cannot be read";
        return false;
    }
    // Where the list shows no lock of these files, the processes are asked
    // only if a file itself shows one: a read of the list while locks come and
    // go elsewhere on the machine can miss the lines of these files every
    // time, and a lock the file shows then has no owner but the processes'.
    // What a file answered is kept for the files that no process accounts for.
    std::vector<std::optional<std::vector<HeldLock>>> asked(paths.size());
    auto ask = [&](size_t i) {
        if (asked[i]) return true;
        return asked_locks(paths[i], &asked[i].emplace(), error);
    };
    bool ask_processes = !listed.empty();
    for (size_t i = 0; i < paths.size() && !ask_processes; ++i) {
        if (!ask(i)) return false;
        ask_processes = !asked[i]->empty();
    }
    std::vector<LockLine> locks = ask_processes ? descriptor_locks(ids) : std::vector<LockLine>{};
    const std::vector<LockLine> unseen = unseen_locks(listed, locks);
    locks.insert(locks.end(), unseen.begin(), unseen.end());
    std::sort(locks.begin(), locks.end());

    struct Found {
        size_t file;
        HeldLock lock;
    };
    std::vector<Found> found;
    for (const LockLine& x : locks) {
        const size_t i = static_cast<size_t>(std::find(ids.begin(), ids.end(), x.id) - ids.begin());
        HeldLock h;
        h.file = paths[i];
        h.pid = x.pid;
        h.exclusive = x.write;
        h.start = x.start;
        h.end = x.end;
        found.push_back({i, h});
    }

    // A file no process and no list shows a lock of may be on a file system
    // that keeps its locks itself: the file is asked.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.file == i; })) continue;
        if (!ask(i)) return false;
        for (HeldLock& l : *asked[i]) found.push_back({i, std::move(l)});
    }

    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.file != b.file ? a.file < b.file : a.lock.start < b.lock.start;
    });
    // Each file is read only when a lock on it is to be named.
    std::optional<DataLayout> data_layout;
    std::vector<std::unique_ptr<IndexLayout>> index_layouts(indexes.size());
    for (Found& f : found) {
        const int64_t last = f.lock.end < 0 ? INT64_MAX : f.lock.end;
        if (f.lock.start == os::kHoldByte && last == os::kHoldByte) {
            f.lock.what = hold_name(f.lock.exclusive);
            f.lock.open_hold = true;
        } else if ((f.lock.start == os::kHoldByte || f.lock.start == os::kReaderByte) && last == os::kReaderByte) {
            // A reader's hold and mark (the system may join the two bytes).
            f.lock.what = "open for reading only in single-user mode";
            f.lock.open_hold = true;
        } else if (f.file == 0) {
            if (!data_layout) data_layout.emplace(data);
            f.lock.what = data_layout->name(f.lock.start, last);
        } else {
            std::unique_ptr<IndexLayout>& x = index_layouts[f.file - 1];
            if (!x) x = std::make_unique<IndexLayout>(indexes[f.file - 1]);
            f.lock.what = x->name(f.lock.start, last);
        }
        out->push_back(std::move(f.lock));
    }
    return true;
}

} // namespace zr::inspect
