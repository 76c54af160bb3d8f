// zrtool create and load: a new data file with a field table, and records added
// to a data file from CSV or JSON lines with its index files kept in step.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "common.h"
#include "csv.h"
#include "load_builder.h"
#include "records.h"

namespace zrtool {

namespace {

// Holds what create was given, with empty strings and zero meaning not given. The range check on
// --size starts at 1, which keeps 0 free for that meaning. run_create settles the field table and
// record size, either from the file named by --like or from the other options, and hands both to
// the library in one call.
struct CreateOptions {
    std::string data;
    std::string like;
    std::vector<std::string> fields;
    int32_t size = 0;
    bool variable = false;
};

// NAME:TYPE or NAME:TYPE:LENGTH.
_zr_field parse_field(const std::string& given) {
    // The first colon ends the name, so a name cannot contain one, and a colon at position 0 means
    // the name is empty.
    const size_t a = given.find(':');
    if (a == std::string::npos || a == 0) usage("--field " + given + ": expected NAME:TYPE[:LENGTH]");
    const std::string name = given.substr(0, a);
    // For "city:s:20", a is 4 and b is 6, so the type is the one character at 5 and the length is
    // the "20" after b. Without a second colon the type runs to the end of the text.
    const size_t b = given.find(':', a + 1);
    const std::string type = given.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (type.size() != 1) usage("--field " + given + ": the type is one letter (s c i h U H l L f d)");
    if (name.size() > 32) usage("--field " + given + ": a name has at most 32 bytes");
    // Starts zeroed because name.copy writes no terminating null: the bytes after a shorter name
    // are zero only thanks to this.
    _zr_field f{};
    f.f_type = type[0];
    name.copy(f.f_desc, name.size());
    const bool is_string = f.f_type == 's';
    // A letter outside this list is accepted too, but as its size is not known here it needs a
    // length, just as a string does.
    const bool known = std::string("scihUHlLfd").find(f.f_type) != std::string::npos;
    if (b != std::string::npos) {
        const std::string len = given.substr(b + 1);
        unsigned n = 0;
        const auto r = std::from_chars(len.data(), len.data() + len.size(), n);
        // from_chars stops at the first character that is not a digit, so the end pointer is
        // checked as well: "20x" would otherwise pass as 20. The upper limit also keeps the value
        // within the uint16_t it is cast to below.
        if (r.ec != std::errc() || r.ptr != len.data() + len.size() || n < 1 || n > 65000)
            usage("--field " + given + ": a length of 1 to 65000");
        // Refused even when the number given is the right one, so the length of a known type comes
        // from type_size alone.
        if (known && !is_string) usage("--field " + given + ": type " + type + " fixes its own length");
        f.f_length = static_cast<uint16_t>(n);
    } else if (!known || is_string) {
        usage("--field " + given + ": type " + type + " needs a length (NAME:" + type + ":LENGTH)");
    } else {
        f.f_length = static_cast<uint16_t>(type_size(f.f_type));
    }
    return f;
}

int run_create(const CreateOptions& o) {
    std::vector<_zr_field> table;
    int32_t size = o.size;
    bool variable = o.variable;
    if (!o.like.empty()) {
        if (!o.fields.empty() || o.size || o.variable)
            usage(
                "--like takes the fields and record size of another file; "
                "give no --field, --size or --variable with it");
        zr::Client c;
        zr::DataFile other = open_data(c, o.like, Sharing::with_programs);
        table = other.fields();
        // Taken as the other file has it; a negative size means records of variable length.
        size = other.record_size();
        variable = size < 0;
        other.close();
    } else {
        for (const std::string& given : o.fields) table.push_back(parse_field(given));
        if (o.variable && o.size) usage("--size and --variable exclude each other");
        // With neither size nor --variable given, the record is as long as its fields together:
        // lengths of 20, 4 and 8 give 32. A sum of 0 means there were no fields to go by.
        if (!variable && !size) {
            for (const _zr_field& f : table) size += f.f_length;
            if (!size) usage("give --field, --size or --variable");
        }
    }
    // Whichever way variable length was asked for, by option or through --like, the library is
    // given -1.
    if (variable) size = -1;
    zr::Client c;
    try {
        // The close is inside the try as well, so an error that shows only on closing takes the
        // same path as one from the create.
        c.create(o.data, size, table).close();
    } catch (const zr::error& e) {
        // Only this status gets a message of its own; other errors go on to the caller unchanged.
        if (e.status() == ZR_FILE_EXISTS) fail(o.data + " exists already");
        throw;
    }
    return kExitOk;
}

// csv and json exclude each other, and "-" in either means standard input. Loader keeps a
// reference to this struct, so it has to outlive the load.
struct LoadOptions {
    std::string data;
    std::string csv;
    std::string json;
    std::vector<std::string> indexes;
    bool dup = false;
    bool stop = false;
    bool trim = false;
    int precision = 3;
    bool quiet = false;
};

// The statuses of a write the system refused.
bool is_write_failure(int16_t s) {
    // add and finish both use this to choose the message that carries the system's reason and the
    // repair advice. A write status missing from the list would be reported without either.
    switch (s) {
    case ZR_SEEK_HEADER_WRITE: case ZR_WRITE_HEADER: case ZR_SEEK_RECORD_WRITE: case ZR_WRITE_RECORD_FIRST:
    case ZR_WRITE_RECORD_LAST: case ZR_SEEK_INDEX_HEADER_WRITE: case ZR_WRITE_INDEX_HEADER:
    case ZR_SEEK_NODE_WRITE: case ZR_WRITE_NODE: case ZR_FLUSH: return true;
    default: return false;
    }
}

// What the system said of a refused write, in words: ": the disk is full".
std::string system_reason(int error) {
    // Zero means the system recorded no error; the empty text then lets the caller's message read
    // on without a reason.
    switch (error) {
    case 0: return {};
    case ENOSPC: return ": the disk is full";
    case EDQUOT: return ": the disk quota is used up";
    case EFBIG: return ": the file is as large as this program may make it";
    default: return std::string(": ") + std::strerror(error);
    }
}

// Adds the records one by one; a line that cannot be a record, or that the
// add refuses, is reported with its number and leaves nothing behind.
class Loader {
public:
    // The options, data file and layout are held by reference and must outlive the loader, so
    // run_load declares them before it. Each input line goes to either add or refuse, and finish
    // is called once at the end.
    Loader(const LoadOptions& o, zr::DataFile& df, const Layout& lay, const std::string& input)
        : o_(o), df_(df), lay_(lay), input_(input), bar_("load", o.quiet) {}

    // false when the caller should stop reading.
    bool add(int64_t line, const Built& b) {
        // Calls that succeed need not reset errno, so without this an older error could be given
        // as the reason for a refused write.
        errno = 0;
        // The length is passed only for a layout of variable length; for fixed records the
        // argument is 0.
        const int16_t s = ZRADD(df_.slot(), b.bytes.data(), lay_.variable() ? static_cast<int32_t>(b.len) : 0,
                                o_.dup ? 'y' : 'n', df_.handle());
        // Saved at once, because finishing the bar and building the message may change errno.
        const int system_error = errno;
        // Tested before the statuses below and ends the load whether or not --stop was given,
        // since the files may now hold part of this record. added_ does not count it.
        if (s < 0 && is_write_failure(s)) {
            bar_.finish();
            fail(at(line) + "ZRADD: " + status_text(s) + system_reason(system_error) + "; loading stopped with " +
                 std::to_string(added_) + (added_ == 1 ? " record" : " records") +
                 " added before this line, which the files may hold in part. " + repair_advice());
        }
        // A duplicate key or a wrong length concerns this one record, so the load may go on with
        // the next line. Other negative statuses end it.
        if (s == ZR_DUPLICATE_KEY) return refuse(line, "a record with the same key is there already; not added");
        if (s == ZR_BAD_RECORD_LENGTH) return refuse(line, "the data file takes no record of that length; not added");
        if (s < 0) fail(at(line) + "ZRADD: " + status_text(s) + "; loading stopped");
        // The call below names no record, only the slot and handle, so it has to come straight
        // after the add. A record marked deleted still counts as added.
        if (b.deleted) {
            const int16_t d = ZRDELCD(df_.slot(), df_.handle());
            if (d < 0) fail(at(line) + "the record was added but cannot be marked deleted: " + status_text(d));
        }
        ++added_;
        return true;
    }

    // Returns true to go on reading and false under --stop. Reading on means progress is called
    // again after bar_.finish, so the bar has to accept an update after it was finished.
    bool refuse(int64_t line, const std::string& why) {
        bar_.finish();
        std::cerr << at(line) << why << '\n';
        ++refused_;
        return !o_.stop;
    }

    void progress(uint64_t done, uint64_t total) { bar_.update(done, total); }

    // Closes the data file and gives the exit status: a single refused line makes it kExitFailed,
    // even if the other lines were added.
    int finish() {
        bar_.finish();
        // The library keeps the last records and the counters in memory until
        // the close: a full disk may show only here.
        try {
            df_.close();
        } catch (const zr::error& e) {
            const int16_t s = e.status();
            // The reason comes from the exception here and not from errno, which may have changed
            // while the exception travelled.
            if (is_write_failure(s))
                fail(input_ + ": ZRCLOSED: " + status_text(s) + system_reason(e.system_errno()) + "; " +
                     std::to_string(added_) + (added_ == 1 ? " record was" : " records were") +
                     " added, but the last of them may not have reached the file. " + repair_advice());
            throw;
        }
        // Quiet drops these notes only; refused lines are still written to standard error and
        // still count in the exit status.
        if (!o_.quiet)
            note(o_.data + ": " + std::to_string(added_) + (added_ == 1 ? " record" : " records") + " added" +
                 (refused_ ? ", " + std::to_string(refused_) + (refused_ == 1 ? " line" : " lines") + " refused"
                           : std::string()));
        // An index file is kept in step only while open.
        if (!o_.quiet && added_ > 0 && o_.indexes.empty())
            note(o_.data + ": no index file was named, so any index file over it lacks the records added "
                           "(zrtool repair, or index create, builds one again)");
        return refused_ ? kExitFailed : kExitOk;
    }

private:
    // Names the data file first and then the index files, so that the command can be typed as
    // shown, for example "zrtool repair a.dat a.idx".
    std::string repair_advice() const {
        std::string files = o_.data;
        for (const std::string& x : o_.indexes) files += " " + x;
        return "Once there is room, run zrtool repair " + files + ", then zrtool info " + o_.data +
               " to see how many records it holds, and load the rest";
    }

    std::string at(int64_t line) const { return input_ + ":" + std::to_string(line) + ": "; }

    const LoadOptions& o_;
    zr::DataFile& df_;
    const Layout& lay_;
    std::string input_;
    ProgressBar bar_;
    uint64_t added_ = 0, refused_ = 0;
};

int run_load(const LoadOptions& o) {
    // The two tests are equal when both options are missing and when both are given, so one
    // comparison refuses either case.
    if (o.csv.empty() == o.json.empty()) usage("give one of --csv FILE and --json FILE");
    const std::string& input = o.csv.empty() ? o.json : o.csv;
    // Standard input has no path to check, so the list is left empty for it.
    need_files(o.data, input == "-" ? std::vector<std::string>{} : std::vector<std::string>{input});
    std::ifstream file;
    std::istream* in = &std::cin;
    // Stays 0 for standard input and for anything that is not a regular file, where the length is
    // not known beforehand.
    uint64_t total = 0;
    if (input != "-") {
        // Binary mode keeps line ends untranslated, so the bytes counted while reading agree with
        // the size of the file.
        file.open(input, std::ios::binary);
        if (!file) fail(input + ": cannot be opened");
        in = &file;
        std::error_code ec;
        if (std::filesystem::is_regular_file(input, ec)) total = std::filesystem::file_size(input, ec);
    }
    zr::Client c;
    c.float_precision(static_cast<int16_t>(o.precision));
    zr::DataFile df = open_data(c, o.data);
    // Open until the data file's close, which closes them and tells how that went.
    std::vector<zr::IndexFile> indexes;
    for (const std::string& x : o.indexes) indexes.push_back(open_index(c, df, x));
    const Layout lay = read_layout(df);
    const Builder builder(lay, o.trim);
    Loader loader(o, df, lay, input);
    std::string error;
    Built built;
    if (!o.csv.empty()) {
        CsvReader csv(*in);
        std::vector<std::string> columns, cells;
        int64_t line = 0;
        // The header row says which field each column fills, so a bad one ends the load before
        // anything is added; a bad row further down is only refused.
        const CsvReader::Result head = csv.next(&columns, &line, &error);
        if (head == CsvReader::bad) fail(input + ":" + std::to_string(line) + ": " + error);
        // Empty input is no error: finish still closes the files and reports 0 records added.
        if (head == CsvReader::end) return loader.finish();
        if (!builder.check_columns(columns, &error)) fail(input + ":" + std::to_string(line) + ": " + error);
        for (;;) {
            const CsvReader::Result r = csv.next(&cells, &line, &error);
            if (r == CsvReader::end) break;
            // from_text runs only on a row that was read well. Whichever of the two fails has put
            // its reason in error, which refuse then prints.
            if (r == CsvReader::bad || !builder.from_text(columns, cells, &built, &error)) {
                if (!loader.refuse(line, error + "; not added")) break;
            } else if (!loader.add(line, built)) {
                break;
            }
            loader.progress(csv.bytes_read(), total);
        }
    } else {
        std::string text;
        uint64_t bytes = 0;
        // The count goes up for blank lines too, so the numbers in messages match those an editor
        // shows.
        for (int64_t line = 1; std::getline(*in, text); ++line) {
            // getline drops the newline and the 1 puts it back: a line of 40 characters counts as
            // 41 bytes.
            bytes += text.size() + 1;
            // An empty line in a file with CRLF line ends arrives as a lone carriage return; with
            // that in the set it is skipped and not reported as bad JSON.
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            // The false turns exceptions off, so a line that does not parse gives a discarded
            // value and costs only that line.
            const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
            bool ok;
            if (j.is_discarded()) {
                error = "not valid JSON (load takes one JSON object per line)";
                ok = false;
            } else {
                ok = builder.from_json(j, &built, &error);
            }
            // A line that failed goes to refuse, any other to add. Both return false to stop, so
            // one test ends the loop for either.
            if (!ok ? !loader.refuse(line, error + "; not added") : !loader.add(line, built)) break;
            loader.progress(bytes, total);
        }
    }
    // A read error ends getline just as the end of the file does; without this check an input cut
    // short would be reported as a full load.
    if (in->bad()) fail(input + ": read error");
    return loader.finish();
}

} // namespace

Subcommand add_create(CLI::App& root) {
    // Shared between the parser, which fills the members after this function returns, and the
    // lambda, whose copy keeps them alive until the command runs.
    auto o = std::make_shared<CreateOptions>();
    CLI::App* sub = root.add_subcommand("create", "Create an empty data file with a field table");
    sub->add_option("DATA", o->data, "The data file to create; it must not exist")->required();
    sub->add_option("--like", o->like, "Take the record size and field table of this data file");
    sub->add_option("--field", o->fields,
                    "A field NAME:TYPE[:LENGTH], in record order; TYPE one of s c i h U H l L f d "
                    "(s and unknown letters need a LENGTH)");
    sub->add_option("--size", o->size, "Record size (default: the fields' lengths added up)")
        ->check(CLI::Range(1, 65000));
    sub->add_flag("--variable", o->variable, "Records of variable length");
    return {sub, [o] { return run_create(*o); }};
}

Subcommand add_load(CLI::App& root) {
    auto o = std::make_shared<LoadOptions>();
    CLI::App* sub = root.add_subcommand("load",
                                        "Add records from CSV or JSON lines, keeping the named index files "
                                        "in step");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes, "Index files over it, all of them, so that none falls behind");
    // Neither this nor --json is marked required, because the parser would then insist on both;
    // run_load checks that exactly one was given.
    sub->add_option("--csv", o->csv, "CSV with a header row of field names (- for standard input)");
    sub->add_option("--json", o->json, "One JSON object per line (- for standard input)");
    sub->add_flag("--dup", o->dup, "Allow records whose key is in an index already");
    sub->add_flag("--stop", o->stop, "Stop at the first refused line");
    sub->add_flag("--trim", o->trim,
                  "Text values lose the blanks and tabs around them, and number fields take numbers given as "
                  "JSON strings (as a dBase file's columns come out of dump)");
    sub->add_option("--precision", o->precision, "Float precision of the key comparisons (default 3)")
        ->check(CLI::Range(0, 32767));
    sub->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    return {sub, [o] { return run_load(*o); }};
}

} // namespace zrtool
