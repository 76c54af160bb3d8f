/*
 * Creates a data file with two indexes through the library and then breaks one thing at a time by
 * editing the file bytes. write_good_set has to run first: it fills in the record counts, orders
 * and node sizes of the set that the damage functions use. Each of these reads a file whole,
 * changes a few bytes or its length, writes it back in place and describes the change in *out; if
 * no suitable node or record exists it returns false and writes nothing. Since the change stays in
 * the file, a second call adds to the first.
 */
#include "support/damage.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "support/fixture.h"
#include "support/index_decoder.h"
#include "support/layout.h"
#include "zr.h"

namespace zrtest {

namespace {

bool index_desc(const std::vector<uint8_t>& file, int nl, IndexDesc* d) {
    IndexFileHeader h;
    std::string err;
    if (!read_index_header(file, &h, &err) || nl < 0 || nl >= h.count) return false;
    *d = h.indexes[static_cast<size_t>(nl)];
    return true;
}

// The leaves of an index below the root, holding between `lo` and `hi` entries;
// the one in the middle of the walk.
const GoodNode* middle_leaf(const std::vector<GoodNode>& nodes, int lo, int hi) {
    std::vector<const GoodNode*> leaves;
    for (const GoodNode& n : nodes)
        if (n.type == 'l' && n.level > 0 && n.count >= lo && n.count <= hi) leaves.push_back(&n);
    return leaves.empty() ? nullptr : leaves[leaves.size() / 2];
}

// The set's index file with one index's descriptor and nodes, to be changed.
struct Target {
    std::vector<uint8_t> file;
    IndexDesc d;
    std::vector<GoodNode> nodes;

    bool load_for(const GoodSet& set, int nl) {
        file = read_file(set.index);
        if (!index_desc(file, nl, &d)) return false;
        for_each_node(file, d, [&](int32_t addr, int level, int32_t parent, const NodeBytes& n) {
            nodes.push_back({nl, addr, level, n.type(), n.count(), parent});
        });
        return true;
    }
    uint8_t* at(int32_t addr) { return file.data() + addr; }
};

} // namespace

// Record 1 gets the name k007907 and the id 4271 - 50000 = -45729. 7907 shares no factor with
// 100000 and 100003 is prime, so names and ids don't repeat within the first 100000 records.
GoodRecord good_record(int32_t n) {
    GoodRecord r{};
    // Names and ids in an order of their own, unlike the order of the records.
    std::snprintf(r.name, sizeof r.name, "k%06d", (n * 7907) % 100000);
    r.id = (n * 4271) % 100003 - 50000;
    r.qty = static_cast<int16_t>(n % 300 - 150);
    r.price = n * 1.25;
    return r;
}

bool write_good_set(GoodSet* set, std::string* error, int32_t records) {
    auto fail = [&](const std::string& step, int s) {
        *error = step + " returned " + std::to_string(s);
        return false;
    };
    const int16_t h = ZRINIT();
    if (h < 0) return fail("ZRINIT", h);
    _zr_field fd[4] = {};
    const char* names[4] = {"name", "id", "qty", "price"};
    const char types[4] = {'s', 'l', 'i', 'd'};
    for (int i = 0; i < 4; ++i) {
        fd[i].f_type = types[i];
        std::snprintf(fd[i].f_desc, sizeof fd[i].f_desc, "%s", names[i]);
    }
    fd[0].f_length = sizeof(GoodRecord::name);
    const int16_t k = ZRCRDATA(set->data.c_str(), set->size, 4, fd, h);
    if (k < 0) return fail("ZRCRDATA", k);
    set->fields = 4 * 36;
    _zrcrind ci[2] = {};
    ci[0].order = 3;
    ci[0].key.numkey = 1;
    ci[0].key.keytype[0] = 's';
    ci[0].key.keysize[0] = sizeof(GoodRecord::name);
    ci[0].key.offset[0] = offsetof(GoodRecord, name);
    ci[0].ret = 'y';
    ci[1].order = 3;
    ci[1].key.numkey = 1;
    ci[1].key.keytype[0] = 'l';
    ci[1].key.offset[0] = offsetof(GoodRecord, id);
    ci[1].ret = 'y';
    const int16_t l = ZRCRIND(k, set->index.c_str(), 2, ci, h);
    if (l < 0) return fail("ZRCRIND", l);
    for (int32_t n = 1; n <= records; ++n) {
        const GoodRecord r = good_record(n);
        // Added one after the other to a new file, so that record n holds good_record(n); the
        // deletions below and the damage functions address records by that number.
        if (int16_t s = ZRADD(k, &r, sizeof r, 'n', h); s != 0) return fail("ZRADD " + std::to_string(n), s);
    }
    set->records = records;
    set->deleted = 0;
    for (int32_t n = 10; n <= records; n += 10) {
        if (int16_t s = ZRDELD(k, n, h); s != 0) return fail("ZRDELD " + std::to_string(n), s);
        ++set->deleted;
    }
    if (int16_t s = ZRCLOSED(k, h); s != 0) return fail("ZRCLOSED", s);
    ZRFREE(h);
    ZRREMWIN(h);
    // Order and node size are taken from the header as written, after the file is closed, not from
    // the 3 asked for above.
    const std::vector<uint8_t> f = read_file(set->index);
    for (int nl = 0; nl < 2; ++nl) {
        IndexDesc d;
        if (!index_desc(f, nl, &d)) return fail("reading the index header", nl);
        set->order[nl] = d.order;
        set->nodesize[nl] = d.nodesize;
    }
    return true;
}

std::vector<GoodNode> good_nodes(const GoodSet& set, int nl) {
    Target t;
    t.load_for(set, nl);
    return t.nodes;
}

bool flip_key_byte(const GoodSet& set, int nl, Damage* out) {
    Target t;
    // Entry 1 is changed, so the leaf needs at least 2. The upper limit 1 << 15 is above any
    // int16_t count and so excludes none.
    const GoodNode* leaf = t.load_for(set, nl) ? middle_leaf(t.nodes, 2, 1 << 15) : nullptr;
    if (!leaf) return false;
    const NodeBytes n{&t.d, t.at(leaf->addr)};
    const int i = 1;
    // A slot starts with its 4-byte child field, so the key's first byte is at offset 4. XOR with
    // 0x01 turns the 'k' of a name (0x6B) into 'j' (0x6A); the location stored with the key stays
    // and still leads to the record reported.
    const int32_t loc = n.key_loc(i);
    // The first byte of a string stays a letter or digit; the low byte of a long moves by one.
    t.at(leaf->addr)[i * t.d.slot_len() + 4] ^= 0x01;
    write_file(set.index, t.file);
    *out = {set.index, set.record_at(loc), leaf->addr, nl, "flipped the first key byte of entry 1 of a leaf"};
    return true;
}

bool wrong_count(const GoodSet& set, int nl, Damage* out) {
    Target t;
    const GoodNode* leaf = t.load_for(set, nl) ? middle_leaf(t.nodes, 1, 1 << 15) : nullptr;
    if (!leaf) return false;
    // The count sits 3 bytes before the node's end. Order plus one is the smallest value above the
    // range a leaf allows.
    put_le16(t.at(leaf->addr) + t.d.nodesize - 3, static_cast<uint16_t>(t.d.order + 1));
    write_file(set.index, t.file);
    *out = {set.index, 0, leaf->addr, nl, "set a leaf's count to the order plus one"};
    return true;
}

bool cut_node(const GoodSet& set, Damage* out) {
    std::vector<uint8_t> f = read_file(set.index);
    const GoodNode* last = nullptr;
    std::vector<GoodNode> all;
    for (int nl = 0; nl < 2; ++nl) {
        const std::vector<GoodNode> nodes = good_nodes(set, nl);
        all.insert(all.end(), nodes.begin(), nodes.end());
    }
    for (const GoodNode& n : all)
        if (!last || n.addr > last->addr) last = &n;
    // Both indexes share the file, so the last node is searched for across them. It has to end
    // exactly at the end of the file, or the cut would remove something else as well.
    if (!last || int64_t{last->addr} + set.nodesize[last->nl] != static_cast<int64_t>(f.size())) return false;
    f.resize(static_cast<size_t>(last->addr) + set.nodesize[last->nl] / 2);
    write_file(set.index, f);
    *out = {set.index, 0, last->addr, last->nl, "cut the file in the middle of its last node"};
    return true;
}

bool make_cycle(const GoodSet& set, int nl, Damage* out) {
    Target t;
    if (!t.load_for(set, nl)) return false;
    for (const GoodNode& n : t.nodes) {
        // A branch below the root needs a tree of at least three levels; with fewer the function
        // returns false.
        if (n.type != 'b' || n.level == 0) continue;
        put_le32(t.at(n.addr), t.d.locroot);
        write_file(set.index, t.file);
        *out = {set.index, 0, n.addr, nl, "pointed a branch's first child at the root"};
        return true;
    }
    return false;
}

bool drop_entry(const GoodSet& set, int nl, Damage* out) {
    Target t;
    // With 3 or more entries, entry 1 is never the last, so the leaf's greatest entry, which the
    // parent's key is compared with, stays.
    const GoodNode* leaf = t.load_for(set, nl) ? middle_leaf(t.nodes, 3, 1 << 15) : nullptr;
    if (!leaf) return false;
    const IndexDesc& d = t.d;
    uint8_t* p = t.at(leaf->addr);
    const NodeBytes n{&d, p};
    const int i = 1, count = n.count();
    // Read before the move, because n looks at the same bytes and slot 1 holds the next entry
    // afterwards.
    const int32_t loc = n.key_loc(i);
    // With 5 entries, slots 2 to 4 move down to 1 to 3, and slot 4 gets the empty pattern: child
    // -1, key bytes 0.
    std::memmove(p + i * d.slot_len(), p + (i + 1) * d.slot_len(), (count - i - 1) * d.slot_len());
    uint8_t* freed = p + (count - 1) * d.slot_len();
    put_le32(freed, -1);
    std::memset(freed + 4, 0, d.tkeysize);
    put_le16(p + d.nodesize - 3, static_cast<uint16_t>(count - 1));
    write_file(set.index, t.file);
    *out = {set.index, set.record_at(loc), -1, nl, "took entry 1 out of a leaf"};
    return true;
}

bool add_entry(const GoodSet& set, int nl, Damage* out) {
    Target t;
    // At most order - 1 entries, so that a slot is free for the new one. load_for runs first and
    // fills in t.d.order before it is read here.
    const GoodNode* leaf = t.load_for(set, nl) ? middle_leaf(t.nodes, 2, t.d.order - 1) : nullptr;
    if (!leaf) return false;
    const IndexDesc& d = t.d;
    uint8_t* p = t.at(leaf->addr);
    const NodeBytes n{&d, p};
    const int i = 1, count = n.count();
    // A copy of entry 1 one byte further on: equal keys sort by descending
    // location, so it goes just before entry 1.
    const int32_t loc = n.key_loc(i) + 1;
    std::memmove(p + (i + 1) * d.slot_len(), p + i * d.slot_len(), (count - i) * d.slot_len());
    // A leaf holds the location twice, in the child field and behind the key bytes; both get the
    // new value so that the two agree.
    put_le32(p + i * d.slot_len(), loc);
    put_le32(p + i * d.slot_len() + 4 + d.key_bytes(), loc);
    put_le16(p + d.nodesize - 3, static_cast<uint16_t>(count + 1));
    write_file(set.index, t.file);
    *out = {set.index, 0, leaf->addr, nl, "put an entry pointing at " + std::to_string(loc) + " into a leaf"};
    return true;
}

bool wrong_counter(const GoodSet& set, Counter which, Damage* out) {
    std::vector<uint8_t> f = read_file(set.data);
    const size_t at = which == Counter::numrec   ? layout::kNumrec
                      : which == Counter::delrec ? layout::kDelrec
                                                 : layout::kNextdata;
    if (f.size() < layout::kFieldTable) return false;
    put_le32(f.data() + at, get_le32(f.data() + at) + 1);
    write_file(set.data, f);
    static const char* names[] = {"numrec", "delrec", "nextdata"};
    *out = {set.data, 0, -1, -1, std::string("added one to ") + names[static_cast<int>(which)]};
    return true;
}

bool bad_prefix(const GoodSet& set, int32_t record, Damage* out) {
    std::vector<uint8_t> f = read_file(set.data);
    const auto at = static_cast<size_t>(set.location(record));
    // Records count from 1. The size check keeps the write inside the file.
    if (record < 1 || record > set.records || at >= f.size()) return false;
    f[at] = 'x';
    write_file(set.data, f);
    *out = {set.data, record, -1, -1, "set the mark of record " + std::to_string(record) + " to 'x'"};
    return true;
}

bool cut_records(const GoodSet& set, int32_t keep, Damage* out) {
    std::vector<uint8_t> f = read_file(set.data);
    // The cut falls where record keep + 1 begins: keep = 4 leaves records 1 to 4, and 0 leaves
    // only what comes before record 1. The counters in front of the records aren't adjusted.
    const auto end = static_cast<size_t>(set.location(keep + 1));
    if (keep < 0 || keep >= set.records || end > f.size()) return false;
    f.resize(end);
    write_file(set.data, f);
    *out = {set.data, 0, -1, -1, "cut the data file after record " + std::to_string(keep)};
    return true;
}

} // namespace zrtest
