// What a data file and an index file hold: the stamp, the counters and the
// field table; the index descriptors and what a walk of each tree finds.
#include <cstring>

#include "inspect/files.h"

namespace zr::inspect {

using namespace detail;

// Reads the fixed head first, then the field table if its size is believable. The stamp and
// version are set before the stamp is judged, so they are filled in even when the file is refused
// as no data file.
bool read_data_info(const std::string& path, DataInfo* out, std::string* error) {
    *out = {};
    File f;
    if (!f.open(path, error)) return false;
    out->file_length = f.length();
    uint8_t head[kFieldTablePos];
    if (f.read(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) {
        *error = path + ": " + std::to_string(f.length()) + " bytes, too short for a data file's stamp and counters";
        return false;
    }
    out->stamp.assign(reinterpret_cast<const char*>(head + kSignaturePos), kSignatureLen);
    version_of(head[kStampPos], &out->version_major, &out->version_minor);
    if (out->stamp != kDataSignature) {
        *error = path + ": not a data file (signature \"" + out->stamp + "\")";
        return false;
    }
    const _zrdata d = decode_header(head + kHeaderPos);
    out->numrec = d.numrec;
    out->delrec = d.delrec;
    out->size = d.size;
    out->nextdata = d.nextdata;
    out->fields = d.fields;
    // A bad table size is not a failure: the counters are still reported, with field_table empty.
    // The sum is 64-bit so that it cannot overflow.
    if (d.fields < kFieldLen || d.fields > kMaxFieldBytes || kFieldTablePos + int64_t{d.fields} > f.length())
        return true;
    std::vector<uint8_t> table(static_cast<size_t>(d.fields));
    if (f.read(kFieldTablePos, table.data(), table.size()) != static_cast<int64_t>(table.size())) return true;
    uint16_t offset = 0;
    // Bytes at the end that do not make a whole descriptor are ignored.
    for (size_t at = 0; at + kFieldLen <= table.size(); at += kFieldLen) {
        const _zr_field z = decode_field(&table[at]);
        FieldInfo fi;
        fi.type = z.f_type;
        // A name that fills f_desc has no zero byte, so the length is bounded by the array.
        fi.name.assign(z.f_desc, strnlen(z.f_desc, sizeof z.f_desc));
        fi.length = z.f_length;
        fi.offset = offset;
        // Offsets are not read from the descriptor but summed from the lengths: fields of 10, 4
        // and 8 bytes lie at 0, 10 and 14. The sum wraps at 65536.
        offset = static_cast<uint16_t>(offset + fi.length);
        out->field_table.push_back(std::move(fi));
    }
    return true;
}

bool read_index_info(const std::string& path, IndexFileInfo* out, std::string* error) {
    *out = {};
    IndexFile f;
    if (!load_index_file(path, &f, error)) return false;
    out->file_length = f.img.length();
    out->stamp = f.h.signature;
    version_of(f.h.version, &out->version_major, &out->version_minor);
    // Must come before any use of count, which load_index_file leaves unchecked under a wrong
    // stamp.
    if (!f.signature_ok) {
        *error = path + ": not an index file (signature \"" + out->stamp + "\")";
        return false;
    }
    // One set serves all the trees of the file, so a node reached through one index is known when
    // another leads to it.
    NodeSet seen;
    seen.init(f.img.length(), node_granule(f.h, f.h.count, f.img.length()));
    for (int nl = 0; nl < f.h.count; ++nl) {
        const _zrindex& d = f.h.desc[nl];
        IndexInfo x = index_info(d, nl);
        const std::string bad = descriptor_fault(d, f.img.length());
        // A descriptor that breaks a rule would misguide the walk, so its index is listed with the
        // reason and no tree figures, and the remaining indexes are still walked.
        if (!bad.empty()) {
            x.walk_error = "descriptor: " + bad;
            out->indexes.push_back(std::move(x));
            continue;
        }
        WalkOptions opt;
        opt.nl = nl;
        opt.boundary = node_granule(f.h, f.h.count, f.img.length());
        // Holds x by reference, so x may be moved into the list only after the walk. Later faults
        // are dropped to keep the first.
        opt.on_fault = [&x](int32_t node, const std::string& what) {
            if (x.walk_error.empty()) x.walk_error = "node " + std::to_string(node) + ": " + what;
        };
        const WalkStats st = walk_tree(f.img, d, seen, opt, nullptr);
        x.height = st.height;
        x.nodes = st.nodes;
        x.leaves = st.leaves;
        x.entries = st.entries;
        // Room for entries in the nodes walked. If a leaf took 10 and a branch 9, two leaves and a
        // branch would have room for 29, and 15 leaf entries with 1 branch entry would give a fill
        // of 16/29, about 0.55.
        const double room = static_cast<double>(st.leaves) * max_leaf_entries(d.order) +
                            static_cast<double>(st.branches) * max_branch_entries(d.order);
        // No node walked means no room, and the fill is then 0 rather than a division by zero.
        x.fill = room > 0 ? static_cast<double>(st.entries + st.branch_entries) / room : 0;
        out->indexes.push_back(std::move(x));
    }
    return true;
}

} // namespace zr::inspect
