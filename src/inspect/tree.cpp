// The nodes of one tree level by level, for drawing: the walk goes depth first
// and left to right, so the nodes of each level come out in key order.
#include "inspect/files.h"

namespace zr::inspect {

using namespace detail;

// Fills `out` only once every check has passed: it is emptied first, so a false return leaves it
// empty.
bool tree_nodes(const std::string& index_path, int nl, int depth, std::vector<NodeSummary>* out,
                std::string* error) {
    out->clear();
    IndexFile f;
    if (!load_index_file(index_path, &f, error)) return false;
    if (!f.signature_ok) {
        *error = index_path + ": not an index file (signature \"" + std::string(f.h.signature) + "\")";
        return false;
    }
    if (nl < 0 || nl >= f.h.count) {
        *error = index_path + ": no index " + std::to_string(nl) + " (the file has " + std::to_string(f.h.count) + ")";
        return false;
    }
    const _zrindex& d = f.h.desc[nl];
    // The walk and NodeView take node size and order from this descriptor, so it has to pass
    // before either is built on it.
    const std::string bad = descriptor_fault(d, f.img.length());
    if (!bad.empty()) {
        *error = index_path + ": index " + std::to_string(nl) + ": descriptor: " + bad;
        return false;
    }
    const IndexInfo info = index_info(d, nl);
    std::vector<std::vector<NodeSummary>> levels;
    NodeSet seen;
    WalkOptions opt;
    opt.nl = nl;
    // The walk takes 0 as no limit, so a zero or negative depth gives the whole tree.
    opt.levels = depth > 0 ? depth : 0;
    opt.boundary = node_granule(f.h, f.h.count, f.img.length());
    seen.init(f.img.length(), opt.boundary);
    opt.on_node = [&](int level, int32_t addr, const uint8_t* node) {
        NodeView v(const_cast<uint8_t*>(node), d);
        NodeSummary s;
        s.level = level;
        s.addr = addr;
        s.type = v.type();
        s.count = v.count();
        // A leaf may hold no entries; key(-1) would then lie before the first slot.
        if (s.count > 0) {
            s.first_key = format_key(info, v.key(0));
            s.last_key = format_key(info, v.key(s.count - 1));
            s.first_loc = v.key_location(0);
            s.last_loc = v.key_location(s.count - 1);
        }
        // A node is reported before its children, so `level` is at most one past the end and no
        // level stays empty.
        if (levels.size() <= static_cast<size_t>(level)) levels.resize(static_cast<size_t>(level) + 1);
        levels[static_cast<size_t>(level)].push_back(std::move(s));
    };
    // No fault handler is set and the statistics are dropped: a node that fails a check is left
    // out, along with its subtree.
    walk_tree(f.img, d, seen, opt, nullptr);
    // The root is the first node reached, so no levels means that the root itself was refused.
    if (levels.empty()) {
        *error = index_path + ": index " + std::to_string(nl) + ": the root at " + std::to_string(d.locroot) +
                 " cannot be read as a node";
        return false;
    }
    for (auto& level : levels)
        for (auto& s : level) out->push_back(std::move(s));
    return true;
}

} // namespace zr::inspect
