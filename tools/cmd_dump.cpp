// zrtool dump: the records of a data file decoded through its field table, in
// storage order or in the key order of an index, as text, CSV or JSON lines.
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

#include "commands.h"
#include "common.h"
#include "csv.h"
#include "field_codec.h"
#include "records.h"
#include "writer.h"

namespace zrtool {

namespace {

struct DumpOptions {
    std::string data;
    std::string index;
    int nl = 0;
    bool nl_given = false;
    std::vector<std::string> from, to; // key values, one per leading segment
    bool reverse = false;
    std::vector<std::string> where; // FIELD OP VALUE, every one to hold
    int64_t limit = -1;
    bool deleted = false;
    std::string format = "text";
    int precision = 3;
    bool quiet = false;
};

// How the key of a record compares with the leading values of a key image,
// as the index orders keys: strings byte by byte as signed chars up to a zero
// byte common to both (the last value only as far as it goes), the others by
// their numbers. Floats compare exactly here.
int compare_key(const _zrkeys& key, int segments, uint16_t last_length, const uint8_t* rec, uint32_t len,
                const std::vector<uint8_t>& image) {
    // Position in the image, where the segments lie end to end, while in the record each is found
    // by its own offset. Segments of 4 and 10 bytes start at 0 and 4 in the image.
    size_t at = 0;
    for (int j = 0; j < segments; ++j) {
        const uint16_t size = key.keysize[j];
        // Only the last segment is cut to last_length. With a last_length of 2, a record holding
        // "Smith" compares equal to an image of "Sm", so a walk up to "Sm" still writes it.
        const uint16_t count = j + 1 == segments ? last_length : size;
        uint8_t mine[8] = {};
        // Bytes past the end of the record read as zero, so a short variable-length record can be
        // compared without reading beyond len.
        auto byte = [&](uint32_t i) -> uint8_t { return key.offset[j] + i < len ? rec[key.offset[j] + i] : 0; };
        const char type = key.keytype[j];
        if (type == 's') {
            for (uint32_t i = 0; i < count; ++i) {
                // Signed comparison puts bytes from 0x80 up before ASCII: 0xE9 is -23 and sorts
                // before 'A', which is 65.
                const auto a = static_cast<signed char>(byte(i)), b = static_cast<signed char>(image[at + i]);
                if (a != b) return a < b ? -1 : 1;
                if (a == 0) break;
            }
        } else {
            for (uint32_t i = 0; i < size && i < 8; ++i) mine[i] = byte(i);
            Field f;
            f.type = type;
            f.length = size;
            const Value x = decode(f, mine, size), y = decode(f, image.data() + at, size);
            const double dx = x.kind == Value::integer ? static_cast<double>(x.i) : x.d;
            const double dy = y.kind == Value::integer ? static_cast<double>(y.i) : y.d;
            // Two integers are compared as they are, since a double cannot hold every large one:
            // 9007199254740992 and 9007199254740993 would become the same number.
            if (x.kind == Value::integer && y.kind == Value::integer) {
                if (x.i != y.i) return x.i < y.i ? -1 : 1;
            } else if (dx != dy) {
                return dx < dy ? -1 : 1;
            }
        }
        // Steps by the full segment size, not by count, to stay in line with the image's layout.
        at += size;
    }
    return 0;
}

// A condition of --where on one field: its value compared with the one given.
struct Condition {
    const Field* field = nullptr;
    enum Op { eq, ne, lt, le, gt, ge, prefix } op = eq;
    Value value; // the given value in the field's type; text for a prefix
};

// The operators, longest first so that "<=" is not read as "<".
constexpr std::pair<const char*, Condition::Op> kOperators[] = {
    {"!=", Condition::ne}, {"<=", Condition::le}, {">=", Condition::ge}, {"^=", Condition::prefix},
    {"=", Condition::eq},  {"<", Condition::lt},  {">", Condition::gt},
};

Condition parse_condition(const Layout& lay, const std::string& given) {
    size_t at = std::string::npos, width = 0;
    Condition c;
    for (size_t i = 0; i < given.size() && at == std::string::npos; ++i)
        for (const auto& [text, op] : kOperators)
            if (given.compare(i, std::strlen(text), text) == 0) {
                at = i;
                width = std::strlen(text);
                c.op = op;
                break;
            }
    if (at == std::string::npos || at == 0)
        usage("--where " + given + ": expected FIELD=VALUE (or !=, <, <=, >, >=, ^= for a text's start)");
    const std::string name = given.substr(0, at), text = given.substr(at + width);
    c.field = lay.find(name);
    if (!c.field) usage("--where " + given + ": the data file has no field " + name);
    if (c.op == Condition::prefix) {
        if (c.field->typed() && c.field->type != 's' && c.field->type != 'c')
            usage("--where " + given + ": ^= is for text fields");
        c.value.kind = c.field->typed() ? Value::text : Value::hex;
        c.value.s = text;
        return c;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!parse_text(*c.field, text, &bytes, &error)) usage("--where " + given + ": " + error);
    Field at0 = *c.field;
    at0.offset = 0;
    c.value = decode(at0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return c;
}

// -1, 0 or 1; nullopt when the two do not compare (a NaN).
std::optional<int> compare_values(const Value& a, const Value& b) {
    if (a.kind == Value::text || a.kind == Value::hex) {
        const int r = a.s.compare(b.s);
        return r < 0 ? -1 : r > 0;
    }
    if (a.kind == Value::integer && b.kind == Value::integer) return a.i < b.i ? -1 : a.i > b.i;
    const double x = a.kind == Value::integer ? static_cast<double>(a.i) : a.d;
    const double y = b.kind == Value::integer ? static_cast<double>(b.i) : b.d;
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : x > y;
}

bool holds(const Condition& c, const uint8_t* rec, uint32_t len) {
    const Value v = decode(*c.field, rec, len);
    if (v.kind == Value::absent) return false; // the record ends before the field
    if (c.op == Condition::prefix) return v.s.compare(0, c.value.s.size(), c.value.s) == 0;
    const std::optional<int> r = compare_values(v, c.value);
    if (!r) return c.op == Condition::ne;
    switch (c.op) {
    case Condition::eq: return *r == 0;
    case Condition::ne: return *r != 0;
    case Condition::lt: return *r < 0;
    case Condition::le: return *r <= 0;
    case Condition::gt: return *r > 0;
    case Condition::ge: return *r >= 0;
    case Condition::prefix: break;
    }
    return false;
}

int run_dump(const DumpOptions& o) {
    if (o.index.empty() && o.nl_given) usage("--nl needs --index");
    if (o.index.empty() && (!o.from.empty() || !o.to.empty())) usage("--from and --to need --index");
    if (o.index.empty() && o.reverse) usage("--reverse needs --index: it walks the keys backwards");
    zr::Client c;
    c.float_precision(static_cast<int16_t>(o.precision));
    zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
    const Layout lay = read_layout(df);
    std::vector<Condition> conditions;
    for (const std::string& w : o.where) conditions.push_back(parse_condition(lay, w));
    auto wanted = [&](const uint8_t* rec, uint32_t len) {
        for (const Condition& c : conditions)
            if (!holds(c, rec, len)) return false;
        return true;
    };
    const zr::Counters st = df.counters();
    std::vector<uint8_t> buf(kRecordBuffer);
    int16_t del = 0;
    Writer w(lay, o.format, o.deleted);
    ProgressBar bar("dump", o.quiet);
    w.begin();
    const int16_t k = df.slot(), h = c.handle();
    // Open until the data file's close, which closes it and tells how that went.
    std::optional<zr::IndexFile> index_file;
    uint64_t done = 0;

    // The record's length: the file's record size, or what its prefix says.
    auto length = [&]() -> uint32_t {
        if (!lay.variable()) return static_cast<uint32_t>(st.record_size);
        int32_t rec;
        int16_t d;
        uint16_t len = 0;
        zr::check(ZRRECD(k, &rec, &d, &len, h), "ZRRECD", o.data);
        return len;
    };

    if (o.index.empty()) {
        int32_t rec = 1;
        int64_t written = 0;
        for (int16_t s = ZRGETFD(k, buf.data(), &del, h); s != ZR_EMPTY_FIRST; s = ZRGETND(k, buf.data(), &del, h)) {
            if (s == ZR_LAST_RECORD) break;
            if (s < 0) fail(o.data + ": record " + std::to_string(rec) + " cannot be read: " + status_text(s));
            if (o.limit >= 0 && written >= o.limit) break;
            if (!del || o.deleted) {
                const uint32_t len = length();
                if (wanted(buf.data(), len)) {
                    w.record(rec, del != 0, buf.data(), len);
                    ++written;
                }
            }
            bar.update(++done, static_cast<uint64_t>(st.records));
            ++rec;
        }
    } else {
        const zr::IndexFile& ixf = index_file.emplace(open_index(c, df, o.index, Sharing::with_programs));
        const int n = ixf.count();
        if (o.nl >= n)
            fail(o.index + " holds " + std::to_string(n) + (n == 1 ? " index" : " indexes") + ", numbered 0 to " +
                 std::to_string(n - 1));
        const int16_t l = ixf.slot(), nl = static_cast<int16_t>(o.nl);
        _zrkeys key{};
        uint16_t from_last = 0, to_last = 0;
        std::vector<uint8_t> from, to;
        if (!o.from.empty() || !o.to.empty()) {
            key = ixf.index(nl).segments();
            for (const auto* values : {&o.from, &o.to})
                if (values->size() > static_cast<size_t>(key.numkey))
                    usage("index " + std::to_string(nl) + " has " + std::to_string(key.numkey) +
                          " segments: --from and --to take a value for each of the first ones");
            if (!o.from.empty()) from = key_image(key, o.from, true, &from_last);
            if (!o.to.empty()) to = key_image(key, o.to, true, &to_last);
        }
        // A key's place against --from (below: < 0) and --to (after: > 0).
        auto against = [&](const std::vector<uint8_t>& image, const std::vector<std::string>& values,
                           uint16_t last) {
            int32_t rec = 0;
            zr::check(ZRSETD2I(k, l, nl, &rec, h), "ZRSETD2I", o.index);
            return compare_key(key, static_cast<int>(values.size()), last, buf.data(), length(), image);
        };
        int16_t s;
        if (!o.reverse) {
            if (from.empty()) {
                s = ZRGETFI(k, l, nl, buf.data(), &del, h);
            } else {
                // On the first key at or after --from: below it, the next one.
                s = ZRGETIPP(k, l, nl, from.data(), static_cast<int16_t>(o.from.size()), from_last, buf.data(),
                             &del, h);
                if (s == ZR_PARTIAL_BELOW) s = ZRGETNI(k, l, nl, buf.data(), &del, h);
                else if (s == ZR_PARTIAL_FIRST) s = 0;
            }
        } else if (to.empty()) {
            s = ZRGETLI(k, l, nl, buf.data(), &del, h);
        } else {
            // On the last key at or before --to: the first that begins with
            // it, then on past those that begin so and back by one.
            s = ZRGETIPP(k, l, nl, to.data(), static_cast<int16_t>(o.to.size()), to_last, buf.data(), &del, h);
            if (s == ZR_PARTIAL_BELOW) {
                s = 0;
            } else if (s == ZR_PARTIAL_FIRST) {
                s = ZR_END_OF_INDEX; // every key sorts after it
            } else if (s == 0) {
                while (s == 0 && against(to, o.to, to_last) <= 0) s = ZRGETNI(k, l, nl, buf.data(), &del, h);
                if (s == 0) s = ZRGETPI(k, l, nl, buf.data(), &del, h);
                else if (s == ZR_END_OF_INDEX) s = 0; // back on the last key, which is at or before it
                if (s == ZR_BEGIN_OF_INDEX) s = ZR_END_OF_INDEX;
            }
        }
        // The walk's end: the last key (or the first, backwards) once more.
        const int16_t end = o.reverse ? ZR_BEGIN_OF_INDEX : ZR_END_OF_INDEX;
        auto step = [&] {
            return o.reverse ? ZRGETPI(k, l, nl, buf.data(), &del, h) : ZRGETNI(k, l, nl, buf.data(), &del, h);
        };
        if (s == ZR_NO_RECORDS || s == ZR_NO_CURRENT_KEY || s == ZR_END_OF_INDEX) s = end; // nothing to walk
        int64_t written = 0;
        for (; s != end; s = step()) {
            if (s == ZR_NULL_CHILD || s == ZR_READ_NODE || s == ZR_SEEK_NODE_READ || s == ZR_INDEX_INCOMPLETE)
                fail(o.index + ": the walk of index " + std::to_string(nl) + " met a node it cannot follow (" +
                     status_text(s) + "); the index is damaged: run zrtool check on it");
            if (s < 0) fail(o.index + ": the walk of index " + std::to_string(nl) + " stopped: " + status_text(s));
            if (o.limit >= 0 && written >= o.limit) break;
            // The data cursor follows the index so that the record's number
            // and length can be told.
            int32_t rec = 0;
            zr::check(ZRSETD2I(k, l, nl, &rec, h), "ZRSETD2I", o.index);
            const uint32_t len = length();
            if (!o.reverse && !to.empty() &&
                compare_key(key, static_cast<int>(o.to.size()), to_last, buf.data(), len, to) > 0)
                break;
            if (o.reverse && !from.empty() &&
                compare_key(key, static_cast<int>(o.from.size()), from_last, buf.data(), len, from) < 0)
                break;
            if ((!del || o.deleted) && wanted(buf.data(), len)) {
                w.record(rec, del != 0, buf.data(), len);
                ++written;
            }
            bar.update(++done, static_cast<uint64_t>(st.records));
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
    sub->add_option("--nl", o->nl, "The number of the index in that file, from 0 (the default)")
        ->check(CLI::Range(0, 7))
        ->each([o](const std::string&) { o->nl_given = true; });
    sub->add_option("--from", o->from,
                    "In key order, start at this key: a value for each of the first segments (give --from again "
                    "for each), the last a string's start");
    sub->add_option("--to", o->to, "In key order, stop after the keys that sort at or before this one");
    sub->add_flag("--reverse", o->reverse,
                  "In key order, walk the keys backwards, greatest first; --from and --to still name the "
                  "lowest and the highest key written");
    sub->add_option("--where", o->where,
                    "Only the records whose field compares so: FIELD=VALUE, or with !=, <, <=, >, >=, or ^= for "
                    "text that begins with VALUE (give --where again for each; all must hold). Text compares "
                    "byte by byte as stored, numbers by value; no index is needed, in either order");
    sub->add_option("--limit", o->limit, "At most this many records")->check(CLI::NonNegativeNumber);
    sub->add_flag("--deleted", o->deleted, "Write deleted records too, marked as such");
    sub->add_option("--format", o->format, "text (the default), csv, or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    sub->add_option("--precision", o->precision, "Float precision of the key comparisons of the walk (default 3)")
        ->check(CLI::Range(0, 32767));
    sub->add_flag("-q,--quiet", o->quiet, "No progress bar");
    return {sub, [o] { return run_dump(*o); }};
}

} // namespace zrtool
