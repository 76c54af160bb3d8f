// Inspection of data and index files straight from their bytes, for the zrtool
// command and the tests: what a file holds (counters, field table, index
// descriptors, tree statistics), a full check of a data file and its index files
// with every fault named by record number or node address, the tree drawn level
// by level, and the byte ranges that processes hold locked on the files now.
//
// Nothing here goes through the client tables: the files are opened read-only
// and decoded here, so a damaged file can be looked at without being opened by
// the library (which would refuse it). Not part of the public interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr::inspect {

// Called now and then by long work with the units done and the units in all
// (bytes of the files worked through); may be empty.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// One descriptor of a data file's field table.
struct FieldInfo {
    std::string name;     // up to the first zero byte
    char type = 0;        // the field's zrtype letter
    uint16_t length = 0;
    uint16_t offset = 0;
};

// What a data file holds: its stamp, its counters and its field table.
struct DataInfo {
    std::string stamp;    // the three signature letters
    int version_major = 0, version_minor = 0;
    // The counters as the file holds them, whatever they say.
    int32_t size = 0;     // record size, -1 for variable-length records
    int32_t fields = 0;   // bytes of field table
    int32_t numrec = 0, delrec = 0, nextdata = 0;
    int64_t file_length = 0;
    std::vector<FieldInfo> field_table;  // empty when `fields` cannot be a field table of this file
};

// One segment of an index's key.
struct SegmentInfo {
    char type = 0;        // the segment's type letter
    uint16_t size = 0;    // bytes of the key it takes
    uint16_t offset = 0;  // where it is taken from in the record
};

// One index of an index file: its descriptor and the shape of its tree.
struct IndexInfo {
    int nl = 0;                     // 0-based number of the index in its file
    std::vector<SegmentInfo> segments;
    uint16_t order = 0, nodesize = 0, tkeysize = 0;
    int32_t root = -1;
    // From a walk of the tree (left 0 when the tree cannot be walked):
    int height = 0;                 // 1 when the root is a leaf
    uint64_t nodes = 0, leaves = 0;
    uint64_t entries = 0;           // leaf entries: the records indexed
    double fill = 0;                // entries held (leaves and branches) / entries the nodes can hold
    // The first fault the walk met (the figures above then cover what it could
    // walk); empty when the tree's structure is sound. Keys are not compared here.
    std::string walk_error;
};

// What an index file holds: its stamp and each of its indexes.
struct IndexFileInfo {
    std::string stamp;
    int version_major = 0, version_minor = 0;
    int64_t file_length = 0;
    std::vector<IndexInfo> indexes;
};

// What a data file, or an index file with a walk of each tree, holds, read
// from its bytes; false with a message in *error when the file cannot be read
// or is no such file.
bool read_data_info(const std::string& path, DataInfo* out, std::string* error);
bool read_index_info(const std::string& path, IndexFileInfo* out, std::string* error);

// One fault found by a check. `record` is the 1-based record number (0 when the
// fault is not about one record), `node` the node address (-1 when not about a
// node), `index` the 0-based index number in its file (-1 when not about one).
struct Fault {
    std::string file;
    int32_t record = 0;
    int32_t node = -1;
    int index = -1;
    std::string what;   // one line, e.g. "key out of order at entry 3"
};

struct CheckOptions {
    int precision = 3;  // float precision used by the key comparisons
    Progress progress;
    // Faults listed at the most (0: all); the others are only counted.
    uint64_t max_faults = 1000;
};

struct CheckReport {
    std::vector<Fault> faults;
    uint64_t unlisted = 0;    // faults found beyond max_faults
    uint64_t records = 0;     // records read (live and deleted)
    uint64_t entries = 0;     // index entries read, all indexes
    bool clean() const { return faults.empty() && unlisted == 0; }
};

// Checks the data file (stamp, counters against the records, every record
// prefix, nextdata and the file's end), each index file (stamp, count and
// descriptors; every node inside the file, on a node boundary and reached once,
// its type byte and count; key order and descending record location among
// equal keys, branch entries as bounds of their subtrees, a last child only on
// the rightmost path and -1 there everywhere else, no cycles), and that every
// record, live or deleted, has exactly one entry in each index carrying its key
// and that no entry points anywhere else. Data file faults come first, then
// those of each index file's structure, then those of the cross-check. A walk
// that meets a fault leaves the node out and goes on with the rest of the tree;
// it never follows a node twice nor reads past the file. A record whose key
// segments reach past its end is keyed as the library keys it, from a copy
// padded with zeros; string segments compare up to their zero byte.
CheckReport check_files(const std::string& data, const std::vector<std::string>& indexes,
                        const CheckOptions& opt = {});

// One node of a tree as `zrtool tree` draws it.
struct NodeSummary {
    int level = 0;        // 0 for the root
    int32_t addr = 0;
    char type = 0;        // the node's type byte
    int count = 0;        // entries held
    std::string first_key, last_key;   // rendered by format_key; empty when count is 0
    int32_t first_loc = 0, last_loc = 0;   // their record locations
};

// The nodes of index `nl` level by level down to `depth` levels (0: all), in
// key order within each level; nodes that cannot be read as nodes are left out
// with what lies below them. false with *error when the tree cannot be walked
// at all (no such index, a descriptor or a root that cannot be read).
bool tree_nodes(const std::string& index_path, int nl, int depth, std::vector<NodeSummary>* out,
                std::string* error);

// A packed key rendered as text, segment by segment, separated by "|": a
// string up to its zero byte and a character as they are, with bytes outside
// printable ASCII and the characters \ and | written as \xHH; integers in
// decimal with the signedness of their type; floats in their shortest exact
// form; a segment of no known type as hex digits.
std::string format_key(const IndexInfo& d, const uint8_t* key);

// A byte range some process holds locked on one of the files now, as the
// system's lock list tells it.
struct HeldLock {
    std::string file;
    // The owner: for an open-file lock, a process that has the open file (found
    // through its descriptors); 0 when no process can be named.
    int64_t pid = 0;
    bool exclusive = false;
    int64_t start = 0;
    int64_t end = -1;       // last byte, -1 to the end of the file
    // "whole file", "header counters", "record 17", "node at 5158" ..., or
    // "open in single-user mode" / "open in multi-user mode" for the hold a
    // program's open file keeps while it is open.
    std::string what;
    // The hold of an open file: `exclusive` tells single-user mode.
    bool open_hold = false;
    // Found by asking the file (the system's lock list shows nothing of it,
    // as for locks on FUSE and network mounts): no owner can be named.
    bool asked = false;
};

// Every lock held on these files (data file first, then index files, each in
// the order of its ranges). The system merges ranges one owner locks next to or
// over each other, so a range may cover what the library locked in several
// steps; it is named by the library's ranges it matches ("records 3 to 4",
// "part of record 3", "bytes 2000 to 2006" when none). Each lock of a process
// this program can see is listed once with its owner; the locks of programs
// it cannot see (another user's, another container's) once for each range and
// kind, with pid 0. false with *error when a file cannot be found or the
// system's lock list cannot be read.
bool held_locks(const std::string& data, const std::vector<std::string>& indexes,
                std::vector<HeldLock>* out, std::string* error);

// The locks on one file found by asking the file itself, through an open of
// its own, which bytes other opens hold locked: each answer gives one lock,
// and the bytes on either side of it are asked again, a few thousand asks at
// the most. held_locks asks so of every file the system's lock list says
// nothing about. The ranges are unnamed and have no owner; read locks that
// lie inside another lock are not told apart. false with *error when the
// file cannot be opened or asked.
bool asked_locks(const std::string& path, std::vector<HeldLock>* out, std::string* error);

} // namespace zr::inspect

// Repair
namespace zr::inspect {

// What a repair mended beyond the recount and the rebuilds.
struct RepairReport {
    // The data file ended inside a record that was never written whole (a
    // program stopped while it added the record, whose add therefore never
    // succeeded): the file was cut back to `cut_to`, the end of the last whole
    // record, and the `cut_bytes` bytes of the unfinished one went. -1: no cut.
    int64_t cut_to = -1;
    int64_t cut_bytes = 0;
    int32_t records_kept = 0;     // whole records before the cut
    // One line for each such mend, beginning with the file's path.
    std::vector<std::string> notes;
};

// Mends a data file and its index files from the records. A data file that
// ends inside its last record (a prefix cut short, or one whose length runs
// past the end of the file) is cut back to the end of the record before, when
// that record's prefix is sound and the header counters do not count whole
// records past it inside the file; a damaged prefix in the middle of the file
// is never cut at, and the header rebuild then refuses the file as before. The
// header counters are recounted next (ZRRBDBH); then each index file is
// rebuilt with the descriptors its header holds into NAME.rebuild beside it
// (ZRCRINDD), which takes the old file's place by a rename only once it is
// complete and on disk, so a repair stopped half-way loses nothing.
// Descriptors are read before any file is changed. The files are held as a
// single-user open holds them, and the repair is refused while another open
// (another program's, in either mode) holds any of them. false with the reasons in
// *error when something cannot be mended: an index file whose rebuild fails is
// left as it was and the partial one removed; the other index files are still
// rebuilt. What was cut goes to *report, if given, failing or not. Progress
// counts the header and then each index file.
bool repair_files(const std::string& data, const std::vector<std::string>& indexes, std::string* error,
                  const Progress& progress = {}, RepairReport* report = nullptr);

} // namespace zr::inspect

// Compact
namespace zr::inspect {

// What a compact did.
struct CompactReport {
    int32_t removed = 0;  // deleted records purged
    struct Size {
        std::string path;
        int64_t before = 0, after = 0;  // bytes
    };
    std::vector<Size> sizes;  // the data file first, then each index file
    // A compact of the same data file had stopped during its renames: this one
    // finished that one (its files are the ones the journal names) and did
    // nothing else.
    bool finished_earlier = false;
};

// The journal of a compact of `data`: DATA.compact-journal beside it.
std::string compact_journal(const std::string& data);
// Whether a compact of `data` stopped after its journal and before its end:
// the next compact of it finishes that one.
bool compact_unfinished(const std::string& data);

// Purges the data file and rebuilds each index file from it, into new files
// beside the old ones (PATH.compacting), so that every file shrinks to what
// its records need. The data file is copied and the copy purged (ZRPURGE),
// each index file is built over the copy with the descriptors its header holds
// (ZRCRINDD), and every new file reaches the disk. Then the journal, naming
// every file, is written and reaches the disk: that is the moment the compact
// takes effect. The new files are renamed over the old ones and the journal
// removed. Stopped before the journal, the old files are as they were (the
// next compact removes what was left beside them); stopped after it, the next
// compact of the data file finishes the renames the journal names, and only
// that. Index files left out are not rebuilt and no longer match the data
// file. No other program may have the files open (it would go on with the old
// ones): the compact holds them as a single-user open does, and is refused
// while another open holds any of them, in either mode. false with the
// reasons in *error, nothing changed, when something
// fails before the journal. `after_step`, when given, is called with the name
// of each step once what it wrote is on the disk ("copied", "built PATH" for
// each index file, "written" for the purged copy, "journal", "renamed PATH"
// for each file, "done").
bool compact_files(const std::string& data, const std::vector<std::string>& indexes, std::string* error,
                   const Progress& progress = {}, CompactReport* report = nullptr,
                   const std::function<void(const std::string& step)>& after_step = {});

} // namespace zr::inspect
