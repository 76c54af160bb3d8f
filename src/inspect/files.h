// The parts of inspection shared by info, check, tree and the lock list: files
// read for inspection, the index file header decoded with each broken rule
// named, the walk of one tree, and keys compared and rendered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/data.h"
#include "index/index.h"
#include "inspect/inspect.h"
#include "os/os.h"

namespace zr::inspect::detail {

// A file opened for reading only.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    bool open(const std::string& path, std::string* error);
    int64_t length() const { return length_; }
    // Reads up to n bytes at pos; the count read (short at the end of the
    // file), or -1 when the system reports a failure.
    int64_t read(int64_t pos, uint8_t* p, uint64_t n);

private:
    int h_ = -1;
    int64_t length_ = 0;
};

// A whole file in memory, up to a limit: index files, whose nodes are reached
// in any order.
class Image {
public:
    bool load(const std::string& path, int64_t limit, std::string* error);
    uint8_t* data() const { return buf_.data(); }
    int64_t size() const { return size_; }      // bytes held
    int64_t length() const { return length_; }  // bytes the file has

private:
    os::Buffer buf_;
    int64_t size_ = 0, length_ = 0;
};

// A file read front to back in large blocks: data files.
class Window {
public:
    explicit Window(File& f) : f_(f) {}
    // The n bytes at pos (n at most 4 MiB), valid until the
    // next call; null when the file ends before pos + n or cannot be read.
    const uint8_t* at(int64_t pos, uint32_t n);
    bool failed() const { return failed_ || no_memory_; }
    // Why the last call failed, when failed().
    const char* failure() const { return no_memory_ ? "no memory to read it" : "cannot be read"; }

private:
    File& f_;
    os::Buffer buf_;
    int64_t from_ = 0, held_ = 0;
    bool failed_ = false, no_memory_ = false;
};

// The bytes of an index file that can reach a node: addresses are signed 32-bit.
constexpr int64_t kIndexImageLimit = int64_t{INT32_MAX} + kMaxNodeSize;

// The stamp, the count and the descriptor table of an index file.
struct IndexHeader {
    uint8_t version = 0;
    char signature[4] = {};
    uint16_t count = 0;
    _zrindex desc[kIndexesPerFile] = {};
};
// `p` holds the first kFirstNodePos bytes of the file.
void decode_index_header(const uint8_t* p, IndexHeader* out);

// An index file held whole, with its header decoded.
struct IndexFile {
    Image img;
    IndexHeader h;
    bool signature_ok = false;   // "QNI"
};
// false with *error (which begins with the path) when the file cannot be
// read, is too short for its header, or is stamped as an index file and its
// index count is not 1 to 8; a wrong stamp is left to the caller.
bool load_index_file(const std::string& path, IndexFile* out, std::string* error);
// The first rule of a descriptor that a walk of its tree needs and that it
// breaks, as a line; empty when the tree can be walked.
std::string descriptor_fault(const _zrindex& d, int64_t file_length);
IndexInfo index_info(const _zrindex& d, int nl);

// The version byte as major and minor numbers: read as a signed byte, then
// divided by 16 with truncation.
void version_of(uint8_t v, int* major, int* minor);

// Keys: whole key images (segments, then the record location) in index order,
// -1 when a sorts before b; keys as an update compares them (string segments up
// to their zero byte, the rest byte for byte).
struct Tolerances {
    float ft = 0;
    double dt = 0;
};
Tolerances tolerances(int precision);
int compare_images(const _zrindex& d, const uint8_t* a, const uint8_t* b, const Tolerances& t);
bool same_key(const _zrindex& d, const uint8_t* a, const uint8_t* b);
std::string render_key(const _zrindex& d, const uint8_t* key);
std::string hex_byte(uint8_t b);

// The nodes the walks of one index file have reached: none is walked twice, and
// all walks together read no more node bytes than the file holds.
class NodeSet {
public:
    // Nodes start at kFirstNodePos plus a multiple of `granule`.
    bool init(int64_t length, uint32_t granule);
    bool seen(int32_t addr) const;
    void mark(int32_t addr);
    // Takes n bytes from the budget; false once it is spent.
    bool spend(uint32_t n);
    struct Span {
        int32_t addr;
        uint16_t size;
        int nl;
    };
    std::vector<Span> spans;  // every node walked, in the order reached

private:
    std::vector<uint64_t> bits_;
    uint32_t granule_ = 1;
    int64_t budget_ = 0;
};

// One leaf entry met by a walk: its record location, its node, and where its
// key image lies in the file image.
struct WalkedEntry {
    int32_t loc;
    int32_t node;
    uint32_t key;
};

struct WalkStats {
    int height = 0;
    uint64_t nodes = 0, leaves = 0, branches = 0;
    uint64_t entries = 0, branch_entries = 0;
    uint64_t faults = 0;
    // Nodes named by a branch (or a descriptor) that lie, whole or in part,
    // past the end of the file: never written.
    uint64_t unwritten = 0;
};

struct WalkOptions {
    int nl = 0;
    bool order = false;      // compare keys: order within nodes and across leaves, bounds of subtrees
    Tolerances tol;
    int levels = 0;          // levels walked, 0 all
    uint32_t boundary = 1;   // every node starts at kFirstNodePos plus a multiple of it (node_granule)
    // Every node walked, in key order within each level.
    std::function<void(int level, int32_t addr, const uint8_t* node)> on_node;
    std::function<void(int32_t node, const std::string& what)> on_fault;
    std::function<void(uint64_t bytes)> on_progress;
};

// Walks one tree of an index file held whole in `img` from its root; the
// descriptor must have passed descriptor_fault. Leaf entries go to *entries, in
// walk order, when it is given.
WalkStats walk_tree(const Image& img, const _zrindex& d, NodeSet& seen, const WalkOptions& opt,
                    std::vector<WalkedEntry>* entries);

// The greatest common divisor of the node sizes of the first `count` indexes
// (those whose descriptors can be walked): nodes are laid one after another
// from kFirstNodePos, so each starts at a multiple of it from there.
uint32_t node_granule(const IndexHeader& h, int count, int64_t length);

// The system's view of files and processes, from its process file system.
struct FileId {
    uint32_t major = 0, minor = 0;  // the device
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};
bool file_id(const std::string& path, FileId* out);
// A whole (small) file of text; false when it cannot be read.
bool read_text(const std::string& path, std::string* out);
// The processes now running, in increasing order.
std::vector<int64_t> process_ids();
// The open descriptors of a process (none when they cannot be listed).
std::vector<int> descriptors(int64_t pid);
// The file a process has open on a descriptor.
bool descriptor_id(int64_t pid, int fd, FileId* out);

// Files kept from every other open while repair or compact replaces them: the
// hold a single-user open keeps (os_hold), taken through an open of their own,
// so that no program opens them until they are replaced and let go.
class FileHolds {
public:
    FileHolds() = default;
    FileHolds(const FileHolds&) = delete;
    FileHolds& operator=(const FileHolds&) = delete;
    ~FileHolds();
    // Holds each file; false with *error naming the first that another
    // program (or another handle of this one) has open. A file system without
    // byte-range locks holds nothing, as the library's opens do then.
    bool take(const std::vector<std::string>& paths, std::string* error);
    // Lets go of one file, for a library call that opens it itself.
    void let_go(const std::string& path);

private:
    std::vector<std::pair<std::string, int>> held_;
};

// Rebuilding, shared by repair and compact.
// A client handle of its own and a record buffer, given back on every path;
// h() is negative, or buf() null, when either could not be had.
class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
    int16_t h() const { return h_; }
    void* buf() const { return buf_.data(); }

private:
    int16_t h_ = -1;
    os::Buffer buf_;
};

// The descriptions an index file was created with, from its header bytes alone
// (the trees play no part); false with *error when the index count or a
// descriptor is damaged.
bool read_descriptions(const std::string& path, std::vector<_zrcrind>* out, std::string* error);
// Builds an index file at `fresh` over every record of the open data file k,
// closes it and makes it reach the disk; false with the reason in *why (the
// partial file removed).
bool build_index_file(int16_t k, int32_t numrec, const std::string& fresh, std::vector<_zrcrind>& crind, void* buf,
                      int16_t h, std::string* why);
// Makes a file's bytes, or a directory's entries, reach the disk.
bool flush_path(const std::string& path);
std::string directory_of(const std::string& path);
// Adds a line to a message of several.
void add_line(std::string* error, const std::string& line);
// A status as a message shows it.
std::string status(int16_t s);

} // namespace zr::inspect::detail
