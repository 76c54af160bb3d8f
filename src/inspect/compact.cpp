// Shrinks a data file and its index files: a purged copy of the data file and
// index files built over it, put in place of the old files under a journal, so
// that a stop at any point leaves the old files or the new ones.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "data/data.h"
#include "index/index.h"
#include "inspect/files.h"
#include "inspect/inspect.h"
#include "os/os.h"

namespace zr::inspect {

using namespace detail;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFresh = ".compacting";
constexpr const char* kJournalHead = "zr compact journal";

// Removes the new files beside every file, made or half made.
void remove_fresh(const std::vector<std::string>& files) {
    for (const std::string& f : files) os::os_remove((f + kFresh).c_str());
}

int64_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

// The files a journal names, the data file first; false when it cannot be
// read or is not a whole journal.
bool read_journal(const std::string& path, std::vector<std::string>* files) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHead) return false;
    files->clear();
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        files->push_back(line);
    }
    return ended && !files->empty();
}

// Writes the journal whole under another name, makes it reach the disk and
// renames it into place: it is there whole or not at all.
bool write_journal(const std::string& path, const std::vector<std::string>& files) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << kJournalHead << '\n';
        for (const std::string& f : files) out << f << '\n';
        out << "end\n";
        if (!out.flush()) return false;
    }
    if (!flush_path(part) || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    // A journal whose name may not reach the disk is taken back.
    if (!flush_path(directory_of(path))) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// Renames every new file the journal names over its old one (those renamed
// before are passed over), then removes the journal.
bool finish_renames(const std::string& journal, const std::vector<std::string>& files, std::string* error,
                    const std::function<void(const std::string&)>& after_step) {
    std::set<std::string> dirs;
    for (const std::string& f : files) {
        const std::string fresh = f + kFresh;
        if (os::os_exists(fresh.c_str()) && std::rename(fresh.c_str(), f.c_str()) != 0) {
            add_line(error, f + ": the compacted file cannot take its place; " + journal +
                                " still names it, and the next compact tries again");
            return false;
        }
        dirs.insert(directory_of(f));
        if (after_step) after_step("renamed " + f);
    }
    for (const std::string& d : dirs) flush_path(d);
    if (std::remove(journal.c_str()) != 0) {
        add_line(error, journal + ": cannot be removed; the files are compacted");
        return false;
    }
    flush_path(directory_of(journal));
    if (after_step) after_step("done");
    return true;
}

// The new files: the purged copy and each index file built over it, all on
// the disk. Removes what it made when a step fails.
bool build_new_files(const std::vector<std::string>& files, std::vector<std::vector<_zrcrind>>& crind,
                     std::string* error, const Progress& progress,
                     const std::function<void(const std::string&)>& after_step, int32_t* removed) {
    const std::string& data = files[0];
    const std::string copy = data + kFresh;
    const uint64_t steps = files.size() + 1;
    auto discard = [&] { remove_fresh(files); };
    std::error_code ec;
    fs::copy_file(data, copy, fs::copy_options::overwrite_existing, ec);
    if (ec || !flush_path(copy)) {
        discard();
        *error = data + ": cannot be copied to " + copy + (ec ? " (" + ec.message() + ")" : std::string()) +
                 "; nothing was changed";
        return false;
    }
    if (after_step) after_step("copied");
    const Session s;
    if (s.h() < 0 || !s.buf()) {
        discard();
        *error = s.h() < 0 ? "no client handle (" + status(s.h()) + ")" : "no memory for a record";
        return false;
    }
    const int16_t k = ZROPEND(copy.c_str(), s.h());
    if (k < 0) {
        discard();
        *error = data + ": cannot be opened (" + status(k) + "); nothing was changed";
        return false;
    }
    bool ok = true;
    const int16_t p = ZRPURGE(k, s.buf(), removed, s.h());
    if (p == ZR_NOTHING_TO_PURGE) {
        *removed = 0;
    } else if (p < 0) {
        *error = data + ": the purge fails (" + status(p) + "); nothing was changed";
        ok = false;
    }
    int32_t numrec = 0, delrec, size, currec, fields;
    if (ok) {
        const int16_t st = ZRSTATD(k, &numrec, &delrec, &size, &currec, &fields, s.h());
        if (st < 0) {
            *error = data + ": " + status(st) + "; nothing was changed";
            ok = false;
        }
    }
    if (ok && progress) progress(1, steps);
    for (size_t i = 1; ok && i < files.size(); ++i) {
        std::string why;
        if (!build_index_file(k, numrec, files[i] + kFresh, crind[i - 1], s.buf(), s.h(), &why)) {
            *error = files[i] + ": " + why + "; nothing was changed";
            ok = false;
        } else if (after_step) {
            after_step("built " + files[i]);
        }
        if (ok && progress) progress(1 + i, steps);
    }
    const int16_t c = ZRCLOSED(k, s.h());
    if (ok && c < 0) {
        *error = copy + ": cannot be closed (" + status(c) + "); nothing was changed";
        ok = false;
    }
    if (ok && !flush_path(copy)) {
        *error = copy + ": cannot be written to the disk; nothing was changed";
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    if (after_step) after_step("written");
    return true;
}

} // namespace

std::string compact_journal(const std::string& data) { return data + ".compact-journal"; }

bool compact_unfinished(const std::string& data) { return os::os_exists(compact_journal(data).c_str()); }

bool compact_files(const std::string& data, const std::vector<std::string>& indexes, std::string* error,
                   const Progress& progress, CompactReport* report,
                   const std::function<void(const std::string& step)>& after_step) {
    error->clear();
    CompactReport local;
    CompactReport& r = report ? *report : local;
    r = CompactReport{};
    const std::string journal = compact_journal(data);
    if (os::os_exists(journal.c_str())) {
        std::vector<std::string> named;
        if (!read_journal(journal, &named)) {
            *error = journal + ": not a whole compact journal; nothing was changed";
            return false;
        }
        r.finished_earlier = true;
        for (const std::string& f : named) r.sizes.push_back({f, -1, -1});
        const bool ok = finish_renames(journal, named, error, after_step);
        for (auto& sz : r.sizes) sz.after = size_of(sz.path);
        return ok;
    }

    // Every file by a path that stays right from any directory, the data file first.
    std::vector<std::string> files;
    files.push_back(fs::absolute(data).lexically_normal());
    for (const std::string& p : indexes) files.push_back(fs::absolute(p).lexically_normal());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = i == 0 ? data : indexes[i - 1];
        if (!os::os_exists(f.c_str())) {
            *error = f + ": no such file";
            return false;
        }
        if (files[i].find('\n') != std::string::npos) {
            *error = f + ": a path with a line break cannot go into the journal";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            std::error_code ec;
            if (fs::equivalent(files[i], files[j], ec))
                *error = f + (j == 0 ? ": the data file itself" : ": named twice");
        }
        if (!error->empty()) return false;
    }
    // No program opens the files from here until they are replaced, and none
    // may have them open now: it would go on with the old ones.
    FileHolds holds;
    std::vector<std::string> named{data};
    named.insert(named.end(), indexes.begin(), indexes.end());
    if (!holds.take(named, error)) return false;
    // Every description first: an index file that cannot be rebuilt stops the
    // compact before anything is written.
    std::vector<std::vector<_zrcrind>> crind(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        if (!read_descriptions(indexes[i], &crind[i], error)) return false;
    for (const std::string& f : files) r.sizes.push_back({f, size_of(f), -1});
    // What a compact stopped before its journal left beside the files is of no use.
    for (const std::string& f : files)
        if (os::os_exists((f + kFresh).c_str()) && os::os_remove((f + kFresh).c_str()) != 0) {
            *error = f + kFresh + ": left by an earlier compact and cannot be removed; nothing was changed";
            return false;
        }
    std::remove((journal + ".part").c_str());

    if (!build_new_files(files, crind, error, progress, after_step, &r.removed)) return false;
    if (!write_journal(journal, files)) {
        remove_fresh(files);
        *error = journal + ": cannot be written; nothing was changed";
        return false;
    }
    if (after_step) after_step("journal");
    const bool ok = finish_renames(journal, files, error, after_step);
    for (auto& sz : r.sizes) sz.after = size_of(sz.path);
    if (progress) progress(files.size() + 1, files.size() + 1);
    return ok;
}

} // namespace zr::inspect
