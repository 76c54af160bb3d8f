// zrtool check and repair: every fault of a data file and its index files, and
// the mending of those a header rebuild and fresh indexes can mend.
#include <nlohmann/json.hpp>

#include <iostream>

#include "commands.h"
#include "common.h"
#include "inspect/inspect.h"
#include "records.h"

namespace zrtool {

namespace {

struct CheckOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool json = false;
    bool quiet = false;
    int precision = 3;
};

std::string fault_line(const zr::inspect::Fault& f) {
    std::string s = f.file + ": ";
    if (f.record > 0) s += "record " + std::to_string(f.record) + ": ";
    if (f.index >= 0) s += "index " + std::to_string(f.index) + ": ";
    if (f.node >= 0) s += "node at " + std::to_string(f.node) + ": ";
    return s + f.what;
}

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
    if (o.json) {
        nlohmann::ordered_json j;
        j["clean"] = r.clean();
        j["records"] = r.records;
        j["entries"] = r.entries;
        j["unlisted"] = r.unlisted;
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

int run_repair(const RepairOptions& o) {
    need_files(o.data);
    // Never beside a program that has the files open: the repair puts new
    // files in their place, and holds them against every open until then.
    refuse_if_locked(o.data, o.indexes, "repair");
    std::string error;
    ProgressBar bar("repair", o.quiet);
    zr::inspect::RepairReport report;
    if (!zr::inspect::repair_files(o.data, o.indexes, &error, bar.callback(), &report)) {
        bar.finish();
        fail(with_status_names(error));
    }
    bar.finish();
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
        Client c;
        DataFile df(c, o.data, Sharing::with_programs);
        const DataFile::Stat st = df.stat();
        df.close();
        note(o.data + ": header rebuilt from the records: " + std::to_string(st.numrec) + " records (" +
             std::to_string(st.delrec) + " deleted)");
        for (const std::string& x : o.indexes) note(x + ": rebuilt from the records");
    }
    return kExitOk;
}

} // namespace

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
