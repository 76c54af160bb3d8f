// zrtool dump: the records of a data file decoded through its field table, in
// storage order or in the key order of an index, as text, CSV or JSON lines.
#include <iostream>

#include "commands.h"
#include "common.h"
#include "csv.h"
#include "records.h"
#include "writer.h"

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
    Writer w(lay, o.format, o.deleted);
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
