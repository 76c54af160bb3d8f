// Files read for inspection: whole, or front to back in large blocks; and the
// index file header decoded, with the first broken rule of a descriptor named.
#include <algorithm>
#include <cstring>

#include "inspect/files.h"
#include "os/os.h"

namespace zr::inspect::detail {

namespace {
// The cap also lets each piece fit the 32-bit count that os_read is given and returns.
constexpr uint64_t kReadPiece = 8u << 20;    // bytes asked of the system at once
constexpr int64_t kWindowLen = 4 << 20;      // a data file's window
} // namespace

// A failed open leaves h_ negative, so there is nothing to close then.
File::~File() {
    if (h_ >= 0) os::os_close(h_);
}

bool File::open(const std::string& path, std::string* error) {
    h_ = os::os_open_read(path.c_str());
    if (h_ < 0) {
        *error = path + ": cannot be opened for reading";
        return false;
    }
    // The length is taken once here. A file that grows or shrinks later shows only in how many
    // bytes read() returns.
    length_ = os::os_seek_end(h_);
    if (length_ < 0) {
        *error = path + ": its length cannot be found";
        return false;
    }
    return true;
}

// Fills p in pieces of at most kReadPiece, seeking before each one, so calls do not depend on
// where an earlier one left the file. A failure in a later piece gives -1 even though p already
// holds the earlier pieces.
int64_t File::read(int64_t pos, uint8_t* p, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        const auto piece = static_cast<uint32_t>(std::min(n - done, kReadPiece));
        if (os::os_seek(h_, pos + static_cast<int64_t>(done)) != 0) return -1;
        const int32_t got = os::os_read(h_, p + done, piece);
        if (got < 0) return -1;
        done += static_cast<uint32_t>(got);
        // A short piece is taken as the end of the file. Without this stop, a read of 0 bytes
        // there would repeat forever.
        if (static_cast<uint32_t>(got) < piece) break;
    }
    return static_cast<int64_t>(done);
}

bool Image::load(const std::string& path, int64_t limit, std::string* error) {
    File f;
    if (!f.open(path, error)) return false;
    length_ = f.length();
    // Only the first `limit` bytes are held, while length_ keeps the file's full length; bounds on
    // data() must use size().
    size_ = std::min(length_, limit);
    if (!buf_.allocate(static_cast<uint64_t>(size_))) {
        *error = path + ": no memory for its " + std::to_string(size_) + " bytes";
        return false;
    }
    const int64_t got = f.read(0, buf_.data(), static_cast<uint64_t>(size_));
    if (got < 0) {
        *error = path + ": cannot be read";
        return false;
    }
    size_ = got; // a file cut short meanwhile is taken as it is now
    return true;
}

// Serves a request from the held block when it lies wholly inside, and otherwise reads a new block
// that starts exactly at pos. With 4194304 bytes held from 0, asking for 100 bytes at 4194250
// would end at 4194350, so the block is read again from 4194250 and the piece comes out in one
// run.
const uint8_t* Window::at(int64_t pos, uint32_t n) {
    if (pos >= from_ && pos + n <= from_ + held_) return buf_.data() + (pos - from_);
    // A failure is lasting: later calls return null without trying the file again. A request past
    // the end returns null too, but leaves failed() false.
    if (failed() || pos < 0 || pos + n > f_.length()) return nullptr;
    // Allocated once, at the first miss, and no larger than the file when that is under 4 MiB. No
    // later block can be longer, since `want` has the same two bounds.
    if (!buf_.data() && !buf_.allocate(static_cast<uint64_t>(std::min(kWindowLen, f_.length())))) {
        no_memory_ = true;
        return nullptr;
    }
    const int64_t want = std::min<int64_t>(kWindowLen, f_.length() - pos);
    const int64_t got = f_.read(pos, buf_.data(), static_cast<uint64_t>(want));
    if (got < 0) {
        failed_ = true;
        // The buffer may be partly overwritten, so the old range must no longer match the test at
        // the top.
        held_ = 0;
        return nullptr;
    }
    from_ = pos;
    held_ = got;
    // Still too short when the file shrank after its length was taken, or when n is more than a
    // window holds.
    return pos + n <= from_ + held_ ? buf_.data() : nullptr;
}

void version_of(uint8_t v, int* major, int* minor) {
    // 0x35 is 53 and gives 3 and 5; 0x9C is -100 and gives -6 and -4, both parts negative.
    const int s = static_cast<int8_t>(v);
    *major = s / 16;
    *minor = s % 16;
}

void decode_index_header(const uint8_t* p, IndexHeader* out) {
    out->version = p[kStampPos];
    std::memcpy(out->signature, p + kSignaturePos, kSignatureLen);
    // Ends the signature so that it can be used as a C string.
    out->signature[kSignatureLen] = 0;
    out->count = get_le16(p + kIndexCountPos);
    // Every slot of the table is decoded whatever the count says; callers go only as far as count.
    for (int j = 0; j < kIndexesPerFile; ++j)
        out->desc[j] = decode_descriptor(p + kIndexTablePos + j * kDescriptorLen);
}

bool load_index_file(const std::string& path, IndexFile* out, std::string* error) {
    if (!out->img.load(path, kIndexImageLimit, error)) return false;
    // Tested on the bytes held, because decode_index_header reads up to kFirstNodePos without
    // checks of its own.
    if (out->img.size() < kFirstNodePos) {
        *error = path + ": " + std::to_string(out->img.size()) + " bytes, too short for an index file's header";
        return false;
    }
    decode_index_header(out->img.data(), &out->h);
    out->signature_ok = std::memcmp(out->h.signature, kIndexSignature, kSignatureLen) == 0;
    // With a wrong stamp the count goes unchecked and the load still succeeds, so a caller must
    // look at signature_ok before using count as a bound on desc.
    if (out->signature_ok && (out->h.count < 1 || out->h.count > kIndexesPerFile)) {
        *error = path + ": index count " + std::to_string(out->h.count) + " outside 1..8";
        return false;
    }
    return true;
}

std::string descriptor_fault(const _zrindex& d, int64_t file_length) {
    using std::to_string;
    const DescriptorCheck c = check_descriptor(d);
    // Bound for every outcome, so c.segment has to be a valid place in k even when the broken rule
    // concerns no segment.
    const _zrindky& s = d.k[c.segment];
    const std::string seg = "segment " + to_string(c.segment) + ": ";
    switch (c.broken) {
    case DescriptorRule::segment_count: return "segment count " + to_string(d.numkeys) + " outside 1..20";
    case DescriptorRule::segment_type:
        return seg + "type byte " + hex_byte(static_cast<uint8_t>(s.keytype)) + " is no key type";
    case DescriptorRule::segment_size: return seg + "size " + to_string(s.keysize) + " for type '" + s.keytype + "'";
    case DescriptorRule::segment_offset: return seg + "offset " + to_string(s.offset) + " above 65500";
    case DescriptorRule::key_image_size:
        return "key image size " + to_string(d.tkeysize) + ", the segments make " + to_string(c.key_bytes + kLocationLen);
    case DescriptorRule::order: return "order " + to_string(d.order) + " is not an even number from 4";
    case DescriptorRule::node_size:
        return "node size " + to_string(d.nodesize) + ", order and segments make " + to_string(c.node_size);
    case DescriptorRule::root: return "root " + to_string(d.locroot) + " lies in the file header";
    case DescriptorRule::kept: break;
    }
    // Reached only when check_descriptor finds nothing broken, as it is not given the file's
    // length. The sum is 64-bit because a root near INT32_MAX would overflow. A root at 5158 with
    // 1024-byte nodes ends at 6182: a fault in a file of 6000 bytes, none in one of 6182.
    if (int64_t{d.locroot} + d.nodesize > file_length)
        return "root " + to_string(d.locroot) + " lies beyond the end of the file (length " + to_string(file_length) +
               ")";
    return {};
}

FileHolds::~FileHolds() {
    for (const auto& [path, h] : held_) os::os_close(h);
}

// Stops at the first file refused. Those taken before it stay in held_ until let_go or the
// destructor closes them.
bool FileHolds::take(const std::vector<std::string>& paths, std::string* error) {
    for (const std::string& p : paths) {
        const int h = os::os_open(p.c_str());
        if (h < 0) {
            *error = p + ": cannot be opened; nothing was changed";
            return false;
        }
        const os::LockResult r = os::os_hold(h, os::Hold::exclusive);
        // `unavailable` counts as success, and the handle is kept like the others.
        if (r != os::LockResult::ok && r != os::LockResult::unavailable) {
            // Not yet in held_, so the destructor would not close this handle.
            os::os_close(h);
            *error = p + (r == os::LockResult::conflict ? ": open in another program; nothing was changed"
                                                        : ": cannot be held for this program alone; nothing was changed");
            return false;
        }
        held_.emplace_back(p, h);
    }
    return true;
}

// The path must be spelled as it was given to take(); one that is not found changes nothing.
void FileHolds::let_go(const std::string& path) {
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->first == path) {
            os::os_close(it->second);
            held_.erase(it);
            // erase has made the iterator invalid, so the loop must not go on.
            return;
        }
}

IndexInfo index_info(const _zrindex& d, int nl) {
    IndexInfo x;
    x.nl = nl;
    x.order = d.order;
    x.nodesize = d.nodesize;
    x.tkeysize = d.tkeysize;
    x.root = d.locroot;
    // read_index_info calls this before the descriptor is checked, so a damaged numkeys must not
    // lead past the end of k.
    const int n = std::clamp<int>(d.numkeys, 0, kMaxSegments);
    for (int a = 0; a < n; ++a) x.segments.push_back({d.k[a].keytype, d.k[a].keysize, d.k[a].offset});
    return x;
}

} // namespace zr::inspect::detail
