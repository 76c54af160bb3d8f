// The walk of one tree from its root, depth first and left to right, with
// every node checked before it is read: inside the file, on a node boundary,
// not reached before, of a known type and a count its slots can hold. The walk
// never follows a node twice and reads no more node bytes than the file holds,
// so a damaged file can make it stop early but never loop or read out of bounds.
#include <algorithm>
#include <numeric>

#include "inspect/files.h"

namespace zr::inspect::detail {

// Keeps one bit per granule of the node area, in 64-bit words, and a byte budget equal to that
// area. The extra word covers the remainder: 1000 bytes at granule 100 need 10 bits, and 1000 /
// 100 / 64 + 1 gives one word. A length short of the first node leaves an area of 0, so the first
// spend of a node fails.
bool NodeSet::init(int64_t length, uint32_t granule) {
    granule_ = granule ? granule : 1;
    const int64_t area = std::max<int64_t>(length - kFirstNodePos, 0);
    bits_.assign(static_cast<size_t>(area / granule_ / 64 + 1), 0);
    budget_ = area;
    return true;
}

bool NodeSet::seen(int32_t addr) const {
    // Addresses within one granule share a bit, so the granule must divide the distance between
    // any two nodes that are to be told apart.
    const auto i = static_cast<uint64_t>(addr - kFirstNodePos) / granule_;
    return i / 64 < bits_.size() && (bits_[i / 64] >> (i % 64) & 1);
}

void NodeSet::mark(int32_t addr) {
    const auto i = static_cast<uint64_t>(addr - kFirstNodePos) / granule_;
    if (i / 64 < bits_.size()) bits_[i / 64] |= uint64_t{1} << (i % 64);
}

bool NodeSet::spend(uint32_t n) {
    // A refused request leaves the budget as it was.
    if (budget_ < n) return false;
    budget_ -= n;
    return true;
}

namespace {

using std::to_string;

// A key image that bounds the entries of a subtree, and the branch entry it is.
struct Bound {
    // Points into the image; null where nothing bounds that side, as on both sides of the root.
    const uint8_t* key = nullptr;
    int32_t node = -1;
    int entry = 0;
};

// A branch whose children are still being walked. Leaves are never pushed, and an explicit stack
// replaces recursion.
struct Frame {
    int32_t addr;
    int level;
    Bound lo, hi;   // the subtree's entries lie above lo and up to hi
    bool rightmost;
    int16_t count;
    // Runs from 0 to count inclusive, since a branch of count entries has count + 1 child fields.
    int next;       // the next child to reach
};

class Walk {
public:
    Walk(const Image& img, const _zrindex& d, NodeSet& seen, const WalkOptions& opt, std::vector<WalkedEntry>* out)
        : img_(img), d_(d), seen_(seen), opt_(opt), out_(out) {}

    WalkStats run() {
        reach(d_.locroot, 0, {}, {}, true, -1, 0);
        while (!stack_.empty() && !stop_) {
            const size_t top = stack_.size() - 1;
            if (stack_[top].next > stack_[top].count) {
                stack_.pop_back();
                continue;
            }
            // A copy, because reach may push onto stack_ and move its elements. For the same
            // reason next is advanced in the stack itself, before reach is called.
            const Frame f = stack_[top];
            const int i = stack_[top].next++;
            NodeView v(node_at(f.addr), d_);
            const int32_t c = v.child(i);
            if (i < f.count) {
                if (c == kNoNode) {
                    fault(f.addr, "child " + to_string(i) + " is -1: only the last child may be missing");
                    continue;
                }
                // Child i holds what lies above key i-1 and up to key i; the first child takes its
                // lower bound from the parent's own. With keys 10 and 20, child 0 ends at 10 and
                // child 1 runs from above 10 up to 20.
                reach(c, f.level + 1, i == 0 ? f.lo : Bound{v.key(i - 1), f.addr, i - 1}, Bound{v.key(i), f.addr, i},
                      false, f.addr, i);
            } else if (f.rightmost) {
                // The child after the last key is followed only on the rightmost path, where f.hi
                // is still the root's empty bound. Key i-1 exists because reach refuses a branch
                // with no entries.
                if (c == kNoNode)
                    fault(f.addr, "last child is -1, yet the node is on the rightmost path");
                else
                    reach(c, f.level + 1, Bound{v.key(i - 1), f.addr, i - 1}, f.hi, true, f.addr, i);
            } else if (c != kNoNode) {
                fault(f.addr, "last child is " + to_string(c) + ", where a branch off the rightmost path keeps -1");
            }
        }
        return st_;
    }

private:
    uint8_t* node_at(int32_t addr) const { return img_.data() + addr; }

    void fault(int32_t node, const std::string& what) {
        ++st_.faults;
        if (opt_.on_fault) opt_.on_fault(node, what);
    }

    // a above b in index order.
    bool above(const uint8_t* a, const uint8_t* b) const { return compare_images(d_, a, b, opt_.tol) > 0; }

    std::string entry_text(int i, const uint8_t* key) const {
        return "entry " + to_string(i) + " (" + render_key(d_, key) + " @" +
               to_string(get_le32(key + d_.tkeysize - kLocationLen)) + ")";
    }

    // Whether an entry keeps within the bounds its parents give; false after a
    // fault named for the node, once per node.
    bool within(int32_t addr, int i, const uint8_t* key, const Bound& lo, const Bound& hi) {
        // The lower bound is exclusive and the upper one inclusive: between 10 and 20, an entry
        // equal to 10 is a fault and one equal to 20 is not.
        if (lo.key && !above(key, lo.key)) {
            fault(addr, entry_text(i, key) + " is not above entry " + to_string(lo.entry) + " of node " +
                            to_string(lo.node) + ", which bounds it from below");
            return false;
        }
        if (hi.key && above(key, hi.key)) {
            fault(addr, entry_text(i, key) + " is above entry " + to_string(hi.entry) + " of node " +
                            to_string(hi.node) + ", which bounds its subtree");
            return false;
        }
        return true;
    }

    void reach(int32_t addr, int level, const Bound& lo, const Bound& hi, bool rightmost, int32_t from, int ci) {
        // A bad pointer is blamed on the node that holds it; the root has no parent, so its own
        // address stands in.
        const int32_t blame = from < 0 ? addr : from;
        const std::string via = (from < 0 ? std::string("root") : "child " + to_string(ci)) + " points to " +
                                to_string(addr) + ", ";
        if (addr < kFirstNodePos || addr >= img_.length()) {
            if (addr >= img_.length()) ++st_.unwritten;
            fault(blame, via + "outside the nodes of the file (length " + to_string(img_.length()) + ")");
            return;
        }
        // The range check above has to come first: it keeps the difference from being negative
        // when it is cast to unsigned.
        if (static_cast<uint32_t>(addr - kFirstNodePos) % opt_.boundary != 0) {
            fault(blame, via + "not on a node boundary");
            return;
        }
        if (level >= kPathEntries) {
            fault(blame, via + "a node at level " + to_string(level) + ", deeper than a tree can grow");
            return;
        }
        if (seen_.seen(addr)) {
            fault(blame, via + "a node reached already");
            return;
        }
        // Marked before the remaining checks, so a second pointer to a node that fails them is
        // reported as reached already and the node is not examined again.
        seen_.mark(addr);
        // The sum is taken in 64 bits, since an address near the top of the 32-bit range plus a
        // node size would not fit in 32.
        if (int64_t{addr} + d_.nodesize > img_.size()) {
            ++st_.unwritten;
            fault(addr, "node runs past the end of the file (length " + to_string(img_.length()) + ")");
            return;
        }
        // Distinct boundaries do not rule out overlap: with a boundary of 512 and nodes of 1024
        // bytes, neighbours can share half their bytes. The budget caps the total, and running out
        // ends the whole walk, where the other faults give up only this subtree.
        if (!seen_.spend(d_.nodesize)) {
            fault(addr, "more nodes than the file can hold: the walk stops here");
            stop_ = true;
            return;
        }
        NodeView v(node_at(addr), d_);
        const char type = v.type();
        const int16_t n = v.count();
        if (type != kLeaf && type != kBranch) {
            fault(addr, "type byte " + hex_byte(static_cast<uint8_t>(type)) + " is neither 'l' nor 'b'");
            return;
        }
        // An empty leaf is accepted, but a branch needs at least one entry because run takes a
        // bound from its last key.
        const int least = type == kLeaf ? 0 : 1;
        if (n < least || n > v.max_entries()) {
            fault(addr, std::string(type == kLeaf ? "leaf" : "branch") + " count " + to_string(n) + " outside " +
                            to_string(least) + ".." + to_string(v.max_entries()));
            return;
        }
        seen_.spans.push_back({addr, d_.nodesize, opt_.nl});
        ++st_.nodes;
        st_.height = std::max(st_.height, level + 1);
        if (opt_.on_node) opt_.on_node(level, addr, v.bytes());
        if (opt_.on_progress) opt_.on_progress(d_.nodesize);
        if (type == kLeaf) {
            leaf(v, addr, level, lo, hi);
            return;
        }
        ++st_.branches;
        st_.branch_entries += static_cast<uint64_t>(n);
        if (opt_.order) {
            // Only the first fault of order or bounds is reported for a branch; its children are
            // walked all the same.
            for (int i = 0; i < n; ++i) {
                if (i > 0 && !above(v.key(i), v.key(i - 1))) {
                    fault(addr, entry_text(i, v.key(i)) + " is not above the entry before it");
                    break;
                }
                if (!within(addr, i, v.key(i), lo, hi)) break;
            }
        }
        // With levels 0 there is no limit. With levels 2 the root is pushed, while its children
        // are read and checked but not descended into.
        if (opt_.levels == 0 || level + 1 < opt_.levels) stack_.push_back({addr, level, lo, hi, rightmost, n, 0});
    }

    void leaf(const NodeView& v, int32_t addr, int level, const Bound& lo, const Bound& hi) {
        ++st_.leaves;
        const int16_t n = v.count();
        st_.entries += static_cast<uint64_t>(n);
        // The first leaf met sets the level expected of the others, and a difference is reported
        // once per walk.
        if (leaf_level_ < 0) {
            leaf_level_ = level;
            leaf_node_ = addr;
        } else if (level != leaf_level_ && !level_reported_) {
            level_reported_ = true;
            fault(addr, "leaf at level " + to_string(level) + ", the leaf at " + to_string(leaf_node_) +
                            " is at level " + to_string(leaf_level_));
        }
        bool child_ok = true, order_ok = true, bounds_ok = true;
        for (int i = 0; i < n; ++i) {
            const uint8_t* key = v.key(i);
            const int32_t loc = v.key_location(i);
            // In a leaf the child field of each entry repeats the record location stored in its
            // key image.
            if (child_ok && v.child(i) != loc) {
                child_ok = false;
                fault(addr, entry_text(i, key) + ": child field " + to_string(v.child(i)) +
                                " is not its record location");
            }
            // One fault of order or bounds per node: both would name the same entry.
            if (opt_.order && order_ok && bounds_ok) {
                // prev_ carries over from the leaf before, so the order is checked across node
                // borders too; an empty leaf leaves it unchanged.
                if (prev_ && !above(key, prev_)) {
                    order_ok = false;
                    fault(addr, entry_text(i, key) + " is not above the entry before it" +
                                    (i == 0 ? " (the last of node " + to_string(prev_node_) + ")" : std::string()));
                } else {
                    bounds_ok = within(addr, i, key, lo, hi);
                }
            }
            // Advances even after a fault, so the next leaf is compared with the real last entry
            // of this one.
            prev_ = key;
            prev_node_ = addr;
            if (out_) out_->push_back({loc, addr, static_cast<uint32_t>(key - img_.data())});
        }
    }

    const Image& img_;
    const _zrindex& d_;
    NodeSet& seen_;
    const WalkOptions& opt_;
    std::vector<WalkedEntry>* out_;
    std::vector<Frame> stack_;
    WalkStats st_;
    bool stop_ = false;
    const uint8_t* prev_ = nullptr;  // the leaf entry met last
    int32_t prev_node_ = -1;
    int leaf_level_ = -1;
    int32_t leaf_node_ = -1;
    bool level_reported_ = false;
};

} // namespace

// Statistics, leaf level and previous entry start afresh with each call, while marks, budget and
// spans stay in the caller's set. Passing one set to several walks therefore reports a node that
// two trees share.
WalkStats walk_tree(const Image& img, const _zrindex& d, NodeSet& seen, const WalkOptions& opt,
                    std::vector<WalkedEntry>* entries) {
    return Walk(img, d, seen, opt, entries).run();
}

// The greatest common divisor of the usable node sizes: 512 and 768 give 256, and starting from 0
// lets the first size stand as it is. Descriptors with a fault are left out, and with none usable
// the result is 1, so it can serve as a divisor.
uint32_t node_granule(const IndexHeader& h, int count, int64_t length) {
    uint32_t g = 0;
    for (int j = 0; j < count; ++j)
        if (descriptor_fault(h.desc[j], length).empty()) g = std::gcd(g, uint32_t{h.desc[j].nodesize});
    return g ? g : 1;
}

} // namespace zr::inspect::detail
