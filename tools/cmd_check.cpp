// zrtool check and repair: every fault of a data file and its index files, and
// the mending of those a header rebuild and fresh indexes can mend.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "client/client.h"
#include "commands.h"
#include "common.h"
#include "inspect/inspect.h"
#include "records.h"

namespace zrtool {

namespace {

// The option parser fills this while it runs and run_check reads it afterwards; the initialisers
// are what an option holds when it is not given.
struct CheckOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool json = false;
    bool quiet = false;
    int precision = 3;
};

// Goes from the file down to the node and leaves out the parts that do not apply. A record is
// named from 1 up, an index or node from 0 up, since 0 is a real index number. Record 7 with index
// and node at -1 gives "file: record 7: " and then the fault's text.
std::string fault_line(const zr::inspect::Fault& f) {
    std::string s = f.file + ": ";
    if (f.record > 0) s += "record " + std::to_string(f.record) + ": ";
    if (f.index >= 0) s += "index " + std::to_string(f.index) + ": ";
    if (f.node >= 0) s += "node at " + std::to_string(f.node) + ": ";
    return s + f.what;
}

// The exit status follows the report alone, whatever the output options are, so a script may use
// --quiet and look only at the status.
int run_check(const CheckOptions& o) {
    need_files(o.data, o.indexes);
    ProgressBar bar("check", o.quiet || o.json);
    zr::inspect::CheckOptions opt;
    opt.precision = o.precision;
    opt.progress = bar.callback();
    const zr::inspect::CheckReport r = zr::inspect::check_files(o.data, o.indexes, opt);
    bar.finish();
    // Its files may be part old, part new until that compact is finished.
    if (zr::inspect::compact_unfinished(o.data) && !o.quiet)
        note(o.data + ": a compact of it stopped while it put its new files in place; zrtool compact " + o.data +
             " finishes it");
    // Tested before quiet, so --json together with --quiet still writes the document; quiet then
    // only holds back the note above.
    if (o.json) {
        nlohmann::ordered_json j;
        j["clean"] = r.clean();
        j["records"] = r.records;
        j["entries"] = r.entries;
        // Counts the faults found beyond those in the list, so the total is the list's size plus
        // this: 100 listed and 20 unlisted are 120 faults.
        j["unlisted"] = r.unlisted;
        // Set before the loop so that a clean report carries an empty array instead of lacking the
        // key.
        j["faults"] = nlohmann::ordered_json::array();
        for (const auto& f : r.faults) {
            nlohmann::ordered_json e;
            e["file"] = f.file;
            e["record"] = f.record;
            e["node"] = f.node;
            e["index"] = f.index;
            e["what"] = f.what;
            j["faults"].push_back(e);
        }
        // File names and fault texts may hold bytes that are not UTF-8. The default handler would
        // throw on them; replace writes the replacement character instead.
        std::cout << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else if (!o.quiet) {
        for (const auto& f : r.faults) std::cout << fault_line(f) << '\n';
        if (r.unlisted) std::cout << "... and " << r.unlisted << " more\n";
        if (r.clean() && o.indexes.empty())
            std::cout << o.data << ": clean, " << r.records << (r.records == 1 ? " record" : " records")
                      << "; the data file alone was checked (name its index files to check them too)\n";
        else if (r.clean())
            std::cout << o.data << ": clean, " << r.records << (r.records == 1 ? " record, " : " records, ")
                      << r.entries << (r.entries == 1 ? " index entry\n" : " index entries\n");
        else
            std::cout << o.data << ": " << r.faults.size() + r.unlisted
                      << (r.faults.size() + r.unlisted == 1 ? " fault\n" : " faults\n");
    }
    return r.clean() ? kExitOk : kExitFailed;
}

struct RepairOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool quiet = false;
    int precision = 3;
};

// The stamps of the two kinds of file: the version byte, then the signature.
constexpr std::array<uint8_t, 4> kDataStamp = {0x20, 'Q', 'N', 'D'};
constexpr std::array<uint8_t, 4> kIndexStamp = {0x20, 'Q', 'N', 'I'};

int differing(const std::array<uint8_t, 4>& a, const std::array<uint8_t, 4>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

int32_t le32_at(const uint8_t* p) { return static_cast<int32_t>(zr::get_le32u(p)); }

// Whether the header behind the stamp is one of its kind: a data file's record
// size and field table, an index file's count and descriptors, as the format
// has them. The counters of records are the repair's to mend.
bool header_sound(const std::vector<uint8_t>& head, uint64_t length, bool index) {
    if (!index) {
        if (head.size() < 24) return false;
        const int32_t size = le32_at(&head[12]), fields = le32_at(&head[20]);
        return (size == -1 || (size >= 1 && size <= 65499)) && fields >= 0 && fields <= 65000 && fields % 36 == 0 &&
               uint64_t{24} + static_cast<uint64_t>(fields) <= length;
    }
    if (head.size() < 1062 || length < 1062) return false;
    const int count = zr::get_le16(&head[4]);
    if (count < 1 || count > 8) return false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = &head[6 + 132 * static_cast<size_t>(i)];
        const int order = zr::get_le16(d), nodesize = zr::get_le16(d + 2);
        const int numkeys = static_cast<int16_t>(zr::get_le16(d + 8));
        if (order < 4 || order % 2 || nodesize < 1 || nodesize > 65500 || numkeys < 1 || numkeys > 20) return false;
    }
    return true;
}

// A stamp one byte away from its kind's, and further from the other kind's,
// over a sound header: the byte put right (and kept on disk). What was there,
// to be put back should the repair fail; nullopt when nothing was mended.
struct Mended {
    std::string path;
    std::array<uint8_t, 4> was;
    size_t at;
};

bool write_stamp(const std::string& path, const std::array<uint8_t, 4>& stamp) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, stamp.data(), stamp.size(), 0) == static_cast<ssize_t>(stamp.size()) &&
                    ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

std::optional<Mended> mend_stamp(const std::string& path, bool index) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> head(1062);
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    const off_t length = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (n < 4 || length < 0) return std::nullopt;
    head.resize(static_cast<size_t>(n));
    std::array<uint8_t, 4> stamp;
    std::memcpy(stamp.data(), head.data(), 4);
    const auto& want = index ? kIndexStamp : kDataStamp;
    const auto& other = index ? kDataStamp : kIndexStamp;
    if (differing(stamp, want) != 1 || differing(stamp, other) < 2) return std::nullopt;
    if (!header_sound(head, static_cast<uint64_t>(length), index)) return std::nullopt;
    size_t at = 0;
    while (stamp[at] == want[at]) ++at;
    if (!write_stamp(path, want)) fail(path + ": its stamp cannot be written");
    return Mended{path, stamp, at};
}

// What can still be saved when the files cannot be mended in place.
std::string next_step(const std::string& data) {
    return "; what the records hold may still be saved: zrtool dump " + data + " --format json > saved.json, " +
           "zrtool create new.dat --like " + data + " (or with --field), zrtool load new.dat --json saved.json";
}

int run_repair(const RepairOptions& o) {
    need_files(o.data);
    // Never beside a program that has the files open: the repair puts new
    // files in their place, and holds them against every open until then.
    refuse_if_locked(o.data, o.indexes, "repair");
    std::string error;
    std::vector<Mended> mended;
    if (auto m = mend_stamp(o.data, false)) mended.push_back(*m);
    for (const std::string& x : o.indexes)
        if (auto m = mend_stamp(x, true)) mended.push_back(*m);
    ProgressBar bar("repair", o.quiet);
    zr::inspect::RepairReport report;
    if (!zr::inspect::repair_files(o.data, o.indexes, &error, bar.callback(), &report)) {
        bar.finish();
        // A refused repair leaves the files as they were.
        for (const Mended& m : mended)
            if (!write_stamp(m.path, m.was)) note(m.path + ": its stamp could not be put back as it was");
        fail(with_status_names(error) + next_step(o.data));
    }
    bar.finish();
    if (!o.quiet)
        for (const Mended& m : mended) {
            char was[8];
            std::snprintf(was, sizeof was, "0x%02X", m.was[m.at]);
            note(m.path + ": byte " + std::to_string(m.at) + " of its stamp was " + was +
                 ", the rest of its header sound; put right");
        }
    // A record left unfinished at the end of the data file was cut off.
    if (!o.quiet)
        for (const std::string& line : report.notes) note(line);
    // What the records themselves carry wrong (a mark byte, say) is no header's
    // or index's to mend: a check after the repair tells what is left.
    zr::inspect::CheckOptions opt;
    opt.precision = o.precision;
    const zr::inspect::CheckReport left = zr::inspect::check_files(o.data, o.indexes, opt);
    if (!left.clean()) {
        for (const auto& f : left.faults) std::cerr << fault_line(f) << '\n';
        fail(o.data + ": repaired as far as the records allow; " + std::to_string(left.faults.size() + left.unlisted) +
             (left.faults.size() + left.unlisted == 1 ? " fault is" : " faults are") + " left");
    }
    if (!o.quiet) {
        zr::Client c;
        zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
        const zr::Counters st = df.counters();
        df.close();
        note(o.data + ": header rebuilt from the records: " + std::to_string(st.records) + " records (" +
             std::to_string(st.deleted) + " deleted)");
        for (const std::string& x : o.indexes) note(x + ": rebuilt from the records");
    }
    return kExitOk;
}

} // namespace

// CLI11 keeps references to the option fields and writes them during parsing, after this function
// has returned. The options therefore live in a shared_ptr, and the returned lambda holds a copy
// of it that keeps them alive until the run.
Subcommand add_check(CLI::App& root) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App* sub = root.add_subcommand("check", "Check a data file and its index files; every fault is named");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes, "Index files over it");
    sub->add_flag("--json", o->json, "Write the report as one JSON document");
    sub->add_flag("-q,--quiet", o->quiet, "Write nothing; the exit status tells (0 clean, 1 damaged)");
    sub->add_option("--precision", o->precision, "Float precision of the key comparisons (default 3)")
        ->check(CLI::Range(0, 32767));
    return {sub, [o] { return run_check(*o); }};
}

Subcommand add_repair(CLI::App& root) {
    auto o = std::make_shared<RepairOptions>();
    CLI::App* sub = root.add_subcommand("repair",
                                        "Recount the data file's header from its records and rebuild "
                                        "each index file from them");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes, "Index files over it, each rebuilt beside itself and then put in its place");
    sub->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    sub->add_option("--precision", o->precision, "Float precision of the check made after the repair (default 3)")
        ->check(CLI::Range(0, 32767));
    return {sub, [o] { return run_repair(*o); }};
}

} // namespace zrtool
