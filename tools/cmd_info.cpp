// zrtool info: the stamp, counters and field table of a data file, and the
// descriptors and tree statistics of each index file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "common.h"
#include "inspect/inspect.h"
#include "records.h"

namespace zrtool {

namespace {

// Holds what the command line gave; add_info binds the members to the parser and run_info reads
// them once parsing is done. run_info first reads the data file and then each index file into
// memory, and only after that prints, as text or as one JSON document, so a file that cannot be
// read is reported before any figures come out. The Layout taken from the data file's field table
// is what gives index segments their field names.
struct InfoOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool json = false;
};

// The names dump and load use for the fields of the table.
std::vector<std::string> column_names(const zr::inspect::DataInfo& d) {
    // Callers use a position in d.field_table as the position in this list, so layout_of has to
    // give one field per table entry, in table order.
    std::vector<std::string> names;
    for (const Field& f : layout_of(d).fields) names.push_back(f.name);
    return names;
}

// Takes a fraction, not a percentage: 0.756 comes out as "75.6%".
std::string percent(double fill) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", fill * 100);
    return buf;
}

void print_data(const std::string& path, const zr::inspect::DataInfo& d) {
    std::cout << path << ": data file, stamp " << d.stamp << ", version " << d.version_major << '.' << d.version_minor
              << ", " << d.file_length << " bytes\n";
    std::cout << "  records      " << d.numrec << " (" << d.delrec << " deleted)\n";
    std::cout << "  record size  " << (d.size < 0 ? std::string("variable") : std::to_string(d.size)) << '\n';
    std::cout << "  next record  at " << d.nextdata << '\n';
    std::cout << "  field table  " << d.fields << " bytes, " << d.field_table.size() << " fields\n";
    // Without fields there is no table to head, so the column headings are left out as well.
    if (d.field_table.empty()) return;
    const std::vector<std::string> names = column_names(d);
    // Starts at 4, the length of the heading "name", so that w - 4 + 2 below stays at 2 or more.
    // With a longest name of 9 bytes the heading gets 7 blanks after it, and "type" lines up with
    // the rows, whose text begins with two blanks.
    size_t w = 4;
    for (const auto& n : names) w = std::max(w, n.size());
    std::cout << "    " << std::string("name") << std::string(w - 4 + 2, ' ') << "type  length  offset\n";
    for (size_t i = 0; i < d.field_table.size(); ++i) {
        const auto& f = d.field_table[i];
        char line[96];
        // A zero type byte would put a null into the buffer and cut the row off before its length
        // and offset, so a question mark stands in for it.
        std::snprintf(line, sizeof line, "  %-4c  %6u  %6u", f.type ? f.type : '?', f.length, f.offset);
        std::cout << "    " << names[i] << std::string(w - names[i].size(), ' ') << line;
        // Shows the name held in the file only where layout_of gave the field a different one.
        if (names[i] != f.name) std::cout << "  (stored as " << quoted(f.name) << ")";
        std::cout << '\n';
    }
}

void print_index(const std::string& path, const zr::inspect::IndexFileInfo& x, const Layout& lay) {
    std::cout << path << ": index file, stamp " << x.stamp << ", version " << x.version_major << '.' << x.version_minor
              << ", " << x.file_length << " bytes, " << x.indexes.size()
              << (x.indexes.size() == 1 ? " index\n" : " indexes\n");
    for (const auto& i : x.indexes) {
        std::cout << "  index " << i.nl << ": segments " << segments_text(i, lay) << '\n';
        std::cout << "    order " << i.order << ", node size " << i.nodesize << ", key " << i.tkeysize
                  << " bytes, root at " << i.root << '\n';
        // Damage does not end the report for this index: the descriptor is printed already, and
        // the figures follow if the walk found a height.
        if (!i.walk_error.empty())
            std::cout << "    damaged: " << i.walk_error << " (the figures cover what could be walked; "
                      << "zrtool check names every fault)\n";
        // Comes after the damage message, so that an index of height 0 still tells why its walk
        // failed.
        if (i.height == 0) continue;
        std::cout << "    height " << i.height << ", " << i.nodes << (i.nodes == 1 ? " node (" : " nodes (") << i.leaves
                  << (i.leaves == 1 ? " leaf), " : " leaves), ") << i.entries
                  << (i.entries == 1 ? " entry" : " entries") << ", fill " << percent(i.fill) << '\n';
    }
}

// Several values are written twice, once under the header's own name and once under a name that
// says bytes, such as file_length and file_bytes; a change to one has to be made to its twin.
// ordered_json keeps keys in the order they are assigned, so the order of these lines is the order
// of the output.
nlohmann::ordered_json data_json(const std::string& path, const zr::inspect::DataInfo& d) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["stamp"] = d.stamp;
    j["version"] = std::to_string(d.version_major) + "." + std::to_string(d.version_minor);
    j["file_length"] = d.file_length;
    j["file_bytes"] = d.file_length;
    j["numrec"] = d.numrec;
    j["delrec"] = d.delrec;
    j["size"] = d.size;
    // The record size in bytes; null for records of variable length.
    j["record_bytes"] = d.size < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.size);
    j["nextdata"] = d.nextdata;
    j["fields"] = d.fields;
    j["field_table_bytes"] = d.fields;
    const std::vector<std::string> names = column_names(d);
    // Set before the loop so that a file without fields gives an empty array and not a missing
    // key.
    j["field_table"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < d.field_table.size(); ++i) {
        const auto& f = d.field_table[i];
        nlohmann::ordered_json e;
        e["name"] = names[i];
        e["stored_name"] = f.name;
        // A bare char would become a number in the JSON, so the type is wrapped in a string of one
        // character.
        e["type"] = std::string(1, f.type);
        e["length"] = f.length;
        e["length_bytes"] = f.length;
        e["offset"] = f.offset;
        j["field_table"].push_back(e);
    }
    return j;
}

nlohmann::ordered_json index_json(const std::string& path, const zr::inspect::IndexFileInfo& x, const Layout& lay) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["stamp"] = x.stamp;
    j["version"] = std::to_string(x.version_major) + "." + std::to_string(x.version_minor);
    j["file_length"] = x.file_length;
    j["file_bytes"] = x.file_length;
    j["indexes"] = nlohmann::ordered_json::array();
    for (const auto& i : x.indexes) {
        nlohmann::ordered_json e;
        e["nl"] = i.nl;
        e["segments"] = nlohmann::ordered_json::array();
        for (const auto& g : i.segments) {
            // Null when the segment matches no field of the layout; the JSON then has null for the
            // field name, while type, size and offset still describe the segment.
            const Field* f = field_of(lay, g);
            e["segments"].push_back({{"type", std::string(1, g.type)},
                                     {"size", g.size},
                                     {"offset", g.offset},
                                     {"field", f ? nlohmann::ordered_json(f->name) : nlohmann::ordered_json(nullptr)}});
        }
        e["order"] = i.order;
        e["nodesize"] = i.nodesize;
        e["node_bytes"] = i.nodesize;
        e["tkeysize"] = i.tkeysize;
        e["key_bytes"] = i.tkeysize;
        e["root"] = i.root;
        e["height"] = i.height;
        e["nodes"] = i.nodes;
        e["leaves"] = i.leaves;
        e["entries"] = i.entries;
        // The raw fraction, where the text output shows a percentage: 0.5 here is "50.0%" there.
        e["fill"] = i.fill;
        e["walk_error"] = i.walk_error;
        j["indexes"].push_back(e);
    }
    return j;
}

int run_info(const InfoOptions& o) {
    need_files(o.data, o.indexes);
    std::string error;
    zr::inspect::DataInfo d;
    if (!zr::inspect::read_data_info(o.data, &d, &error)) fail(about(o.data, error));
    // Sized up front so that xs[i] belongs to o.indexes[i]; both output loops below pair them by
    // position.
    std::vector<zr::inspect::IndexFileInfo> xs(o.indexes.size());
    for (size_t i = 0; i < o.indexes.size(); ++i)
        if (!zr::inspect::read_index_info(o.indexes[i], &xs[i], &error)) fail(about(o.indexes[i], error));
    const Layout lay = layout_of(d);
    if (o.json) {
        nlohmann::ordered_json j;
        j["data"] = data_json(o.data, d);
        j["indexes"] = nlohmann::ordered_json::array();
        for (size_t i = 0; i < xs.size(); ++i) j["indexes"].push_back(index_json(o.indexes[i], xs[i], lay));
        // Names and type letters come from bytes in the files and need not be valid UTF-8. The
        // default handler would throw on such bytes; replace puts the Unicode replacement
        // character in their place.
        std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return kExitOk;
    }
    print_data(o.data, d);
    for (size_t i = 0; i < xs.size(); ++i) print_index(o.indexes[i], xs[i], lay);
    return kExitOk;
}

} // namespace

Subcommand add_info(CLI::App& root) {
    // The parser keeps references to these members and fills them after this function has
    // returned, so they cannot live on the stack. The lambda's copy of the pointer keeps them
    // alive until the command runs.
    auto o = std::make_shared<InfoOptions>();
    CLI::App* sub = root.add_subcommand("info",
                                        "Show the counters and field table of a data file and the "
                                        "indexes of its index files");
    sub->add_option("DATA", o->data, "The data file")->required();
    // Not required: with no index file named, the vector stays empty and only the data file is
    // shown.
    sub->add_option("INDEX", o->indexes, "Index files over it");
    sub->add_flag("--json", o->json,
                  "Write one JSON document instead of text; the counts of bytes are named so (file_bytes, "
                  "record_bytes, field_table_bytes, node_bytes, key_bytes) beside the header's own names");
    return {sub, [o] { return run_info(*o); }};
}

} // namespace zrtool
