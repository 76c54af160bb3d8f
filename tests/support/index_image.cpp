#include "support/index_image.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "os/os.h"

namespace zrtest {
namespace {

constexpr int32_t kTablePos = 6;
constexpr int32_t kDescLen = 132;
constexpr int32_t kFirstNode = 1062;
constexpr int kMaxDepth = 64;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t s32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

int order3(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_segment(char type, uint16_t size, const uint8_t* a, const uint8_t* b) {
    switch (type) {
    case 's':
        for (uint16_t j = 0; j < size; ++j) {
            if (a[j] == b[j]) {
                if (a[j] == 0) return 0;
                continue;
            }
            return order3(static_cast<int8_t>(a[j]), static_cast<int8_t>(b[j]));
        }
        return 0;
    case 'c': return order3(a[0], b[0]);
    case 'i': case 'h': return order3(static_cast<int16_t>(u16(a)), static_cast<int16_t>(u16(b)));
    case 'U': case 'H': return order3(u16(a), u16(b));
    case 'l': return order3(s32(a), s32(b));
    case 'L': return order3(static_cast<uint32_t>(s32(a)), static_cast<uint32_t>(s32(b)));
    default: std::fprintf(stderr, "index_image: no ordering for type %c\n", type); return 0;
    }
}

} // namespace

uint32_t key_bytes(const Segs& segs) {
    uint32_t n = 0;
    for (const Seg& s : segs) n += s.size;
    return n;
}

int compare_key(const Segs& segs, const uint8_t* a, const uint8_t* b, int numkeys, int lklen) {
    const int n = numkeys >= 0 ? numkeys : static_cast<int>(segs.size());
    uint32_t at = 0;
    for (int i = 0; i < n; ++i) {
        uint16_t size = segs[i].size;
        if (numkeys >= 0 && i == n - 1 && segs[i].type == 's') size = static_cast<uint16_t>(lklen);
        if (int c = compare_segment(segs[i].type, size, a + at, b + at)) return c;
        at += segs[i].size;
    }
    return 0;
}

int compare_image(const Segs& segs, const uint8_t* a, const uint8_t* b) {
    if (int c = compare_key(segs, a, b)) return c;
    const uint32_t n = key_bytes(segs);
    return order3(s32(b + n), s32(a + n)); // the higher location first
}

std::vector<uint8_t> key_of(const Segs& segs, const uint8_t* record) {
    std::vector<uint8_t> k;
    for (const Seg& s : segs) k.insert(k.end(), record + s.offset, record + s.offset + s.size);
    return k;
}

bool IndexImage::load(const std::string& path, std::string* err) {
    zr::os::os_settle_files(); // what this process gathered is read too
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    bytes_.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (bytes_.size() < static_cast<size_t>(kFirstNode) || bytes_[1] != 'Q' || bytes_[2] != 'N' || bytes_[3] != 'I') {
        *err = "not an index file: " + path;
        return false;
    }
    return true;
}

int IndexImage::index_count() const { return u16(&bytes_[4]); }

IndexImage::Desc IndexImage::desc(int nl) const {
    const uint8_t* p = &bytes_[kTablePos + nl * kDescLen];
    Desc d;
    d.order = u16(p);
    d.nodesize = u16(p + 2);
    d.locroot = s32(p + 4);
    d.numkeys = static_cast<int16_t>(u16(p + 8));
    d.tkeysize = u16(p + 10);
    for (int j = 0; j < d.numkeys && j < 20; ++j) {
        const uint8_t* s = p + 12 + j * 6;
        d.segs.push_back({static_cast<char>(s[0]), u16(s + 2), u16(s + 4)});
    }
    return d;
}

const uint8_t* IndexImage::node(int nl, int32_t addr) const {
    const Desc d = desc(nl);
    if (addr < kFirstNode || static_cast<size_t>(addr) + d.nodesize > bytes_.size()) return nullptr;
    return &bytes_[static_cast<size_t>(addr)];
}

namespace {
struct NodeAt {
    const uint8_t* p;
    const IndexImage::Desc& d;
    uint32_t m() const { return d.tkeysize + 4u; }
    int count() const { return static_cast<int16_t>(u16(p + d.nodesize - 3)); }
    char type() const { return static_cast<char>(p[d.nodesize - 1]); }
    int32_t child(int i) const { return s32(p + i * m()); }
    const uint8_t* image(int i) const { return p + i * m() + 4; }
    int32_t loc(int i) const { return s32(image(i) + d.tkeysize - 4); }
};
} // namespace

Descent IndexImage::descend(int nl, const uint8_t* key, int32_t loc, char mode, int numkeys, int lklen) const {
    const Desc d = desc(nl);
    const uint32_t kb = key_bytes(d.segs);
    std::vector<uint8_t> probe(key, key + kb);
    probe.resize(kb + 4);
    for (int b = 0; b < 4; ++b) probe[kb + b] = static_cast<uint8_t>(static_cast<uint32_t>(loc) >> (8 * b));
    auto cmp = [&](const uint8_t* image) {
        return mode == 'k' ? compare_image(d.segs, probe.data(), image)
                           : compare_key(d.segs, probe.data(), image, numkeys, lklen);
    };
    // The first entry of a node not below the probe: 0 equal, -1 greater, 1 none.
    auto scan = [&](const NodeAt& v, int32_t addr) {
        Descent out{addr, 0, v.count(), 1};
        for (int i = 0; i < v.count(); ++i) {
            const int c = cmp(v.image(i));
            if (c <= 0) {
                out.pos = i;
                out.result = c == 0 ? 0 : -1;
                return out;
            }
        }
        out.pos = v.count();
        if (v.count() <= 0) {
            out.pos = 0;
            out.result = -1;
        }
        return out;
    };
    struct Step {
        int32_t addr;
        int pos;
    };
    std::vector<Step> up; // the branches passed, with the child taken
    int32_t addr = d.locroot;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const uint8_t* p = node(nl, addr);
        if (!p) return {-2, 0, 0, 2};
        NodeAt v{p, d};
        Descent out = scan(v, addr);
        if (v.type() == 'l') {
            if (out.result == 0) return out;
            // Keys alone, every key of the leaf below the probe: the branch entry
            // bounding the leaf on the right may be the copy of a removed entry
            // equal to the probe, with the probe's entries in the leaf after it.
            if (mode != 'k' && (out.result == 1 || v.count() <= 0)) {
                for (auto s = up.rbegin(); s != up.rend(); ++s) {
                    NodeAt b{node(nl, s->addr), d};
                    if (s->pos >= b.count()) continue;
                    const bool equal = cmp(b.image(s->pos)) == 0;
                    if (equal && b.child(s->pos + 1) == -1) continue; // bounded from above
                    if (!equal) break;
                    int32_t at = b.child(s->pos + 1);
                    for (int i = 0; i < kMaxDepth; ++i) {
                        const uint8_t* q = node(nl, at);
                        if (!q) break;
                        NodeAt w{q, d};
                        if (w.type() == 'l') {
                            if (w.count() > 0 && cmp(w.image(0)) == 0) return {at, 0, w.count(), 0, true};
                            break;
                        }
                        at = w.child(0);
                    }
                    break;
                }
            }
            if (mode == 'p') {
                if (out.result == 1) --out.pos;
                return out;
            }
            out.result = 1;
            return out;
        }
        const int32_t child = v.child(out.pos);
        if (child == -1) return {-1, out.pos, v.count(), 1};
        up.push_back({addr, out.pos});
        addr = child;
    }
    return {-2, 0, 0, 2};
}

std::vector<TreeEntry> IndexImage::branch_entries(int nl) const {
    const Desc d = desc(nl);
    const uint32_t kb = key_bytes(d.segs);
    std::vector<TreeEntry> out;
    std::vector<int32_t> todo{d.locroot};
    std::set<int32_t> seen;
    while (!todo.empty()) {
        const int32_t addr = todo.back();
        todo.pop_back();
        const uint8_t* p = node(nl, addr);
        if (!p || !seen.insert(addr).second) continue;
        NodeAt v{p, d};
        if (v.type() != 'b') continue;
        for (int i = 0; i < v.count(); ++i) out.push_back({{v.image(i), v.image(i) + kb}, v.loc(i)});
        for (int i = 0; i <= v.count(); ++i)
            if (v.child(i) != -1) todo.push_back(v.child(i));
    }
    return out;
}

std::vector<TreeEntry> IndexImage::leaf_entries(int nl, int32_t addr) const {
    const Desc d = desc(nl);
    std::vector<TreeEntry> out;
    const uint8_t* p = node(nl, addr);
    if (!p) return out;
    NodeAt v{p, d};
    const uint32_t kb = key_bytes(d.segs);
    for (int i = 0; i < v.count(); ++i) out.push_back({{v.image(i), v.image(i) + kb}, v.loc(i)});
    return out;
}

std::string IndexImage::check(int nl, std::vector<TreeEntry>* entries, int* depth, int* leaves) const {
    const Desc d = desc(nl);
    const uint32_t kb = key_bytes(d.segs);
    if (d.tkeysize != kb + 4) return "tkeysize does not match the segments";
    std::set<int32_t> seen;
    int leaf_depth = -1, nleaves = 0;
    std::string err;
    using Bound = std::optional<std::vector<uint8_t>>;
    auto fail = [&](int32_t addr, const std::string& what) {
        if (err.empty()) err = "node " + std::to_string(addr) + ": " + what;
        return false;
    };
    auto visit = [&](auto&& self, int32_t addr, const Bound& lo, const Bound& hi, bool rightmost,
                     int level) -> bool {
        if (level > kMaxDepth) return fail(addr, "too deep");
        if (!seen.insert(addr).second) return fail(addr, "reached twice");
        const uint8_t* p = node(nl, addr);
        if (!p) return fail(addr, "outside the file");
        NodeAt v{p, d};
        const int n = v.count();
        auto img = [&](int i) { return std::vector<uint8_t>(v.image(i), v.image(i) + d.tkeysize); };
        for (int i = 0; i < n; ++i) {
            if (i > 0 && compare_image(d.segs, v.image(i - 1), v.image(i)) >= 0)
                return fail(addr, "entries out of order at " + std::to_string(i));
            if (lo && compare_image(d.segs, lo->data(), v.image(i)) >= 0)
                return fail(addr, "entry " + std::to_string(i) + " not above the lower bound");
            if (hi && compare_image(d.segs, v.image(i), hi->data()) > 0)
                return fail(addr, "entry " + std::to_string(i) + " above the upper bound");
        }
        if (v.type() == 'l') {
            if (n < 0 || n > d.order) return fail(addr, "leaf count " + std::to_string(n));
            if (n == 0 && addr != d.locroot) return fail(addr, "empty leaf below the root");
            if (leaf_depth == -1) leaf_depth = level;
            if (leaf_depth != level) return fail(addr, "leaf at another depth");
            ++nleaves;
            for (int i = 0; i < n; ++i) {
                if (v.child(i) != v.loc(i)) return fail(addr, "leaf child field is not the location");
                if (entries) entries->push_back({{v.image(i), v.image(i) + kb}, v.loc(i)});
            }
            return true;
        }
        if (v.type() != 'b') return fail(addr, "unknown node type");
        if (n < 1 || n > d.order - 2) return fail(addr, "branch count " + std::to_string(n));
        for (int i = 0; i < n; ++i) {
            if (v.child(i) == -1) return fail(addr, "branch child " + std::to_string(i) + " is -1");
            Bound clo = i == 0 ? lo : Bound(img(i - 1));
            if (!self(self, v.child(i), clo, Bound(img(i)), false, level + 1)) return false;
        }
        if (rightmost) {
            if (v.child(n) == -1) return fail(addr, "rightmost branch without a last child");
            return self(self, v.child(n), Bound(img(n - 1)), hi, true, level + 1);
        }
        if (v.child(n) != -1) return fail(addr, "child behind the last entry off the rightmost path");
        return true;
    };
    visit(visit, d.locroot, std::nullopt, std::nullopt, true, 0);
    if (depth) *depth = leaf_depth + 1;
    if (leaves) *leaves = nleaves;
    return err;
}

std::vector<int32_t> IndexImage::leaves(int nl) const {
    const Desc d = desc(nl);
    std::vector<int32_t> out;
    auto visit = [&](auto&& self, int32_t addr, int level) -> void {
        const uint8_t* p = node(nl, addr);
        if (!p || level > kMaxDepth) return;
        NodeAt v{p, d};
        if (v.type() == 'l') {
            out.push_back(addr);
            return;
        }
        for (int i = 0; i <= v.count(); ++i)
            if (v.child(i) != -1) self(self, v.child(i), level + 1);
    };
    visit(visit, d.locroot, 0);
    return out;
}

} // namespace zrtest
