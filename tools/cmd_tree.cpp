// zrtool tree and locks: the nodes of one index level by level, and the byte
// ranges programs hold locked on a data file and its index files.
#include <cstdio>
#include <nlohmann/json.hpp>

#include <iostream>

#include "commands.h"
#include "common.h"
#include "inspect/inspect.h"
#include "records.h"

namespace zrtool {

namespace {

// Registers two subcommands and runs them, each printing as text or JSON what zr::inspect reads
// from the named files. An add function binds the options to a shared struct, which CLI11 fills
// while parsing; the returned closure then passes that struct to the matching run function, so it
// must not run before the parse. The run functions gather everything before they write to
// std::cout, so a failed read, thrown by fail as a Failure, leaves no partial output.
struct TreeOptions {
    std::string index;
    std::string data; // names the segments by their fields
    int nl = 0;
    int depth = 0;
    bool json = false;
};

// The cast keeps a byte above 0x7f from being sign-extended where char is signed: 0x8a gives "type
// 0x8a", not "type 0xffffff8a".
std::string type_name(char t) {
    if (t == 'l') return "leaf";
    if (t == 'b') return "branch";
    char buf[16];
    std::snprintf(buf, sizeof buf, "type 0x%02x", static_cast<unsigned char>(t));
    return buf;
}

int run_tree(const TreeOptions& o) {
    need_files(o.index);
    std::vector<zr::inspect::NodeSummary> nodes;
    std::string error;
    // The error may already begin with the index path; that prefix is cut so the message names the
    // file once, with the index number after it.
    if (!zr::inspect::tree_nodes(o.index, o.nl, o.depth, &nodes, &error))
        fail(o.index + ": index " + std::to_string(o.nl) + ": " +
             (error.compare(0, o.index.size() + 2, o.index + ": ") == 0 ? error.substr(o.index.size() + 2) : error));
    // The segments, named by the fields of the data file when it is given.
    std::string segments;
    {
        zr::inspect::IndexFileInfo x;
        Layout lay;
        // A data file that was asked for but cannot be read ends the run; without one, the
        // segments are described from an empty layout.
        if (!o.data.empty()) {
            need_files(o.data);
            zr::inspect::DataInfo d;
            if (!zr::inspect::read_data_info(o.data, &d, &error)) fail(about(o.data, error));
            lay = layout_of(d);
        }
        // Segments are only decoration here: if this read fails or no index matches, the text
        // stays empty and the nodes are still shown.
        if (zr::inspect::read_index_info(o.index, &x, &error))
            for (const auto& i : x.indexes)
                if (i.nl == o.nl) segments = segments_text(i, lay);
    }
    if (o.json) {
        nlohmann::ordered_json j;
        j["file"] = o.index;
        j["nl"] = o.nl;
        j["segments"] = segments;
        j["levels"] = nlohmann::ordered_json::array();
        for (const auto& n : nodes) {
            // Adds empty levels until n.level is a valid position: with one level present, a node
            // of level 2 adds two more.
            while (static_cast<int>(j["levels"].size()) <= n.level)
                j["levels"].push_back(nlohmann::ordered_json::array());
            nlohmann::ordered_json e;
            e["addr"] = n.addr;
            e["type"] = std::string(1, n.type);
            e["count"] = n.count;
            e["first"] = utf8_shown(n.first_key);
            e["last"] = utf8_shown(n.last_key);
            j["levels"][static_cast<size_t>(n.level)].push_back(e);
        }
        // The replace handler substitutes bytes that are not valid UTF-8, where the default one
        // would throw.
        std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return kExitOk;
    }
    std::cout << o.index << ": index " << o.nl << (segments.empty() ? "" : ", segments " + segments) << '\n';
    size_t i = 0;
    while (i < nodes.size()) {
        const int level = nodes[i].level;
        // Finds the end of the run of nodes sharing a level, which relies on their being adjacent:
        // levels 0, 1, 1, 2 with i at 1 stop j at 3, giving "level 1: 2 nodes".
        size_t j = i;
        while (j < nodes.size() && nodes[j].level == level) ++j;
        std::cout << "level " << level << ": " << (j - i) << (j - i == 1 ? " node\n" : " nodes\n");
        for (; i < j; ++i) {
            const auto& n = nodes[i];
            char head[80];
            std::snprintf(head, sizeof head, "  %10d  %-6s %5d %s", n.addr, type_name(n.type).c_str(), n.count,
                          n.count == 1 ? "entry  " : "entries");
            std::cout << head;
            // A node without entries has no first or last key to show.
            if (n.count > 0) std::cout << "  " << utf8_shown(n.first_key) << " .. " << utf8_shown(n.last_key);
            std::cout << '\n';
        }
    }
    return kExitOk;
}

struct LocksOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool json = false;
};

int run_locks(const LocksOptions& o) {
    need_files(o.data, o.indexes);
    std::vector<zr::inspect::HeldLock> locks;
    std::string error;
    if (!zr::inspect::held_locks(o.data, o.indexes, &locks, &error)) fail(error);
    // JSON keeps the raw values, such as pid 0 for an unknown owner and a negative end for an open
    // range; no locks gives an empty array.
    if (o.json) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (const auto& l : locks) {
            nlohmann::ordered_json e;
            e["file"] = l.file;
            e["pid"] = l.pid;
            e["exclusive"] = l.exclusive;
            e["start"] = l.start;
            e["end"] = l.end;
            e["what"] = l.what;
            e["asked"] = l.asked;
            j.push_back(e);
        }
        std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return kExitOk;
    }
    if (locks.empty()) {
        std::cout << "no locks held\n";
        return kExitOk;
    }
    for (const auto& l : locks) {
        // "d  open in single-user mode by pid 123"
        if (l.open_hold) {
            // A hold on the open file is told as a sentence, without the byte range and access
            // mode of the other locks.
            std::cout << l.file << "  " << l.what << " by "
                      << (l.pid ? "pid " + std::to_string(l.pid) : std::string("a program that cannot be named"))
                      << '\n';
            continue;
        }
        std::cout << l.file << "  " << (l.pid ? "pid " + std::to_string(l.pid) : std::string("pid ?")) << "  "
                  << (l.exclusive ? "write" : "read ") << "  bytes " << l.start << "-"
                  << (l.end < 0 ? std::string("end") : std::to_string(l.end)) << "  " << l.what
                  << (l.asked ? "  (asked of the file: the owner is unknown)" : "") << '\n';
    }
    return kExitOk;
}

} // namespace

Subcommand add_tree(CLI::App& root) {
    // CLI11 keeps references to these fields and writes them after this function has returned, so
    // the closure's copy of the pointer must live until parsing is done.
    auto o = std::make_shared<TreeOptions>();
    CLI::App* sub = root.add_subcommand("tree", "Draw the nodes of one index level by level");
    sub->add_option("INDEX", o->index, "The index file")->required();
    // An index number outside 0 to 7 is refused during parsing, before run_tree is called.
    sub->add_option("--nl", o->nl, "The number of the index in the file, from 0 (default 0)")->check(CLI::Range(0, 7));
    sub->add_option("--data", o->data, "The data file under it, whose field table names the key segments");
    sub->add_option("--depth", o->depth, "Levels to draw (default 0: all)")->check(CLI::NonNegativeNumber);
    sub->add_flag("--json", o->json, "Write the levels as one JSON document");
    return {sub, [o] { return run_tree(*o); }};
}

Subcommand add_locks(CLI::App& root) {
    auto o = std::make_shared<LocksOptions>();
    CLI::App* sub = root.add_subcommand("locks", "List the byte ranges programs hold locked on the files now");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes, "Index files over it");
    sub->add_flag("--json", o->json, "Write the list as JSON");
    // Capturing the pointer by value keeps the options alive, and the paths are read only when the
    // closure is called.
    return {sub, [o] { return run_locks(*o); }};
}

} // namespace zrtool
