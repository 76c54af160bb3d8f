// zrtool purge, compact, export and import: deleted records removed with the
// index files rebuilt, in place or into new files put in place together, and a
// data file written to or read from a dBase III file.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "commands.h"
#include "common.h"
#include "dbase.h"
#include "inspect/inspect.h"
#include "field_codec.h"
#include "records.h"

namespace zrtool {

namespace {

struct PurgeOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool quiet = false;
};

int run_purge(const PurgeOptions& o) {
    zr::Client c;
    zr::DataFile df = open_data(c, o.data);
    // Open until the data file's close, which closes them and tells how that went.
    std::vector<zr::IndexFile> indexes;
    for (const std::string& x : o.indexes) indexes.push_back(open_index(c, df, x));
    // By the call itself: the wrapper's purge() answers 0 for "nothing to
    // purge" and for a purge that found none of the deleted records counted.
    std::vector<uint8_t> buf(kRecordBuffer);
    int32_t removed = 0;
    const int16_t s = ZRPURGE(df.slot(), buf.data(), &removed, c.handle());
    if (s == ZR_NOTHING_TO_PURGE) {
        df.close();
        if (!o.quiet) note(o.data + ": no deleted records, nothing to purge");
        return kExitOk;
    }
    zr::check(s, "ZRPURGE", o.data);
    df.close();
    // An index file is kept in step only while open.
    if (!o.quiet && o.indexes.empty())
        note(o.data + ": no index file was named, so any index file over it still points at the records' old "
                      "places (zrtool repair, or index create, builds one again)");
    if (!o.quiet)
        note(o.data + ": " + std::to_string(removed) + (removed == 1 ? " deleted record" : " deleted records") +
             " removed" + (o.indexes.empty() ? std::string() : ", index files rebuilt"));
    return kExitOk;
}

struct CompactOptions {
    std::string data;
    std::vector<std::string> indexes;
    bool quiet = false;
};

// Used for the sizes before and after a compact: 1 gives "1 byte", while 0 and 2 give "0 bytes"
// and "2 bytes".
std::string bytes_text(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int run_compact(const CompactOptions& o) {
    if (!zr::inspect::compact_unfinished(o.data)) need_files(o.data, o.indexes);
    // Never beside a program that has the files open: it would go on with the
    // old ones. The compact holds them against every open until it is done.
    refuse_if_locked(o.data, o.indexes, "compact");
    ProgressBar bar("compact", o.quiet);
    zr::inspect::CompactReport report;
    std::string error;
    const bool ok = zr::inspect::compact_files(o.data, o.indexes, &error, bar.callback(), &report);
    bar.finish();
    if (report.finished_earlier) {
        std::string named;
        for (const auto& f : report.sizes) named += (named.empty() ? "" : ", ") + f.path;
        // Said even when quiet: these files changed, not the ones named.
        note(o.data + ": a compact of it had stopped while it put its new files in place; this one " +
             (ok ? "finished that" : "could not finish that") + " (" + named + ") and did nothing else");
    }
    if (!ok) fail(with_status_names(error));
    if (o.quiet || report.finished_earlier) return kExitOk;
    if (o.indexes.empty() && report.removed > 0)
        note(o.data + ": no index file was named, so any index file over it still points at the records' old "
                      "places (zrtool repair, or index create, builds one again)");
    note(o.data + ": " + std::to_string(report.removed) +
         (report.removed == 1 ? " deleted record" : " deleted records") + " removed");
    // The sizes come in the order of the files: the data file, then each index file.
    for (size_t i = 0; i < report.sizes.size(); ++i)
        note((i == 0 ? o.data : o.indexes[i - 1]) + ": " + bytes_text(report.sizes[i].before) + ", now " +
             bytes_text(report.sizes[i].after));
    return kExitOk;
}

struct ExportOptions {
    std::string data;
    std::string out;
    int codepage = -1; // the language-driver mark to give the file; -1: none (0)
    std::vector<std::string> columns; // FIELD=NAME:TYPE:WIDTH[:DECIMALS]
    std::string mapping;              // a JSON file of the same
    bool utf8 = false;                // a .cpg of UTF-8 beside the file
    bool quiet = false;
};

// One column the caller chose: the field its value comes from and how it is written.
struct ChosenColumn {
    // `field` must match a field name of the data file exactly, case included; `name` is what the
    // dBase column will be called, in the case given.
    std::string field, name;
    char type = 0;
    // The width counts only for C and N columns, since chosen_mapping fixes it at 1 for L and 8
    // for D.
    int width = 0, decimals = 0;
};

// Splits at the first '=' and then at each colon. For example, "PRICE=Cost:N:12:2" gives field
// PRICE, name Cost, type N, width 12 and decimals 2. Only the shape is checked here; the field,
// the name, the type letter and the ranges are left to chosen_mapping, which sees the columns of a
// mapping file as well.
ChosenColumn parse_column(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) usage("--column " + text + ": FIELD=NAME:TYPE:WIDTH[:DECIMALS]");
    ChosenColumn c;
    c.field = text.substr(0, eq);
    std::vector<std::string> pieces;
    std::string rest = text.substr(eq + 1);
    // The last piece is pushed before the loop ends, so a trailing colon yields an empty piece:
    // "Cost:N:12:" has four pieces, and the empty fourth is refused below as not a number.
    for (size_t at = 0;;) {
        const size_t colon = rest.find(':', at);
        pieces.push_back(rest.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (pieces.size() < 3 || pieces.size() > 4 || pieces[1].size() != 1)
        usage("--column " + text + ": FIELD=NAME:TYPE:WIDTH[:DECIMALS]");
    c.name = pieces[0];
    c.type = pieces[1][0];
    // std::stoi stops at the first character that is no digit, so "12x" would pass as 12;
    // comparing `used` with the length of the piece refuses it. An empty piece or a number too
    // large for int makes stoi throw, and the same handler reports it.
    try {
        size_t used = 0;
        c.width = std::stoi(pieces[2], &used);
        if (used != pieces[2].size()) throw std::invalid_argument("width");
        if (pieces.size() == 4) {
            c.decimals = std::stoi(pieces[3], &used);
            if (used != pieces[3].size()) throw std::invalid_argument("decimals");
        }
    } catch (const std::exception&) {
        usage("--column " + text + ": the width and decimals are numbers");
    }
    return c;
}

std::vector<ChosenColumn> read_mapping(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path + ": no such file, or it cannot be read");
    // With exceptions turned off by the last argument, malformed JSON comes back as a discarded
    // value, so bad syntax and a document that is no array share one message.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        fail(path + ": not a JSON array of columns ({\"field\", \"name\", \"type\", \"width\", \"decimals\"})");
    std::vector<ChosenColumn> out;
    for (const nlohmann::json& e : j) {
        ChosenColumn c;
        if (!e.is_object() || !e.contains("field") || !e["field"].is_string() || !e.contains("type") ||
            !e["type"].is_string() || e["type"].get<std::string>().size() != 1)
            fail(path + ": each column needs \"field\" and a one-letter \"type\"");
        c.field = e["field"].get<std::string>();
        // Without a "name" the column takes the field's own name, which must then pass the dBase
        // name rules in chosen_mapping.
        c.name = e.value("name", c.field);
        c.type = e["type"].get<std::string>()[0];
        // A missing width becomes 0. That does no harm for L and D, whose width is fixed later,
        // but a C or N column is refused for it in chosen_mapping.
        c.width = e.value("width", 0);
        c.decimals = e.value("decimals", 0);
        out.push_back(c);
    }
    return out;
}

// The columns the caller chose, each checked against the field it names.
std::vector<_zrdb3fd> chosen_mapping(const Layout& lay, const std::vector<ChosenColumn>& chosen,
                                     std::vector<std::string>* names) {
    std::vector<_zrdb3fd> map;
    // Holds the names in capitals, because the exported file is first written with capital names
    // and two columns differing only in case would clash there.
    std::set<std::string> taken;
    for (const ChosenColumn& c : chosen) {
        const auto f = std::find_if(lay.fields.begin(), lay.fields.end(),
                                    [&](const Field& x) { return x.name == c.field; });
        if (f == lay.fields.end()) fail("column " + c.name + ": the data file has no field " + c.field);
        if (!f->typed()) fail("column " + c.name + ": field " + c.field + " is of no type a column can show");
        // The type letter may come in either case; from here on the capital form is used, while
        // the error message shows the letter as typed.
        const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(c.type)));
        if (type != 'C' && type != 'N' && type != 'L' && type != 'D')
            fail("column " + c.name + ": type " + std::string(1, c.type) + "; dBase III columns are C, N, L or D");
        // A logical column is one character and a date eight (YYYYMMDD), so whatever width the
        // caller gave for these is ignored.
        const int width = type == 'L' ? 1 : type == 'D' ? 8 : c.width;
        if (width < 1 || width > 255) fail("column " + c.name + ": a width of 1 to 255");
        // Decimals need two further places in the width, one for the point and one for a digit
        // before it. A width of 5 takes up to 3 decimals, as in 9.999, and 4 are refused. A column
        // without decimals skips this part of the test, so a width of 1 is still allowed.
        if (c.decimals < 0 || c.decimals > 15 || (c.decimals > 0 && c.decimals > width - 2))
            fail("column " + c.name + ": " + std::to_string(c.decimals) + " decimals in a width of " +
                 std::to_string(width));
        if (c.name.empty() || c.name.size() > 10) fail("column " + c.name + ": a name of 1 to 10 characters");
        for (char ch : c.name)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
                fail("column " + c.name + ": names hold letters, digits and _");
        std::string upper;
        for (char ch : c.name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // insert reports whether the name was new, so "Cost" followed by "COST" fails here.
        if (!taken.insert(upper).second) fail("column " + c.name + ": a second column of that name");
        // The zeroed struct supplies the bytes after the name, as the memcpy below copies no
        // terminator. The limit of 10 characters checked above also bounds that copy.
        _zrdb3fd m{};
        std::memcpy(m.db3name, c.name.data(), c.name.size());
        m.db3type = type;
        // This narrowing loses nothing, because the width was held to 1 to 255 above, and the
        // decimals to 0 to 15.
        m.db3len = static_cast<uint8_t>(width);
        m.db3dec = static_cast<uint8_t>(c.decimals);
        // The offset and type of the source field tell the export where in the record the value
        // lies and how to read it; the db3 members describe only the column written.
        m.zroffset = static_cast<int32_t>(f->offset);
        m.zrtype = f->type;
        map.push_back(m);
        // `names` grows in step with `map`: write_names uses a name's position here as its column
        // number in the file.
        names->push_back(c.name);
    }
    return map;
}

// The export writes names in capitals; the caller's own case goes back in.
void write_names(const std::string& dbf, const std::vector<std::string>& names) {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file just exported.
    std::fstream f(dbf, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t i = 0; f && i < names.size(); ++i) {
        // A dBase III header has 32 bytes of its own followed by 32 for each column, each starting
        // with the column's name. The third column (i = 2) thus has its name at byte 96.
        f.seekp(static_cast<std::streamoff>(32 + 32 * i));
        // Only the letters are overwritten, without a terminator. That is enough because the name
        // already there has the same length and differs at most in case.
        f.write(names[i].data(), static_cast<std::streamsize>(names[i].size()));
    }
    // A failed open, seek or write leaves the stream in a failed state that ends the loop and is
    // caught here. The flush brings out errors that would otherwise show only when the destructor
    // closes the file, where they would go unnoticed.
    if (!f || !f.flush()) fail(dbf + ": the column names cannot be written");
}

// dBase III columns from the field table: strings and characters as C, the
// integers and floats as N of the widths that hold every value of their type.
// `names_written` takes each column's name in the case it is to have: an imported
// column's as it came, so that export writes it again as it was.
std::vector<_zrdb3fd> mapping_of(const Layout& lay, bool quiet, std::vector<std::string>* names_written) {
    std::vector<_zrdb3fd> map;
    std::set<std::string> names;
    for (size_t i = 0; i < lay.fields.size(); ++i) {
        const Field& f = lay.fields[i];
        _zrdb3fd m{};
        m.zroffset = static_cast<int32_t>(f.offset);
        m.zrtype = f.type;
        // A number or binary column read into a typed field is written by
        // its type like any other; an imported column of bytes as its text.
        const bool dbase_column = f.dbase_type && (!f.typed() || f.type == 's' ||
                                                   (f.type == 'c' && f.dbase_type == 'L') ||
                                                   (std::strchr("NF", f.dbase_type) && f.type != 'c'));
        if (!f.typed()) m.zrtype = 's';
        if (dbase_column) {
            // A column zrtool import made a field of: the same column again,
            // its text as it came. The export writes C, N, L and D columns;
            // an F column comes back as N, any other as C of its width.
            const std::string name = f.name.substr(0, 10);
            switch (f.dbase_type) {
            case 'C': case 'N': case 'L': case 'D': m.db3type = f.dbase_type; break;
            case 'F': m.db3type = 'N'; break;
            default:
                m.db3type = 'C';
                if (!quiet) note(f.name + ": a dBase " + std::string(1, f.dbase_type) + " column, written as C");
            }
            if (f.dbase_type == 'F' && !quiet) note(f.name + ": a dBase F column, written as N");
            m.db3len = f.dbase_width;
            m.db3dec = f.dbase_decimals;
            if (!names.count(name)) {
                names.insert(name);
                std::memcpy(m.db3name, name.data(), name.size());
                map.push_back(m);
                names_written->push_back(name);
                continue;
            }
        }
        if (!f.typed() || (f.type == 's' && f.length == 0)) {
            if (!quiet)
                note(f.name + ": a field of type " + std::string(1, f.type ? f.type : '?') +
                     " has no dBase column; left out");
            continue;
        }
        switch (f.type) {
        case 's':
            m.db3type = 'C';
            if (f.length > 254) {
                if (!quiet) note(f.name + ": " + std::to_string(f.length) + " bytes, cut to the 254 a column holds");
                m.db3len = 254;
            } else {
                m.db3len = static_cast<uint8_t>(f.length);
            }
            break;
        case 'c':
            m.db3type = 'C';
            m.db3len = 1;
            break;
        case 'i':
        case 'h':
        case 'U':
        case 'H':
            m.db3type = 'N';
            m.db3len = 6;
            break;
        case 'l':
        case 'L':
            m.db3type = 'N';
            m.db3len = 11;
            break;
        default:
            m.db3type = 'N';
            m.db3len = 16;
            m.db3dec = 5;
            break; // f and d
        }
        // Column names: ten letters, digits or underscores, unique once in capitals.
        std::string name;
        for (char ch : f.name) {
            if (name.size() == 10) break;
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) || names.count(name))
            name = "F" + std::to_string(i + 1);
        names.insert(name);
        std::memcpy(m.db3name, name.data(), name.size());
        map.push_back(m);
        names_written->push_back(name);
    }
    return map;
}

// What the text columns of an export hold: any byte past ASCII, any value
// that is not UTF-8, and where the first of each is ("field name of record 3").
struct TextSeen {
    bool non_ascii = false, not_utf8 = false;
    std::string non_ascii_where, not_utf8_where;
};

TextSeen text_of(const zr::DataFile& df, const Layout& lay, const std::vector<_zrdb3fd>& map) {
    TextSeen seen;
    std::vector<std::pair<const Field*, uint32_t>> texts; // the field and the bytes its column takes
    for (const _zrdb3fd& m : map) {
        if ((m.zrtype != 's' && m.zrtype != 'c') || m.db3type == 'N') continue;
        for (const Field& f : lay.fields)
            if (f.offset == static_cast<uint32_t>(m.zroffset)) {
                if (f.typed()) // a raw field's bytes are no text
                    texts.emplace_back(&f, m.zrtype == 'c' ? 1u : std::min<uint32_t>(f.length, m.db3len));
                break;
            }
    }
    if (texts.empty()) return seen;
    std::vector<uint8_t> buf(kRecordBuffer);
    int16_t del = 0;
    const uint32_t size = static_cast<uint32_t>(lay.size);
    int32_t rec = 1;
    for (int16_t s = ZRGETFD(df.slot(), buf.data(), &del, df.handle()); s == 0;
         s = ZRGETND(df.slot(), buf.data(), &del, df.handle()), ++rec) {
        if (del) continue;
        for (const auto& [f, n] : texts) {
            if (uint64_t{f->offset} + n > size) continue;
            const char* p = reinterpret_cast<const char*>(buf.data() + f->offset);
            const std::string t(p, strnlen(p, n));
            const std::string where = "field " + f->name + " of record " + std::to_string(rec);
            const bool ascii = std::all_of(t.begin(), t.end(), [](char ch) { return (ch & 0x80) == 0; });
            if (!ascii && !seen.non_ascii) {
                seen.non_ascii = true;
                seen.non_ascii_where = where;
            }
            if (!ascii && !seen.not_utf8 && !valid_utf8(t)) {
                seen.not_utf8 = true;
                seen.not_utf8_where = where;
            }
        }
    }
    return seen;
}

int run_export(const ExportOptions& o) {
    if (o.utf8 && o.codepage >= 0) usage("--utf8 and --codepage exclude each other: a file names one code page");
    zr::Client c;
    zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
    const Layout lay = read_layout(df);
    if (lay.variable()) fail(o.data + ": a file of variable-length records cannot be written as dBase III");
    if (lay.raw()) fail(o.data + ": no field table, so nothing tells the columns");
    std::vector<ChosenColumn> chosen;
    if (!o.mapping.empty()) chosen = read_mapping(o.mapping);
    for (const std::string& column : o.columns) chosen.push_back(parse_column(column));
    std::vector<std::string> names;
    std::vector<_zrdb3fd> map = chosen.empty() ? mapping_of(lay, o.quiet, &names) : chosen_mapping(lay, chosen, &names);
    if (map.empty()) fail(o.data + ": no field has a dBase column");
    if (map.size() > 128) fail(o.data + ": " + std::to_string(map.size()) + " columns, dBase III takes 128");
    const TextSeen seen = text_of(df, lay, map);
    const std::string mark_name = o.codepage >= 0 ? codepage_name(static_cast<uint8_t>(o.codepage)) : "";
    if (o.utf8 && seen.not_utf8)
        fail(o.data + ": " + seen.not_utf8_where +
             " holds text that is not UTF-8, so a .cpg of UTF-8 would misname it; give its code page with --codepage");
    if (!mark_name.empty() && seen.non_ascii && !seen.not_utf8)
        fail(o.data + ": the text is UTF-8 (" + seen.non_ascii_where + ", for one), and mark " +
             std::to_string(o.codepage) + " names code page " + mark_name +
             ": readers would show other letters; give --utf8 for a .cpg of UTF-8, or convert the text first");
    // The count of numbers too wide for their columns.
    int s = 0;
    try {
        s = df.export_dbase(o.out, map);
    } catch (const zr::error& e) {
        if (e.status() == ZR_DB3_EXISTS) fail(o.out + " exists already");
        throw;
    }
    const zr::Counters st = df.counters();
    df.close();
    if (!names.empty()) write_names(o.out, names);
    if (o.codepage >= 0) {
        const uint8_t mark = static_cast<uint8_t>(o.codepage);
        set_codepage(o.out, mark);
        const std::string name = codepage_name(mark);
        if (!o.quiet && name.empty())
            note(o.out + ": code page mark " + std::to_string(o.codepage) +
                 " written; it names no code page known here, so no .cpg file was written");
    }
    if (o.utf8) write_cpg(o.out, "UTF-8");
    if (!o.quiet && seen.non_ascii && o.codepage < 0 && !o.utf8)
        note(o.out + ": the text is not all ASCII (" + seen.non_ascii_where + ", for one)" +
             (seen.not_utf8 ? "" : ", and it is UTF-8") +
             "; the file names no code page, so readers may show other letters: export again with " +
             (seen.not_utf8 ? "--codepage MARK, the mark of its code page"
                            : "--utf8 to write a .cpg of UTF-8 beside it"));
    if (!o.quiet)
        note(o.out + ": " + std::to_string(st.records - st.deleted) + " records in " + std::to_string(map.size()) +
             " columns");
    // Said even when quiet: those values are not in the file.
    if (s > 0)
        note(o.out + ": " + std::to_string(s) + (s == 1 ? " number was" : " numbers were") +
             " too wide for " + (s == 1 ? "its column" : "their columns") + " and written as '*' (no value)" +
             (s == 32767 ? ", or more" : ""));
    return kExitOk;
}

struct ImportOptions {
    std::string in;
    std::string data;
    bool typed = false;
    bool trim = false;
    bool quiet = false;
};

// The columns whose bytes are no text: FoxPro's integers, currency, date-times
// and doubles, and Visual FoxPro's null flags and binary text.
bool binary_column(char type) { return type && std::strchr("IYTB0Q", type); }

// How a column's bytes become its field's.
struct ColumnField {
    enum How { copy, text, number } how = copy;
    char type = 's';
    uint16_t length = 0;
};

ColumnField column_field(const DbaseColumn& col, const ImportOptions& o) {
    const uint16_t w = col.width;
    if (o.typed) {
        switch (col.type) {
        case 'N': case 'F':
            // Nine digits always fit a 32-bit integer.
            if (col.decimals == 0 && w <= 9) return {ColumnField::number, 'l', 4};
            return {ColumnField::number, 'd', 8};
        case 'L':
            if (w == 1) return {ColumnField::copy, 'c', 1};
            break;
        case 'I':
            if (w == 4) return {ColumnField::copy, 'l', 4};
            break;
        case 'B':
            if (w == 8) return {ColumnField::copy, 'd', 8};
            break;
        default: break;
        }
    }
    // A raw type: dump writes the bytes in hex and load takes them so.
    if (binary_column(col.type)) return {ColumnField::copy, 'x', w};
    if (col.type == 'C' && o.trim) return {ColumnField::text, 's', w};
    return {ColumnField::copy, 's', w};
}
// Says what the library's import carries over from a file that is not plain
// dBase III text: the variant, columns whose bytes are no text, the code page.
void describe_import(const std::string& in, const DbaseHeader& h) {
    if (h.version != 0x03) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", h.version);
        note(in + ": " + dbase_variant(h.version) + " (version byte " + hex +
             "); each record comes in as its bytes, column by column");
    }
    std::string memo, binary;
    for (const DbaseColumn& col : h.columns) {
        switch (col.type) {
        case 'C': case 'N': case 'F': case 'L': case 'D': break;
        case 'M': memo += (memo.empty() ? "" : ", ") + col.name; break;
        default: binary += (binary.empty() ? "" : ", ") + col.name + " (" + std::string(1, col.type) + ")"; break;
        }
    }
    if (!memo.empty())
        note(in + ": memo columns " + memo +
             ": their block numbers come in, the memo text stays in the .dbt or .fpt file beside it");
    if (!binary.empty()) note(in + ": columns " + binary + " are not text: they come in as raw bytes");
    // Readers that find a .cpg beside a dBase file take the code page from it.
    std::ifstream cpg(cpg_path(in));
    std::string named;
    if (cpg && std::getline(cpg, named) && !named.empty())
        note(cpg_path(in) + ": names the code page " + named +
             "; export writes a .cpg only for a --codepage mark, so copy this one beside the file export writes");
    if (h.codepage != 0) {
        const std::string name = codepage_name(h.codepage);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", h.codepage);
        note(in + ": code page mark " + hex + (name.empty() ? "" : " (code page " + name + ")") +
             "; export with --codepage " + hex + " to give it to the dBase file written");
    }
}

// The field table of an imported file: a field per dBase column, of the
// column's width (or a typed field for it), named after it and marked with its
// type, so that dump, load and export read the records by their columns. None
// when the columns do not tell the record's bytes exactly.
std::vector<_zr_field> fields_of(const DbaseHeader& h, int32_t size, const ImportOptions& o) {
    std::vector<_zr_field> table;
    int32_t total = 0;
    for (const DbaseColumn& col : h.columns) {
        const ColumnField cf = column_field(col, o);
        _zr_field f{};
        f.f_type = cf.type;
        f.f_length = cf.length;
        const std::string desc = dbase_field_desc(col);
        std::memcpy(f.f_desc, desc.data(), std::min(desc.size(), sizeof f.f_desc - 1));
        table.push_back(f);
        total += col.width;
    }
    if (total != size) table.clear();
    return table;
}

// A record of the dBase columns as the fields of `table` take it: text trimmed
// of its trailing blanks, numbers read from their text (a blank one is 0).
// False with a message for a number that does not read.
bool convert_record(const DbaseHeader& h, const ImportOptions& o, const uint8_t* in, std::vector<uint8_t>* out,
                    std::string* error) {
    out->clear();
    size_t at = 0;
    for (const DbaseColumn& col : h.columns) {
        const ColumnField cf = column_field(col, o);
        const uint8_t* p = in + at;
        at += col.width;
        const size_t start = out->size();
        out->resize(start + cf.length, 0);
        uint8_t* dst = out->data() + start;
        switch (cf.how) {
        case ColumnField::copy: std::memcpy(dst, p, std::min<size_t>(cf.length, col.width)); break;
        case ColumnField::text: {
            size_t n = col.width;
            while (n > 0 && p[n - 1] == ' ') --n;
            std::memcpy(dst, p, n);
            break;
        }
        case ColumnField::number: {
            const std::string text = trim(std::string(reinterpret_cast<const char*>(p), col.width));
            if (text.empty()) break;
            Field f;
            f.type = cf.type;
            f.length = cf.length;
            std::vector<uint8_t> bytes;
            if (!parse_text(f, text, &bytes, error)) {
                *error = "column " + col.name + ": " + *error;
                return false;
            }
            std::memcpy(dst, bytes.data(), cf.length);
            break;
        }
        }
    }
    return true;
}

int run_import(const ImportOptions& o) {
    const DbaseHeader head = read_dbase_header(o.in);
    if (access(o.data.c_str(), F_OK) == 0) fail(o.data + " exists already");
    // The library's import makes a file of the records without a field table;
    // its records are then added, byte for byte, to a file that has one.
    const std::string staging = o.data + ".importing";
    std::remove(staging.c_str());
    zr::Client c;
    zr::DataFile from = [&] {
        try {
            return c.import_dbase(staging, o.in);
        } catch (const zr::error& e) {
            if (e.status() == ZR_DB3_OPEN) fail(o.in + ": cannot be opened");
            throw;
        }
    }();
    const int32_t numrec = from.counters().records, size = from.record_size();
    std::vector<_zr_field> table = fields_of(head, size, o);
    const bool convert = (o.typed || o.trim) && !table.empty();
    struct Cleanup {
        std::string staging, data;
        bool keep = false;
        ~Cleanup() {
            std::remove(staging.c_str());
            if (!keep) std::remove(data.c_str());
        }
    } cleanup{staging, o.data};
    if ((o.typed || o.trim) && table.empty())
        fail(o.in + ": the columns' widths do not add up to the record, so no field can be told apart; "
                    "import it without --typed and --trim");
    int32_t new_size = 0;
    for (const _zr_field& f : table) new_size += f.f_length;
    if (!convert) new_size = size;
    zr::DataFile to = [&] {
        try {
            return c.create(o.data, new_size, table);
        } catch (const zr::error& e) {
            if (e.status() == ZR_FILE_EXISTS) fail(o.data + " exists already");
            throw;
        }
    }();
    std::vector<uint8_t> buf(kRecordBuffer);
    int16_t del = 0;
    const int16_t h = c.handle();
    int16_t s = ZRGETFD(from.slot(), buf.data(), &del, h);
    std::vector<uint8_t> converted;
    int32_t rec = 0;
    for (; s == 0; s = ZRGETND(from.slot(), buf.data(), &del, h)) {
        ++rec;
        if (!convert) {
            zr::check(ZRADD(to.slot(), buf.data(), size, 'y', h), "ZRADD", o.data);
            continue;
        }
        std::string error;
        if (!convert_record(head, o, buf.data(), &converted, &error))
            fail(o.in + ": live record " + std::to_string(rec) + ", " + error +
                 "; nothing was imported (without --typed the columns come in as their text)");
        zr::check(ZRADD(to.slot(), converted.data(), new_size, 'y', h), "ZRADD", o.data);
    }
    if (s != ZR_LAST_RECORD && s != ZR_EMPTY_FIRST) zr::check(s, "ZRGETND", staging);
    from.close();
    to.close();
    cleanup.keep = true;
    describe_import(o.in, head);
    if (!o.quiet) {
        std::string what = table.empty() ? "each the text of the dBase columns (their widths do not add up to the "
                                           "record, so the file has no field table)"
                           : o.typed       ? "a typed field per dBase column"
                                           : "a text field per dBase column";
        note(o.data + ": " + std::to_string(numrec) + " records of " + std::to_string(new_size) + " bytes, " +
             what);
    }
    return kExitOk;
}

} // namespace

Subcommand add_purge(CLI::App& root) {
    // The options live in a shared pointer because CLI11 writes the parsed values into them after
    // this function has returned; the lambda's copy keeps them alive until the command runs. The
    // other subcommands here are built the same way.
    auto o = std::make_shared<PurgeOptions>();
    CLI::App* sub = root.add_subcommand("purge", "Remove the deleted records and rebuild the named index files");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes,
                    "Every index file over it: one left out still points at the old places of the records");
    sub->add_flag("-q,--quiet", o->quiet, "No summary");
    return {sub, [o] { return run_purge(*o); }};
}

Subcommand add_compact(CLI::App& root) {
    auto o = std::make_shared<CompactOptions>();
    CLI::App* sub = root.add_subcommand(
        "compact", "Remove the deleted records into a new data file and build each index file anew beside it; "
                   "all are put in place together");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes,
                    "Every index file over it: one left out still points at the old places of the records");
    sub->add_flag("-q,--quiet", o->quiet, "No progress bar and no summary");
    return {sub, [o] { return run_compact(*o); }};
}

Subcommand add_export(CLI::App& root) {
    auto o = std::make_shared<ExportOptions>();
    CLI::App* sub =
        root.add_subcommand("export", "Write the live records to a new dBase III file, one column per field");
    sub->add_option("DATA", o->data, "The data file (fixed-length records with a field table)")->required();
    sub->add_option("OUT", o->out, "The dBase III file to create; it must not exist")->required();
    sub->add_option("--column", o->columns,
                    "A column of your own, FIELD=NAME:TYPE:WIDTH[:DECIMALS] (type C, N, L or D; the name in "
                    "its case); given, only the columns given are written, in their order");
    sub->add_option("--mapping", o->mapping,
                    "A JSON file of such columns: [{\"field\": ..., \"name\": ..., \"type\": \"N\", "
                    "\"width\": 12, \"decimals\": 2}, ...], before any --column");
    sub->add_option("--codepage", o->codepage,
                    "The code page mark (language-driver byte, 0 to 255, as import reports it) to give the file; "
                    "a .cpg file beside it names the code page for readers that look for one. Text that is "
                    "UTF-8 is refused with a mark of another code page. The marks known here: " +
                        known_codepages())
        ->check(CLI::Range(0, 255));
    sub->add_flag("--utf8", o->utf8,
                  "The text is UTF-8: write a .cpg file of UTF-8 beside the file (refused for text that is not "
                  "UTF-8)");
    sub->add_flag("-q,--quiet", o->quiet, "No summary and no notes on fields left out");
    return {sub, [o] { return run_export(*o); }};
}

Subcommand add_import(CLI::App& root) {
    auto o = std::make_shared<ImportOptions>();
    CLI::App* sub = root.add_subcommand("import", "Create a data file from the live records of a dBase III file");
    sub->add_option("IN", o->in, "The dBase III file")->required();
    sub->add_option("DATA", o->data, "The data file to create; it must not exist")->required();
    sub->add_flag("--typed", o->typed,
                  "Typed fields in place of the columns' text: N and F as l (no decimals, width up to 9) or d, "
                  "a blank number as 0; L as c; D as an 8-byte s; FoxPro's I as l and B as d; C as s");
    sub->add_flag("--trim", o->trim, "C columns lose their trailing blanks (the field is zero-filled instead)");
    sub->add_flag("-q,--quiet", o->quiet, "No summary");
    return {sub, [o] { return run_import(*o); }};
}

} // namespace zrtool
