#include "support/btree_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "os/os.h"

namespace zrtest {

namespace {

constexpr size_t kHeaderSize = 1062;
constexpr size_t kTablePos = 6;
constexpr size_t kDescLen = 132;
constexpr size_t kSegLen = 6;

// The size a type letter fixes, 0 for a string, -1 for no known type.
int fixed_size(char type) {
    switch (type) {
    case 's': return 0;
    case 'c': return 1;
    case 'i': case 'h': case 'U': case 'H': return 2;
    case 'l': case 'L': case 'f': return 4;
    case 'd': return 8;
    default: return -1;
    }
}

template <typename T>
int sign_of(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_segment(const SegmentDesc& s, const uint8_t* a, const uint8_t* b, int precision) {
    switch (s.type) {
    case 's':
        // Signed bytes, up to a zero byte both strings share.
        for (uint16_t j = 0; j < s.size; ++j) {
            if (a[j] == b[j]) {
                if (a[j] == 0) return 0;
                continue;
            }
            return sign_of(static_cast<int>(static_cast<int8_t>(a[j])), static_cast<int>(static_cast<int8_t>(b[j])));
        }
        return 0;
    case 'c': return sign_of(a[0], b[0]);
    case 'i': case 'h': return sign_of(static_cast<int16_t>(rd16(a)), static_cast<int16_t>(rd16(b)));
    case 'U': case 'H': return sign_of(rd16(a), rd16(b));
    case 'l': return sign_of(rd32(a), rd32(b));
    case 'L': return sign_of(static_cast<uint32_t>(rd32(a)), static_cast<uint32_t>(rd32(b)));
    case 'f': {
        const uint32_t ua = static_cast<uint32_t>(rd32(a)), ub = static_cast<uint32_t>(rd32(b));
        float fa, fb;
        std::memcpy(&fa, &ua, 4);
        std::memcpy(&fb, &ub, 4);
        float tol = 1.0f;
        for (int i = 0; i < precision; ++i) tol *= 0.1f;
        float diff = fa - fb;
        if (diff < 0) diff = -diff;
        if (diff < tol) return 0;
        return fa < fb ? -1 : 1;
    }
    case 'd': {
        const uint64_t ua = static_cast<uint32_t>(rd32(a)) | (uint64_t{static_cast<uint32_t>(rd32(a + 4))} << 32);
        const uint64_t ub = static_cast<uint32_t>(rd32(b)) | (uint64_t{static_cast<uint32_t>(rd32(b + 4))} << 32);
        double da, db;
        std::memcpy(&da, &ua, 8);
        std::memcpy(&db, &ub, 8);
        double tol = 0.9999999999;
        for (int i = 0; i < precision; ++i) tol *= 0.1;
        double diff = da - db;
        if (diff < 0) diff = -diff;
        if (diff < tol) return 0;
        return da < db ? -1 : 1;
    }
    default: return 0;
    }
}

std::string hex(const IndexEntry& e) {
    std::ostringstream o;
    static const char* digits = "0123456789ABCDEF";
    for (uint8_t b : e.key) o << digits[b >> 4] << digits[b & 15];
    o << "@" << e.loc;
    return o.str();
}

// The walk of one tree. Every node is checked against the bounds its parent
// gives it: entries above `lo` (exclusive) and up to `hi` (inclusive).
class Walker {
public:
    Walker(const std::vector<uint8_t>& file, const IndexDesc& d, const CheckOptions& opt, TreeReport& r)
        : f_(file), d_(d), opt_(opt), r_(r) {}

    bool walk(int32_t addr, int depth, const IndexEntry* lo, const IndexEntry* hi, bool rightmost,
              IndexEntry* greatest, bool* any) {
        const bool root = depth == 0;
        std::ostringstream where;
        where << "node " << addr << " (level " << depth << ")";
        if (addr < static_cast<int32_t>(kHeaderSize) || int64_t{addr} + d_.nodesize > static_cast<int64_t>(f_.size()))
            return fail(where.str() + ": outside the node area of the file (length " + std::to_string(f_.size()) + ")");
        if (!seen_.insert(addr).second) return fail(where.str() + ": visited twice");
        r_.nodes.push_back(addr);
        const NodeBytes n{&d_, f_.data() + addr};
        const int16_t count = n.count();
        *any = false;
        if ((n.type() == 'l' || n.type() == 'b') && count >= 0 && count <= d_.order && opt_.empty_slots &&
            !slots_empty(n, count, where.str()))
            return false;

        if (n.type() == 'l') {
            if (count < 0 || count > d_.order)
                return fail(where.str() + ": leaf count " + std::to_string(count) + " outside 0.." +
                            std::to_string(d_.order));
            if (opt_.no_removals && !root && count < d_.order / 2)
                return fail(where.str() + ": leaf below the root holds only " + std::to_string(count));
            if (leaf_depth_ < 0) leaf_depth_ = depth;
            else if (leaf_depth_ != depth)
                return fail(where.str() + ": leaf at level " + std::to_string(depth) + ", others at " +
                            std::to_string(leaf_depth_));
            for (int i = 0; i < count; ++i) {
                IndexEntry e = n.entry(i);
                const std::string at = where.str() + " entry " + std::to_string(i) + " " + hex(e);
                if (n.child(i) != e.loc)
                    return fail(at + ": child field " + std::to_string(n.child(i)) + " is not the record location");
                if (!in_bounds(e, lo, hi, at)) return false;
                if (!r_.entries.empty() && compare_entries(d_, r_.entries.back(), e, opt_.precision) >= 0)
                    return fail(at + ": not above the entry before it (" + hex(r_.entries.back()) + ")");
                r_.entries.push_back(e);
                *greatest = std::move(e);
                *any = true;
            }
            return true;
        }
        if (n.type() != 'b')
            return fail(where.str() + ": type byte " + std::to_string(int{static_cast<uint8_t>(n.type())}));
        if (count < 1 || count > d_.order - 2)
            return fail(where.str() + ": branch count " + std::to_string(count) + " outside 1.." +
                        std::to_string(d_.order - 2));
        if (opt_.no_removals && !root && count < d_.order / 2 - 1)
            return fail(where.str() + ": branch below the root holds only " + std::to_string(count));
        std::vector<IndexEntry> keys;
        for (int i = 0; i < count; ++i) {
            keys.push_back(n.entry(i));
            const std::string at = where.str() + " entry " + std::to_string(i) + " " + hex(keys.back());
            if (!in_bounds(keys.back(), lo, hi, at)) return false;
            if (i > 0 && compare_entries(d_, keys[i - 1], keys[i], opt_.precision) >= 0)
                return fail(at + ": not above the entry before it");
        }
        for (int i = 0; i < count; ++i) {
            const int32_t c = n.child(i);
            if (c == -1) return fail(where.str() + ": child " + std::to_string(i) + " is -1");
            IndexEntry sub;
            bool sub_any = false;
            if (!walk(c, depth + 1, i == 0 ? lo : &keys[i - 1], &keys[i], false, &sub, &sub_any)) return false;
            if (opt_.no_removals && (!sub_any || !(sub == keys[i])))
                return fail(where.str() + " entry " + std::to_string(i) + " " + hex(keys[i]) +
                            ": not the greatest entry of its subtree (" + (sub_any ? hex(sub) : "empty") + ")");
            if (sub_any) {
                *greatest = std::move(sub);
                *any = true;
            }
        }
        const int32_t last = n.child(count);
        if (!rightmost) {
            if (last != -1)
                return fail(where.str() + ": off the rightmost path, yet child " + std::to_string(count) + " is " +
                            std::to_string(last));
            return true;
        }
        if (last == -1) return fail(where.str() + ": on the rightmost path, yet its last child is -1");
        IndexEntry sub;
        bool sub_any = false;
        if (!walk(last, depth + 1, &keys[count - 1], hi, true, &sub, &sub_any)) return false;
        if (sub_any) {
            *greatest = std::move(sub);
            *any = true;
        }
        return true;
    }

    int leaf_depth() const { return leaf_depth_; }

private:
    bool fail(const std::string& msg) {
        if (r_.error.empty()) r_.error = msg;
        return false;
    }
    // Slots from `count` on are empty; a branch's slot `count` carries its last child.
    bool slots_empty(const NodeBytes& n, int count, const std::string& where) {
        for (int i = count; i < d_.order; ++i) {
            const bool last_child = n.type() == 'b' && i == count;
            const uint8_t* key = n.key(i);
            if (std::any_of(key, key + d_.tkeysize, [](uint8_t b) { return b != 0; }) ||
                (!last_child && n.child(i) != -1))
                return fail(where + ": slot " + std::to_string(i) + " beyond the entries is not empty");
        }
        return true;
    }
    bool in_bounds(const IndexEntry& e, const IndexEntry* lo, const IndexEntry* hi, const std::string& at) {
        if (lo && compare_entries(d_, e, *lo, opt_.precision) <= 0)
            return fail(at + ": not above the parent's bound " + hex(*lo));
        if (hi && compare_entries(d_, e, *hi, opt_.precision) > 0)
            return fail(at + ": above the parent's bound " + hex(*hi));
        return true;
    }

    const std::vector<uint8_t>& f_;
    const IndexDesc& d_;
    const CheckOptions& opt_;
    TreeReport& r_;
    std::set<int32_t> seen_;
    int leaf_depth_ = -1;
};

} // namespace

int32_t rd32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void wr32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

int compare_keys(const IndexDesc& d, const uint8_t* a, const uint8_t* b, int precision) {
    uint32_t at = 0;
    for (const SegmentDesc& s : d.segs) {
        if (int c = compare_segment(s, a + at, b + at, precision)) return c;
        at += s.size;
    }
    return 0;
}

int compare_entries(const IndexDesc& d, const IndexEntry& a, const IndexEntry& b, int precision) {
    if (int c = compare_keys(d, a.key.data(), b.key.data(), precision)) return c;
    return a.loc > b.loc ? -1 : (a.loc < b.loc ? 1 : 0);
}

IndexEntry entry_of(const IndexDesc& d, const uint8_t* record, int32_t loc) {
    IndexEntry e;
    for (const SegmentDesc& s : d.segs) e.key.insert(e.key.end(), record + s.offset, record + s.offset + s.size);
    e.loc = loc;
    return e;
}

bool read_index_header(const std::vector<uint8_t>& f, IndexFileHeader* out, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    if (f.size() < kHeaderSize) return fail("file of " + std::to_string(f.size()) + " bytes has no whole header");
    if (f[0] != 0x20 || f[1] != 'Q' || f[2] != 'N' || f[3] != 'I') return fail("bad stamp");
    IndexFileHeader h;
    h.count = rd16(&f[4]);
    if (h.count < 1 || h.count > 8) return fail("index count " + std::to_string(h.count));
    for (int j = 0; j < h.count; ++j) {
        const uint8_t* p = &f[kTablePos + j * kDescLen];
        const std::string which = "descriptor " + std::to_string(j) + ": ";
        IndexDesc d;
        d.order = rd16(p);
        d.nodesize = rd16(p + 2);
        d.locroot = rd32(p + 4);
        d.numkeys = static_cast<int16_t>(rd16(p + 8));
        d.tkeysize = rd16(p + 10);
        if (d.numkeys < 1 || d.numkeys > 20) return fail(which + "segment count " + std::to_string(d.numkeys));
        uint32_t sum = 0;
        for (int s = 0; s < d.numkeys; ++s) {
            const uint8_t* q = p + 12 + s * kSegLen;
            SegmentDesc seg{static_cast<char>(q[0]), rd16(q + 2), rd16(q + 4)};
            const int fixed = fixed_size(seg.type);
            if (fixed < 0) return fail(which + "segment type " + std::to_string(int{q[0]}));
            if (fixed == 0 ? (seg.size < 1 || seg.size > 250) : seg.size != fixed)
                return fail(which + "segment size " + std::to_string(seg.size) + " for type " + seg.type);
            if (seg.offset > 65500) return fail(which + "segment offset " + std::to_string(seg.offset));
            sum += seg.size;
            d.segs.push_back(seg);
        }
        if (d.tkeysize != sum + 4) return fail(which + "key image size " + std::to_string(d.tkeysize));
        if (d.order < 4 || d.order % 2) return fail(which + "order " + std::to_string(d.order));
        const uint64_t size = uint64_t{d.order} * (sum + 4u * static_cast<uint32_t>(d.numkeys) + 4u) + 3u;
        if (size > 65500 || d.nodesize != size) return fail(which + "node size " + std::to_string(d.nodesize));
        if (d.locroot < static_cast<int32_t>(kHeaderSize)) return fail(which + "root " + std::to_string(d.locroot));
        h.indexes.push_back(std::move(d));
    }
    *out = std::move(h);
    return true;
}

TreeReport check_index(const std::vector<uint8_t>& file, int nl, const CheckOptions& opt) {
    TreeReport r;
    IndexFileHeader h;
    if (!read_index_header(file, &h, &r.error)) return r;
    if (nl < 0 || nl >= h.count) {
        r.error = "no index " + std::to_string(nl);
        return r;
    }
    const IndexDesc& d = h.indexes[nl];
    Walker w(file, d, opt, r);
    IndexEntry greatest;
    bool any = false;
    if (!w.walk(d.locroot, 0, nullptr, nullptr, true, &greatest, &any)) {
        r.entries.clear();
        return r;
    }
    r.levels = w.leaf_depth() + 1;
    r.ok = true;
    return r;
}

std::vector<TreeReport> check_index_file(const std::string& path, const CheckOptions& opt, std::string* error) {
    zr::os::os_settle_files(); // what this process gathered is read too
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<TreeReport> out;
    IndexFileHeader h;
    std::string err;
    if (!read_index_header(file, &h, &err)) {
        if (error) *error = err;
        return out;
    }
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int nl = 0; nl < h.count; ++nl) {
        out.push_back(check_index(file, nl, opt));
        if (!out.back().ok && err.empty()) err = "index " + std::to_string(nl) + ": " + out.back().error;
        for (int32_t a : out.back().nodes) spans.emplace_back(a, int64_t{a} + h.indexes[nl].nodesize);
    }
    if (err.empty()) {
        std::sort(spans.begin(), spans.end());
        int64_t used = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            used += spans[i].second - spans[i].first;
            if (i > 0 && spans[i].first < spans[i - 1].second) {
                err = "nodes at " + std::to_string(spans[i - 1].first) + " and " + std::to_string(spans[i].first) +
                      " overlap";
                break;
            }
        }
        if (err.empty() && used != static_cast<int64_t>(file.size()) - static_cast<int64_t>(kHeaderSize))
            err = "the trees use " + std::to_string(used) + " bytes of nodes, the file has " +
                  std::to_string(file.size() - kHeaderSize);
    }
    if (error) *error = err;
    return out;
}

} // namespace zrtest
