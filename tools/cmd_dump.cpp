// zrtool dump: the records of a data file decoded through its field table, in
// storage order or in the key order of an index, as text, CSV or JSON lines.
#include <iostream>

#include "commands.h"
#include "common.h"
#include "csv.h"
#include "records.h"

namespace zrtool {

namespace {

struct DumpOptions {
    std::string data;
    std::string index;
    int nl = -1;
    bool deleted = false;
    std::string format = "text";
    int precision = 3;
    bool quiet = false;
};

// Writes records in one of the three forms.
class Writer {
public:
    Writer(const Layout& lay, const DumpOptions& o) : lay_(lay), o_(o) {}

    void begin() {
        if (o_.format != "csv") return;
        std::vector<std::string> head{kRecKey};
        for (const Field& f : lay_.fields) head.push_back(f.name);
        if (lay_.raw()) head.push_back(kHexKey);
        if (lay_.has_tail()) head.push_back(kTailKey);
        if (lay_.variable() && !lay_.raw()) head.push_back(kLenKey);
        if (o_.deleted) head.push_back(kDeletedKey);
        std::cout << csv_row(head);
    }

    // `rec` 0 when the record's number is not known.
    void record(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        if (o_.format == "csv")
            csv(rec, deleted, bytes, len);
        else if (o_.format == "json")
            json(rec, deleted, bytes, len);
        else
            text(rec, deleted, bytes, len);
    }

private:
    void csv(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        std::vector<std::string> cells{rec ? std::to_string(rec) : std::string()};
        for (const Field& f : lay_.fields) cells.push_back(to_text(decode(f, bytes, len)));
        if (lay_.raw()) cells.push_back(hex_of(bytes, len));
        if (lay_.has_tail()) cells.push_back(tail(bytes, len));
        if (lay_.variable() && !lay_.raw()) cells.push_back(std::to_string(len));
        if (o_.deleted) cells.push_back(deleted ? "y" : "n");
        std::cout << csv_row(cells);
    }

    void json(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        nlohmann::ordered_json j;
        if (rec) j[kRecKey] = rec;
        for (const Field& f : lay_.fields) j[f.name] = to_json(decode(f, bytes, len));
        if (lay_.raw()) j[kHexKey] = hex_of(bytes, len);
        if (const std::string t = tail(bytes, len); !t.empty()) j[kTailKey] = t;
        if (lay_.variable() && !lay_.raw()) j[kLenKey] = len;
        if (o_.deleted) j[kDeletedKey] = deleted;
        std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    }

    void text(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        std::string line = rec ? "#" + std::to_string(rec) : std::string("#?");
        if (deleted) line += " (deleted)";
        for (const Field& f : lay_.fields) {
            const Value v = decode(f, bytes, len);
            line += ' ' + f.name + '=';
            if (v.kind == Value::text)
                line += quoted(v.s);
            else if (v.kind == Value::absent)
                line += '-';
            else
                line += to_text(v);
        }
        // Without a field table the record is shown as text with its other
        // bytes escaped; csv and json carry it exactly, in hex.
        if (lay_.raw()) line += ' ' + quoted(std::string(reinterpret_cast<const char*>(bytes), len));
        if (const std::string t = tail(bytes, len); !t.empty()) line += std::string(" ") + kTailKey + "=" + t;
        if (lay_.variable() && !lay_.raw()) line += std::string(" ") + kLenKey + "=" + std::to_string(len);
        std::cout << line << '\n';
    }

    // The bytes no whole field covers, in hex.
    std::string tail(const uint8_t* bytes, uint32_t len) const {
        if (!lay_.has_tail()) return {};
        const uint32_t at = lay_.covered(len);
        return hex_of(bytes + at, len - at);
    }

    const Layout& lay_;
    const DumpOptions& o_;
};

int run_dump(const DumpOptions& o) {
    if (!o.index.empty() && o.nl < 0) usage("--index needs --nl, the number of the index in its file");
    if (o.index.empty() && o.nl >= 0) usage("--nl needs --index");
    Client c;
    check_status(ZRSPDOUB(static_cast<int16_t>(o.precision), c.h()), "ZRSPDOUB", o.data);
    DataFile df(c, o.data);
    const Layout lay = read_layout(df);
    const DataFile::Stat st = df.stat();
    std::vector<uint8_t> buf(kRecordBuffer);
    int16_t del = 0;
    Writer w(lay, o);
    ProgressBar bar("dump", o.quiet);
    w.begin();
    const int16_t k = df.k(), h = c.h();
    uint64_t done = 0;

    // The record's length: the file's record size, or what its prefix says.
    auto length = [&]() -> uint32_t {
        if (!lay.variable()) return static_cast<uint32_t>(st.size);
        int32_t rec;
        int16_t d;
        uint16_t len = 0;
        check_status(ZRRECD(k, &rec, &d, &len, h), "ZRRECD", o.data);
        return len;
    };

    if (o.index.empty()) {
        int32_t rec = 1;
        for (int16_t s = ZRGETFD(k, buf.data(), &del, h); s != ZR_EMPTY_FIRST; s = ZRGETND(k, buf.data(), &del, h)) {
            if (s == ZR_LAST_RECORD) break;
            if (s < 0) fail(o.data + ": record " + std::to_string(rec) + " cannot be read: " + status_text(s));
            if (!del || o.deleted) w.record(rec, del != 0, buf.data(), length());
            bar.update(++done, static_cast<uint64_t>(st.numrec));
            ++rec;
        }
    } else {
        const int16_t l = df.open_index(o.index);
        const int n = df.index_count(l);
        if (o.nl >= n)
            fail(o.index + " holds " + std::to_string(n) + (n == 1 ? " index" : " indexes") + ", numbered 0 to " +
                 std::to_string(n - 1));
        const int16_t nl = static_cast<int16_t>(o.nl);
        int16_t s = ZRGETFI(k, l, nl, buf.data(), &del, h);
        if (s == ZR_NO_RECORDS || s == ZR_NO_CURRENT_KEY) s = ZR_END_OF_INDEX; // nothing to walk
        for (; s != ZR_END_OF_INDEX; s = ZRGETNI(k, l, nl, buf.data(), &del, h)) {
            if (s < 0) fail(o.index + ": the walk of index " + std::to_string(nl) + " stopped: " + status_text(s));
            // The data cursor follows the index so that the record's number
            // and length can be told.
            int32_t rec = 0;
            check_status(ZRSETD2I(k, l, nl, &rec, h), "ZRSETD2I", o.index);
            if (!del || o.deleted) w.record(rec, del != 0, buf.data(), length());
            bar.update(++done, static_cast<uint64_t>(st.numrec));
        }
    }
    bar.finish();
    std::cout.flush();
    if (!std::cout) fail("cannot write the output");
    df.close();
    return kExitOk;
}

} // namespace

Subcommand add_dump(CLI::App& root) {
    auto o = std::make_shared<DumpOptions>();
    CLI::App* sub = root.add_subcommand("dump", "Write the records of a data file, decoded through its field table");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("--index", o->index, "Walk this index file in key order instead of storage order");
    sub->add_option("--nl", o->nl, "The number of the index in that file, from 0")->check(CLI::Range(0, 7));
    sub->add_flag("--deleted", o->deleted, "Write deleted records too, marked as such");
    sub->add_option("--format", o->format, "text (the default), csv, or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    sub->add_option("--precision", o->precision, "Float precision of the key comparisons of the walk (default 3)")
        ->check(CLI::Range(0, 32767));
    sub->add_flag("-q,--quiet", o->quiet, "No progress bar");
    return {sub, [o] { return run_dump(*o); }};
}

} // namespace zrtool
