/*
 * Decodes index trees from a file image and checks their structure by one recursive walk per tree.
 * check_index reads the header, picks a descriptor and starts a Walker at the root with no bounds;
 * each branch narrows the bounds for its children, while the greatest entry found comes back up to
 * be compared with the branch's keys. The first broken rule is stored in the report and ends the
 * walk through a chain of false returns. check_index_file runs this for each index and then, if
 * all trees held, adds up the visited nodes.
 */
#include "support/btree_check.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "support/fixture.h"

namespace zrtest {

namespace {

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

    // Returns false once a rule is broken. On success *any tells whether the subtree holds an
    // entry, and only then is *greatest set. rightmost is true just for the root and for the last
    // child of a node that is itself on that path.
    bool walk(int32_t addr, int depth, const IndexEntry* lo, const IndexEntry* hi, bool rightmost,
              IndexEntry* greatest, bool* any) {
        const bool root = depth == 0;
        std::ostringstream where;
        where << "node " << addr << " (level " << depth << ")";
        const uint8_t* p = node_at(f_, d_, addr);
        if (!p) return fail(where.str() + ": outside the node area of the file (length " + std::to_string(f_.size()) + ")");
        // Recorded before going down, so a child pointer back to an ancestor ends here instead of
        // recursing without end, and a node shared by two parents is caught too.
        if (!seen_.insert(addr).second) return fail(where.str() + ": visited twice");
        r_.nodes.push_back(addr);
        const NodeBytes n{&d_, p};
        const int16_t count = n.count();
        *any = false;
        // Runs only with a known type and a count that fits the slots: a negative count would
        // start the scan before slot 0. Other nodes fall through to the checks below, which name
        // the broken rule.
        if ((n.type() == 'l' || n.type() == 'b') && count >= 0 && count <= d_.order && opt_.empty_slots &&
            !slots_empty(n, count, where.str()))
            return false;

        if (n.type() == 'l') {
            if (count < 0 || count > d_.order)
                return fail(where.str() + ": leaf count " + std::to_string(count) + " outside 0.." +
                            std::to_string(d_.order));
            if (opt_.no_removals && !root && count < d_.order / 2)
                return fail(where.str() + ": leaf below the root holds only " + std::to_string(count));
            if (!opt_.empty_leaves && !root && count == 0) return fail(where.str() + ": empty leaf below the root");
            ++r_.leaves;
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
                // The last entry collected may come from the leaf before, so the order is checked
                // across leaves as well. A result of 0 is refused too: no entry may appear twice.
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
        // With order 8 a branch may hold 1 to 6 keys, and without removals at least 3 below the
        // root.
        if (count < 1 || count > d_.order - 2)
            return fail(where.str() + ": branch count " + std::to_string(count) + " outside 1.." +
                        std::to_string(d_.order - 2));
        if (opt_.no_removals && !root && count < d_.order / 2 - 1)
            return fail(where.str() + ": branch below the root holds only " + std::to_string(count));
        // All keys are gathered before any child is walked, because the children get pointers into
        // this vector and a later push_back could move its elements.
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
            // For keys 10 and 20, child 0 takes (lo, 10], child 1 takes (10, 20] and, on the
            // rightmost path, the last child takes (20, hi].
            if (!walk(c, depth + 1, i == 0 ? lo : &keys[i - 1], &keys[i], false, &sub, &sub_any)) return false;
            if (opt_.no_removals && (!sub_any || !(sub == keys[i])))
                return fail(where.str() + " entry " + std::to_string(i) + " " + hex(keys[i]) +
                            ": not the greatest entry of its subtree (" + (sub_any ? hex(sub) : "empty") + ")");
            // Children are walked left to right and empty ones change nothing, so the last
            // non-empty child supplies the greatest entry.
            if (sub_any) {
                *greatest = std::move(sub);
                *any = true;
            }
        }
        const int32_t last = n.child(count);
        // Only the rightmost path has one child more than keys. Elsewhere the last key already
        // bounds the whole subtree, and the extra child field has to hold -1.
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
        // A partial list could be taken for the whole index. The nodes and the leaf count gathered
        // so far stay in the report.
        r.entries.clear();
        return r;
    }
    r.levels = w.leaf_depth() + 1;
    r.ok = true;
    return r;
}

std::vector<TreeReport> check_index_file(const std::string& path, const CheckOptions& opt, std::string* error) {
    const std::vector<uint8_t> file = read_file(path);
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
    // A walk that stopped early has listed only part of its nodes, so the sums below mean
    // something only after all trees passed.
    if (err.empty()) {
        std::sort(spans.begin(), spans.end());
        int64_t used = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            used += spans[i].second - spans[i].first;
            // After sorting by start it is enough to compare neighbours. Nodes that touch are
            // fine: one of 512 bytes at 2048 ends at 2560, where the next may begin.
            if (i > 0 && spans[i].first < spans[i - 1].second) {
                err = "nodes at " + std::to_string(spans[i - 1].first) + " and " + std::to_string(spans[i].first) +
                      " overlap";
                break;
            }
        }
        // With no overlap, an equal total means that no byte of the node area is left over.
        if (err.empty() && used != static_cast<int64_t>(file.size()) - kIndexNodesAt)
            err = "the trees use " + std::to_string(used) + " bytes of nodes, the file has " +
                  std::to_string(file.size() - kIndexNodesAt);
    }
    if (error) *error = err;
    return out;
}

} // namespace zrtest
