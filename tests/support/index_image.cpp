#include "support/index_image.h"

#include "support/btree_check.h"
#include "support/fixture.h"

namespace zrtest {
namespace {

constexpr int kMaxDepth = 64;

// The order the key comparisons of a descent keep for float keys.
constexpr int kPrecision = 3;

} // namespace

int compare_key(const Segs& segs, const uint8_t* a, const uint8_t* b, int numkeys, int lklen) {
    const int n = numkeys >= 0 ? numkeys : static_cast<int>(segs.size());
    uint32_t at = 0;
    for (int i = 0; i < n; ++i) {
        uint16_t size = segs[i].size;
        if (numkeys >= 0 && i == n - 1 && segs[i].type == 's') size = static_cast<uint16_t>(lklen);
        if (int c = compare_segment(segs[i].type, size, a + at, b + at, kPrecision)) return c;
        at += segs[i].size;
    }
    return 0;
}

int compare_image(const Segs& segs, const uint8_t* a, const uint8_t* b) {
    if (int c = compare_key(segs, a, b)) return c;
    const uint32_t n = key_bytes(segs);
    const int32_t la = get_le32(a + n), lb = get_le32(b + n);
    return lb < la ? -1 : (lb > la ? 1 : 0); // the higher location first
}

bool IndexImage::load(const std::string& path, std::string* err) {
    bytes_ = read_file(path);
    std::string why;
    if (!read_index_header(bytes_, &header_, &why)) {
        *err = "not an index file: " + path + " (" + why + ")";
        return false;
    }
    return true;
}

int IndexImage::index_count() const { return header_.count; }

const IndexImage::Desc& IndexImage::desc(int nl) const { return header_.indexes[static_cast<size_t>(nl)]; }

const uint8_t* IndexImage::node(int nl, int32_t addr) const { return node_at(bytes_, desc(nl), addr); }

Descent IndexImage::descend(int nl, const uint8_t* key, int32_t loc, char mode, int numkeys, int lklen) const {
    const Desc& d = desc(nl);
    const uint32_t kb = key_bytes(d.segs);
    std::vector<uint8_t> probe(key, key + kb);
    probe.resize(kb + 4);
    for (int b = 0; b < 4; ++b) probe[kb + b] = static_cast<uint8_t>(static_cast<uint32_t>(loc) >> (8 * b));
    auto cmp = [&](const uint8_t* image) {
        return mode == 'k' ? compare_image(d.segs, probe.data(), image)
                           : compare_key(d.segs, probe.data(), image, numkeys, lklen);
    };
    // The first entry of a node not below the probe: 0 equal, -1 greater, 1 none.
    auto scan = [&](const NodeBytes& v, int32_t addr) {
        Descent out{addr, 0, v.count(), 1};
        for (int i = 0; i < v.count(); ++i) {
            const int c = cmp(v.key(i));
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
        const NodeBytes v{&d, p};
        Descent out = scan(v, addr);
        if (v.type() == 'l') {
            if (out.result == 0) return out;
            // Keys alone, every key of the leaf below the probe: the branch entry
            // bounding the leaf on the right may be the copy of a removed entry
            // equal to the probe, with the probe's entries in the leaf after it.
            if (mode != 'k' && (out.result == 1 || v.count() <= 0)) {
                for (auto s = up.rbegin(); s != up.rend(); ++s) {
                    const NodeBytes b{&d, node(nl, s->addr)};
                    if (s->pos >= b.count()) continue;
                    const bool equal = cmp(b.key(s->pos)) == 0;
                    if (equal && b.child(s->pos + 1) == -1) continue; // bounded from above
                    if (!equal) break;
                    int32_t at = b.child(s->pos + 1);
                    for (int i = 0; i < kMaxDepth; ++i) {
                        const uint8_t* q = node(nl, at);
                        if (!q) break;
                        const NodeBytes w{&d, q};
                        if (w.type() == 'l') {
                            if (w.count() > 0 && cmp(w.key(0)) == 0) return {at, 0, w.count(), 0, true};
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
    std::vector<TreeEntry> out;
    for_each_node(bytes_, desc(nl), [&](int32_t, int, int32_t, const NodeBytes& v) {
        if (v.type() != 'b') return;
        for (int i = 0; i < v.count(); ++i) out.push_back(v.entry(i));
    });
    return out;
}

std::vector<TreeEntry> IndexImage::leaf_entries(int nl, int32_t addr) const {
    std::vector<TreeEntry> out;
    const uint8_t* p = node(nl, addr);
    if (!p) return out;
    const NodeBytes v{&desc(nl), p};
    for (int i = 0; i < v.count(); ++i) out.push_back(v.entry(i));
    return out;
}

std::string IndexImage::check(int nl, std::vector<TreeEntry>* entries, int* depth, int* leaves) const {
    // The rules of a tree that has had entries taken out: no fill of the nodes
    // nor of the slots behind the entries is asked for, only that no leaf
    // below the root is left empty.
    CheckOptions opt;
    opt.precision = kPrecision;
    opt.no_removals = false;
    opt.empty_slots = false;
    opt.empty_leaves = false;
    TreeReport r = check_index(bytes_, nl, opt);
    if (entries) *entries = std::move(r.entries);
    if (depth) *depth = r.levels;
    if (leaves) *leaves = r.leaves;
    return r.error;
}

std::vector<int32_t> IndexImage::leaves(int nl) const {
    std::vector<int32_t> out;
    for_each_node(bytes_, desc(nl), [&](int32_t addr, int, int32_t, const NodeBytes& v) {
        if (v.type() == 'l') out.push_back(addr);
    });
    return out;
}

} // namespace zrtest
