// The node cache of an index file: direct-mapped by node address, written
// through, bounded in bytes so that a client's memory stays small; branches are
// kept in preference to leaves.
#include <cstring>
#include <initializer_list>

#include "index/index.h"
#include "os/os.h"

struct NodeCache {
    struct Line {
        int32_t addr; // kNoNode: empty
        uint16_t size;
        uint8_t* bytes;
    };
    uint32_t nlines;   // direct-mapped lines, and one spare behind them
    uint16_t line_size;
    Line* lines;
};

namespace zr {
namespace {
constexpr uint32_t kCacheBytes = 512u << 10;

uint32_t line_of(const NodeCache* c, int32_t addr) {
    // Nodes of one index lie nodesize apart: consecutive nodes take consecutive lines.
    return static_cast<uint32_t>(addr - kFirstNodePos) / c->line_size % c->nlines;
}

// The cache of a file, made on first use with lines as large as the largest
// node of the file. None when memory is short: nodes are then read from the file.
NodeCache* cache_of(_zrinval* iv, uint16_t nodesize) {
    if (iv->cache) return iv->cache;
    uint16_t largest = nodesize;
    for (int j = 0; j < iv->nindex && j < kIndexesPerFile; ++j)
        if (iv->_id[j] && iv->_id[j]->_ind.nodesize > largest) largest = iv->_id[j]->_ind.nodesize;
    auto* c = static_cast<NodeCache*>(os::os_alloc(sizeof(NodeCache)));
    if (!c) return nullptr;
    c->line_size = largest;
    c->nlines = kCacheBytes / largest;
    if (c->nlines == 0) c->nlines = 1;
    c->lines = static_cast<NodeCache::Line*>(os::os_alloc(sizeof(NodeCache::Line) * (c->nlines + 1)));
    if (!c->lines) {
        os::os_free(c);
        return nullptr;
    }
    for (uint32_t i = 0; i <= c->nlines; ++i) c->lines[i] = {kNoNode, 0, nullptr};
    iv->cache = c;
    return c;
}
// The line holding the node at addr, if any: its own line or the spare.
const NodeCache::Line* find(const NodeCache* c, int32_t addr, uint16_t nodesize) {
    if (!c || addr < kFirstNodePos || nodesize > c->line_size) return nullptr;
    for (const NodeCache::Line* line : {&c->lines[line_of(c, addr)], &c->lines[c->nlines]})
        if (line->addr == addr && line->size == nodesize) return line;
    return nullptr;
}
} // namespace

bool cache_get(_zrinval* iv, int32_t addr, uint8_t* node, uint16_t nodesize) {
    const NodeCache::Line* line = find(iv->cache, addr, nodesize);
    if (!line) return false;
    std::memcpy(node, line->bytes, nodesize);
    return true;
}

const uint8_t* cache_peek(_zrinval* iv, int32_t addr, uint16_t nodesize, int16_t hh) {
    if (multi_user(hh)) return nullptr;
    const NodeCache::Line* line = find(iv->cache, addr, nodesize);
    return line ? line->bytes : nullptr;
}

void cache_put(_zrinval* iv, int32_t addr, const uint8_t* node, uint16_t nodesize, uint32_t from) {
    if (addr < kFirstNodePos) return;
    NodeCache* c = cache_of(iv, nodesize);
    if (!c || nodesize > c->line_size) return;
    NodeCache::Line* line = const_cast<NodeCache::Line*>(find(c, addr, nodesize));
    if (!line) {
        from = 0;
        line = &c->lines[line_of(c, addr)];
        // Every descent passes the branches, while leaves are met at random: a
        // leaf never takes the line of another node's branch, but the spare.
        if (line->addr != kNoNode && line->bytes[line->size - 1] == kBranch && node[nodesize - 1] != kBranch)
            line = &c->lines[c->nlines];
        // A node found in the spare is the spare's no more once it has a line.
        NodeCache::Line& spare = c->lines[c->nlines];
        if (line != &spare && spare.addr == addr) spare.addr = kNoNode;
    }
    if (!line->bytes && !(line->bytes = static_cast<uint8_t*>(os::os_alloc(c->line_size)))) return;
    std::memcpy(line->bytes + from, node + from, nodesize - from);
    line->addr = addr;
    line->size = nodesize;
}

void cache_forget(_zrinval* iv, int32_t addr) {
    NodeCache* c = iv->cache;
    if (!c || addr < kFirstNodePos) return;
    for (NodeCache::Line* line : {&c->lines[line_of(c, addr)], &c->lines[c->nlines]})
        if (line->addr == addr) line->addr = kNoNode;
}

void cache_drop(_zrinval* iv, bool release) {
    NodeCache* c = iv->cache;
    if (!c) return;
    for (uint32_t i = 0; i <= c->nlines; ++i) {
        c->lines[i].addr = kNoNode;
        if (release) os::os_free(c->lines[i].bytes);
    }
    if (release) {
        os::os_free(c->lines);
        os::os_free(c);
        iv->cache = nullptr;
    }
}

bool node_plausible(const uint8_t* node, const _zrindex& d) {
    NodeView v(const_cast<uint8_t*>(node), d);
    const int16_t n = v.count();
    if (v.type() == kLeaf) return n >= 0 && n <= d.order;
    if (v.type() == kBranch) return n >= 0 && n <= d.order - 2;
    return false;
}

} // namespace zr
