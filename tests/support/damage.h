// Test support: a known-good set of files written through the library, and
// faults applied one at a time to their bytes. Each fault says where it was
// put, so that a test can expect a check to name exactly that record or node.
//
// The set: a data file of fixed-length records (a string name, a long id, a
// short and a double) with a field table, every tenth record deleted, and one
// index file with two indexes, on the name ("s", 12 bytes) and on the id
// ("l"), both of order 3 (six entries a leaf), so that a few hundred records
// make trees of several levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

#pragma pack(push, 1)
struct GoodRecord {
    char name[12];   // "s" key of index 0
    int32_t id;      // "l" key of index 1
    int16_t qty;
    double price;
};
#pragma pack(pop)

struct GoodSet {
    std::string data = "good.dat";
    std::string index = "good.ndx";
    int32_t records = 0;   // live and deleted
    int32_t deleted = 0;
    int32_t size = sizeof(GoodRecord);
    int32_t fields = 0;    // bytes of the field table
    uint16_t order[2] = {};
    uint16_t nodesize[2] = {};

    int32_t location(int32_t record) const { return 24 + fields + (size + 3) * (record - 1); }
    int32_t record_at(int32_t loc) const { return (loc - 24 - fields) / (size + 3) + 1; }
};

// The record number `n` (1-based) of the set holds.
GoodRecord good_record(int32_t n);

// Writes the set into the current directory; false with a message when the
// library refuses a step.
bool write_good_set(GoodSet* set, std::string* error, int32_t records = 300);

// Where a fault was put: the file changed and what a check must name there.
struct Damage {
    std::string file;
    int32_t record = 0;   // 0: not about a record
    int32_t node = -1;    // -1: not about a node
    int index = -1;       // -1: not about one index
    std::string what;     // what was done
};

// One node of the set's index file, as the damage functions find them.
struct GoodNode {
    int nl;
    int32_t addr;
    int level;        // 0: the root
    char type;
    int16_t count;
    int32_t parent;   // -1 for the root
};
// Every node of index `nl`, in walk order (depth first, left to right).
std::vector<GoodNode> good_nodes(const GoodSet& set, int nl);

enum class Counter { numrec, delrec, nextdata };

// Each applies one fault; false (with nothing changed) when the set has no
// place for it.
//
// A byte of a leaf entry's key changes: the record's entry carries another key.
bool flip_key_byte(const GoodSet& set, int nl, Damage* out);
// A leaf's count is set above the index's order.
bool wrong_count(const GoodSet& set, int nl, Damage* out);
// The index file is cut in the middle of its last node.
bool cut_node(const GoodSet& set, Damage* out);
// A branch below the root gets its first child pointed back at the root.
bool make_cycle(const GoodSet& set, int nl, Damage* out);
// One entry is taken out of a leaf: its record has no entry in that index.
bool drop_entry(const GoodSet& set, int nl, Damage* out);
// A leaf gets one more entry, in order, that points where no record begins.
bool add_entry(const GoodSet& set, int nl, Damage* out);
// One header counter of the data file is off by one.
bool wrong_counter(const GoodSet& set, Counter which, Damage* out);
// A record's mark byte is neither blank nor "d".
bool bad_prefix(const GoodSet& set, int32_t record, Damage* out);
// The data file ends after record `keep`, its header still counting them all.
bool cut_records(const GoodSet& set, int32_t keep, Damage* out);

} // namespace zrtest
