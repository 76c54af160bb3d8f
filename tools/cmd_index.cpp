// zrtool index create, get, delete and undelete: a new index file over the
// records a data file holds, records looked up through an index by a whole key
// or its start, and records marked deleted or live again by number or by key.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "commands.h"
#include "common.h"
#include "field_codec.h"
#include "records.h"
#include "writer.h"

namespace zrtool {

namespace {

// Builds index files over a data file and finds, marks or changes records through them. The
// command functions copy parsed options into a shared struct, and the run functions then open a
// client, the data file and its index files in that order, as each needs the one before. Key
// values go through key_image to become the bytes the library searches for, while key_of cuts the
// same kind of bytes out of a record so that two keys can be compared here. Walks in key order
// pair each library read with at_cursor, which moves the data file to the record just read.
// Refusals the user can cause get their own message; other statuses go to check_status.
struct IndexCreateOptions {
    std::string data;
    std::string index;
    std::vector<std::string> keys; // one index each: SEGMENT[+SEGMENT...]
    int order = 0;
    bool duplicates = false;
    bool quiet = false;
};

// One key segment: a field of the table by name, or TYPE:OFFSET[:LENGTH].
void add_segment(const Layout& lay, const std::string& text, _zrkeys* key) {
    // Checked before j is used, so j stays within 0 to 19 as the position in the three parallel
    // segment arrays.
    if (key->numkey >= 20) fail("--key: more than 20 segments in one index");
    const int j = key->numkey;
    // A colon anywhere selects the TYPE:OFFSET form, so a field whose own name holds a colon can
    // be keyed only by its type and offset.
    if (text.find(':') == std::string::npos) {
        const Field* f = lay.find(text);
        if (!f) fail("--key: the data file has no field " + text + " (or give TYPE:OFFSET[:LENGTH])");
        if (!f->typed()) fail("--key: field " + text + " is of no type a key can have");
        key->keytype[j] = f->type;
        key->keysize[j] = f->length;
        key->offset[j] = static_cast<uint16_t>(f->offset);
    } else {
        char type = 0;
        unsigned offset = 0, length = 0;
        char extra = 0;
        // The last %c catches text left after the length: "s:10:8" gives n = 3 and passes,
        // "s:10:8x" gives n = 4 and is refused. With n = 2 the length keeps its starting 0.
        const int n = std::sscanf(text.c_str(), "%c:%u:%u%c", &type, &offset, &length, &extra);
        if ((n != 2 && n != 3) || offset > 65500 || length > 250)
            usage("--key " + text + ": a segment is a field's name or TYPE:OFFSET[:LENGTH]");
        // For other types a missing length goes on as 0 in keysize; a string has no size of its
        // own to fall back on.
        if (type == 's' && n != 3) usage("--key " + text + ": a string segment needs its length");
        key->keytype[j] = type;
        key->keysize[j] = static_cast<uint16_t>(length);
        key->offset[j] = static_cast<uint16_t>(offset);
    }
    // Counted last, when type, size and offset of the segment are all in place. describe calls
    // this once per segment, so segments keep the order in which they were written.
    ++key->numkey;
}

std::vector<zr::IndexDef> describe(const Layout& lay, const IndexCreateOptions& o) {
    std::vector<zr::IndexDef> out;
    for (const std::string& k : o.keys) {
        _zrkeys key{};
        for (size_t at = 0;;) {
            const size_t plus = k.find('+', at);
            add_segment(lay, k.substr(at, plus == std::string::npos ? std::string::npos : plus - at), &key);
            if (plus == std::string::npos) break;
            at = plus + 1;
        }
        zr::IndexDef def;
        def.order(static_cast<uint16_t>(o.order));
        for (int j = 0; j < key.numkey; ++j) def.segment(key.keytype[j], key.offset[j], key.keysize[j]);
        out.push_back(def);
    }
    return out;
}

// The key image of a record for index `key`, as the library takes one: each
// segment's bytes from the record, those past its end zeros. With `compared`,
// a string segment only up to its first zero byte, the bytes after it zeroed,
// as a comparison counts them.
std::vector<uint8_t> key_of(const _zrkeys& key, const uint8_t* rec, uint32_t len, bool compared = true) {
    std::vector<uint8_t> out;
    for (int j = 0; j < key.numkey; ++j) {
        const size_t at = out.size();
        for (uint32_t i = 0; i < key.keysize[j]; ++i) {
            const uint32_t p = key.offset[j] + i;
            // A variable-length record may end inside a segment. With offset 8, size 4 and len 10,
            // bytes 8 and 9 come from the record and two zeros follow, so the image has the same
            // length for any record.
            out.push_back(p < len ? rec[p] : 0);
        }
        if (compared && key.keytype[j] == 's') {
            // The search starts at this segment's first byte, so zeros in earlier segments do not
            // count. An 8-byte segment holding "ab", a zero and five leftover bytes becomes "ab"
            // and six zeros, equal to one that never had the leftovers.
            const auto zero = std::find(out.begin() + static_cast<long>(at), out.end(), 0);
            std::fill(zero, out.end(), 0);
        }
    }
    return out;
}

// The record at an index's cursor, read into the caller's buffer: its number
// (the data file's cursor moves to it) and its length.
struct AtCursor {
    int32_t rec = 0;
    uint32_t len = 0;
};
AtCursor at_cursor(const zr::DataFile& df, const zr::Index& ix, int32_t record_size) {
    AtCursor at;
    at.rec = ix.sync_data_cursor();
    if (record_size >= 0) {
        at.len = static_cast<uint32_t>(record_size);
    } else {
        uint16_t len = 0;
        zr::check(ZRRECD(df.slot(), nullptr, nullptr, &len, df.handle()), "ZRRECD", df.path());
        at.len = len;
    }
    return at;
}

// Index nl of an index file open over the data file, after checking that the
// file has it and that the values fit its key segments.
zr::Index index_key(const zr::IndexFile& ixf, int nl, size_t values, bool prefix) {
    const int n = ixf.count();
    if (nl >= n)
        fail(ixf.path() + " holds " + std::to_string(n) + (n == 1 ? " index" : " indexes") +
             ", numbered 0 to " + std::to_string(n - 1));
    zr::Index ix = ixf.index(static_cast<int16_t>(nl));
    const _zrkeys& key = ix.segments();
    if (values == 0 || values > static_cast<size_t>(key.numkey) || (!prefix && values != static_cast<size_t>(key.numkey)))
        usage("index " + std::to_string(nl) + " has " + std::to_string(key.numkey) +
              (key.numkey == 1 ? " segment" : " segments") + ": give a value for each" +
              (prefix ? " (or for the first ones, with --prefix)" : " (or the first ones with --prefix)"));
    return ix;
}

int run_index_create(const IndexCreateOptions& o) {
    if (o.keys.empty()) usage("index create needs a --key for each index");
    if (o.keys.size() > 8) usage("an index file holds at most 8 indexes");
    zr::Client c;
    zr::DataFile df = open_data(c, o.data);
    const Layout lay = read_layout(df);
    const std::vector<zr::IndexDef> defs = describe(lay, o);
    std::vector<uint8_t> buf(kRecordBuffer);
    const int16_t k = df.slot(), h = c.handle();
    // Open until the data file's close, which closes it and tells how that went.
    const zr::IndexFile ixf = [&] {
        try {
            try {
                return df.index_records(o.index, defs);
            } catch (const zr::error& e) {
                if (e.status() != ZR_EMPTY_FIRST) throw;
                // No records yet: the index file is made empty and takes the adds to come.
                return df.create_index(o.index, defs);
            }
        } catch (const zr::error& e) {
            if (e.status() == ZR_INDEX_EXISTS) fail(o.index + " exists already");
            throw;
        }
    }();
    const int16_t l = ixf.slot();
    // The fill takes every record, duplicates and all: refused unless asked for.
    if (!o.duplicates) {
        const zr::Counters st = df.counters();
        for (int16_t nl = 0; nl < ixf.count(); ++nl) {
            const zr::Index ix = ixf.index(nl);
            std::vector<uint8_t> prev;
            int32_t prev_rec = 0;
            int16_t del = 0;
            int16_t s = ZRGETFI(k, l, nl, buf.data(), &del, h);
            for (; s == 0; s = ZRGETNI(k, l, nl, buf.data(), &del, h)) {
                const auto [rec, len] = at_cursor(df, ix, st.record_size);
                const std::vector<uint8_t> key = key_of(ix.segments(), buf.data(), len);
                if (prev_rec && key == prev) {
                    df.close();
                    std::remove(o.index.c_str());
                    fail(o.index + ": records " + std::to_string(prev_rec) + " and " + std::to_string(rec) +
                         " have the same key in index " + std::to_string(nl) +
                         "; give --duplicates to accept equal keys (no index file was made)");
                }
                prev = key;
                prev_rec = rec;
            }
            if (s != ZR_END_OF_INDEX && s != ZR_NO_RECORDS && s != ZR_NO_CURRENT_KEY)
                zr::check(s, "ZRGETNI", o.index);
        }
    }
    const zr::Counters st = df.counters();
    df.close();
    if (!o.quiet)
        note(o.index + ": " + std::to_string(defs.size()) + (defs.size() == 1 ? " index" : " indexes") + " over " +
             std::to_string(st.records) + (st.records == 1 ? " record" : " records"));
    return kExitOk;
}

struct GetOptions {
    std::string data;
    std::string index;
    int nl = 0;
    std::vector<std::string> key; // one value per segment
    bool prefix = false;
    bool deleted = false;
    std::string format = "text";
    int precision = 3;
};

int run_get(const GetOptions& o) {
    zr::Client c;
    c.float_precision(static_cast<int16_t>(o.precision));
    zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
    const Layout lay = read_layout(df);
    const zr::Counters st = df.counters();
    const zr::IndexFile ixf = open_index(c, df, o.index, Sharing::with_programs);
    const int16_t k = df.slot(), h = c.handle(), l = ixf.slot(), nl = static_cast<int16_t>(o.nl);
    const zr::Index ix = index_key(ixf, o.nl, o.key.size(), o.prefix);
    const _zrkeys& key = ix.segments();
    uint16_t last_length = 0;
    const std::vector<uint8_t> image = key_image(key, o.key, o.prefix, &last_length);
    std::vector<uint8_t> buf(kRecordBuffer);
    Writer w(lay, o.format, o.deleted);
    w.begin();
    int16_t del = 0;
    int16_t s = o.prefix ? ZRGETIP(k, l, nl, image.data(), static_cast<int16_t>(o.key.size()), last_length,
                                   buf.data(), &del, h)
                         : ZRGETI(k, l, nl, image.data(), buf.data(), &del, h);
    int found = 0;
    // Every record whose key is the one given (or begins so): the first is
    // found, the others follow it in key order. Compared as bytes, strings up
    // to their zero byte: float keys equal only within the precision end the run.
    _zrkeys in_record = key, in_image = key;
    in_record.numkey = in_image.numkey = static_cast<int16_t>(o.key.size());
    if (o.prefix) in_record.keysize[o.key.size() - 1] = in_image.keysize[o.key.size() - 1] = last_length;
    for (int j = 0, at = 0; j < in_image.numkey; at += key.keysize[j], ++j) in_image.offset[j] = static_cast<uint16_t>(at);
    const std::vector<uint8_t> want = key_of(in_image, image.data(), static_cast<uint32_t>(image.size()));
    auto matches = [&](uint32_t len) { return key_of(in_record, buf.data(), len) == want; };
    for (; s == 0; s = ZRGETNI(k, l, nl, buf.data(), &del, h)) {
        const auto [rec, length] = at_cursor(df, ix, st.record_size);
        if (found > 0 && !matches(length)) break;
        ++found;
        if (!del || o.deleted) w.record(rec, del != 0, buf.data(), length);
    }
    if (s != 0 && s != ZR_KEY_NOT_FOUND && s != ZR_PARTIAL_NOT_FOUND && s != ZR_END_OF_INDEX)
        zr::check(s, o.prefix ? "ZRGETIP" : "ZRGETI", o.index);
    std::cout.flush();
    df.close();
    if (found == 0) {
        note(std::string("no record has ") + (o.prefix ? "a key beginning so" : "that key") + " in index " +
             std::to_string(nl));
        return kExitFailed;
    }
    return kExitOk;
}

struct MarkOptions {
    bool undelete = false;
    std::string data;
    std::vector<int32_t> records;
    std::string index;
    int nl = 0;
    std::vector<std::string> key;
    bool quiet = false;
};

// Marks records deleted, or live again, by number or by key. A mark changes no
// index: a deleted record keeps its entries, so index files stay in step.
int run_mark(const MarkOptions& o) {
    const char* verb = o.undelete ? "undeleted" : "deleted";
    if (o.records.empty() == o.key.empty()) usage("give --record numbers or --index with --key, one of the two");
    if (!o.key.empty() && o.index.empty()) usage("--key needs --index, the index file to look the key up in");
    zr::Client c;
    zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
    const int16_t k = df.slot(), h = c.handle();
    // Open until the data file's close, which closes it and tells how that went.
    std::optional<zr::IndexFile> index_file;
    int changed = 0, refused = 0;
    for (int32_t n : o.records) {
        const int16_t s = o.undelete ? ZRUNDELD(k, n, h) : ZRDELD(k, n, h);
        if (s == ZR_LOCKED) {
            note(o.data + ": record " + std::to_string(n) + " is locked by another program; left as it was");
            ++refused;
        } else if (s == ZR_BAD_RECORD_NUMBER) {
            note(o.data + ": no record " + std::to_string(n) + " (the file holds " +
                 std::to_string(df.counters().records) + ")");
            ++refused;
        } else if (s == (o.undelete ? ZR_NOT_DELETED : ZR_ALREADY_DELETED)) {
            note(o.data + ": record " + std::to_string(n) + (o.undelete ? " is not deleted" : " is deleted already"));
            ++refused;
        } else {
            zr::check(s, o.undelete ? "ZRUNDELD" : "ZRDELD", o.data);
            ++changed;
        }
    }
    if (!o.key.empty()) {
        const zr::IndexFile& ixf = index_file.emplace(open_index(c, df, o.index, Sharing::with_programs));
        const _zrkeys key = index_key(ixf, o.nl, o.key.size(), false).segments();
        uint16_t last = 0;
        const std::vector<uint8_t> image = key_image(key, o.key, false, &last);
        const int16_t l = ixf.slot(), nl = static_cast<int16_t>(o.nl);
        const int16_t s = o.undelete ? ZRUNDELI(k, l, nl, image.data(), h) : ZRDELI(k, l, nl, image.data(), h);
        if (s == ZR_LOCKED) {
            note(o.index + ": the record with that key is locked by another program; left as it was");
            ++refused;
        } else if (s == ZR_KEY_NOT_FOUND) {
            note(o.index + ": no record has that key in index " + std::to_string(nl));
            ++refused;
        } else if (s == (o.undelete ? ZR_KEY_RECORD_NOT_DELETED : ZR_KEY_RECORD_DELETED)) {
            note(o.index + ": the record with that key" + (o.undelete ? " is not deleted" : " is deleted already") +
                 " (among equal keys, the first in key order)");
            ++refused;
        } else {
            zr::check(s, o.undelete ? "ZRUNDELI" : "ZRDELI", o.index);
            ++changed;
        }
    }
    df.close();
    if (!o.quiet) note(o.data + ": " + std::to_string(changed) + (changed == 1 ? " record " : " records ") + verb);
    return refused ? kExitFailed : kExitOk;
}

Subcommand add_mark(CLI::App& root, bool undelete) {
    // CLI11 keeps references to these members and writes them while parsing, after this function
    // has returned. The lambda's copy of the pointer keeps them alive until the command runs.
    auto o = std::make_shared<MarkOptions>();
    // Fixed when the command is registered and not an option of its own; run_mark picks its calls
    // and messages by it.
    o->undelete = undelete;
    CLI::App* sub = root.add_subcommand(undelete ? "undelete" : "delete",
                                        undelete ? "Make deleted records live again, by number or by key"
                                                 : "Mark records deleted, by number or by key (purge removes them)");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("--record", o->records, "A record number, from 1 (give it again for more)");
    sub->add_option("--index", o->index, "The index file to look --key up in");
    sub->add_option("--nl", o->nl, "The number of the index in that file, from 0 (default 0)")
        ->check(CLI::Range(0, 7));
    sub->add_option("--key", o->key, "The key: a value for each segment, as dump writes them");
    sub->add_flag("-q,--quiet", o->quiet, "No summary");
    return {sub, [o] { return run_mark(*o); }};
}

// Why a move was refused as a duplicate: the first index whose key the change
// makes is another record's, and that record.
std::string key_holder(const zr::DataFile& df, const std::vector<zr::IndexFile>& open, int32_t record_size,
                       int32_t self, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                       uint32_t len) {
    const int16_t k = df.slot(), h = df.handle();
    std::vector<uint8_t> other(kRecordBuffer);
    for (const zr::IndexFile& ixf : open) {
        const int16_t x = ixf.slot();
        for (int16_t n = 0; n < ixf.count(); ++n) {
            const zr::Index ix = ixf.index(n);
            const _zrkeys& segs = ix.segments();
            const std::vector<uint8_t> want = key_of(segs, after.data(), len);
            if (want == key_of(segs, before.data(), len)) continue;
            const std::vector<uint8_t> image = key_of(segs, after.data(), len, false);
            int16_t d = 0;
            for (int16_t t = ZRGETI(k, x, n, image.data(), other.data(), &d, h); t == 0;
                 t = ZRGETNI(k, x, n, other.data(), &d, h)) {
                const auto [rec, olen] = at_cursor(df, ix, record_size);
                if (key_of(segs, other.data(), olen) != want) break;
                if (rec != self)
                    return "its new key in index " + std::to_string(n) + " of " + ixf.path() + " is record " +
                           std::to_string(rec) + "'s";
            }
        }
    }
    return "a key it would have is another record's";
}

struct UpdateOptions {
    std::string data;
    std::vector<std::string> indexes; // every index file over it, kept in step
    std::string index;                // the one the key is looked up in
    int nl = 0;
    std::vector<std::string> key;
    std::vector<std::string> sets; // field=value
    bool duplicates = false;
    bool quiet = false;
};

// Changes fields of the record with a key. A change of a key field moves the
// record (deleted in its place, added anew), as the library updates; a move
// whose new key another record has is refused, and nothing changes.
int run_update(const UpdateOptions& o) {
    if (o.sets.empty()) usage("give the fields to change: --set FIELD=VALUE");
    std::vector<std::string> files = o.indexes;
    files.push_back(o.index);
    need_files(o.data, files);
    zr::Client c;
    zr::DataFile df = open_data(c, o.data, Sharing::with_programs);
    const Layout lay = read_layout(df);
    if (lay.raw()) fail(o.data + ": no field table, so no field can be named");
    const int16_t k = df.slot(), h = c.handle();
    // The index files, the one the key is looked up in first.
    std::vector<zr::IndexFile> open;
    open.push_back(open_index(c, df, o.index, Sharing::with_programs));
    for (const std::string& x : o.indexes)
        if (x != o.index) open.push_back(open_index(c, df, x, Sharing::with_programs));
    const zr::IndexFile& ixf = open.front();
    const int16_t l = ixf.slot();
    const zr::Index ix = index_key(ixf, o.nl, o.key.size(), false);
    const _zrkeys& key = ix.segments();
    uint16_t last = 0;
    const std::vector<uint8_t> image = key_image(key, o.key, false, &last);
    const int16_t nl = static_cast<int16_t>(o.nl);
    std::vector<uint8_t> buf(kRecordBuffer);
    int16_t del = 0;
    int16_t s = ZRGETI(k, l, nl, image.data(), buf.data(), &del, h);
    if (s == ZR_KEY_NOT_FOUND) fail(o.index + ": no record has that key in index " + std::to_string(nl));
    zr::check(s, "ZRGETI", o.index);
    if (del) fail(o.data + ": the record with that key is deleted (undelete it first)");
    const auto [old, len] = at_cursor(df, ix, lay.size);
    const std::vector<uint8_t> before(buf.begin(), buf.begin() + len);
    // Beside programs in multi-user mode the record is held from here to the
    // update, and read again under that hold: the change is made to that
    // record (by its number) as it was read, or not at all.
    const int16_t held = ZRLOCKDR(k, old, h);
    if (held == ZR_LOCKED) {
        df.close();
        fail(o.data + ": record " + std::to_string(old) + " is locked by another program; left as it was");
    }
    if (held < 0 && held != ZR_LOCKDR_NOT_MULTI) zr::check(held, "ZRLOCKDR", o.data);
    if (held >= 0) {
        zr::check(ZRGETD(k, old, buf.data(), &del, h), "ZRGETD", o.data);
        if (del || !std::equal(before.begin(), before.end(), buf.begin())) {
            df.close();
            fail(o.data + ": record " + std::to_string(old) +
                 " changed while it was read (another program's change); left as it was, try again");
        }
    }
    for (const std::string& set : o.sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos) usage("--set " + set + ": FIELD=VALUE");
        const Field* f = lay.find(set.substr(0, eq));
        if (!f) fail(o.data + ": no field " + set.substr(0, eq));
        if (f->offset + f->length > len) fail(o.data + ": field " + f->name + " lies past the end of the record");
        std::vector<uint8_t> bytes;
        std::string error;
        if (!parse_text(*f, set.substr(eq + 1), &bytes, &error)) fail("--set " + f->name + ": " + error);
        std::copy(bytes.begin(), bytes.end(), buf.begin() + f->offset);
    }
    // Without --duplicates a key the change makes may not be another record's;
    // the library tests that before it writes anything.
    s = ZRUPD(k, old, buf.data(), len, nullptr, nullptr, o.duplicates ? 2 : 1, h);
    // The moved record's number before the unlock, which moves the data cursor.
    int32_t now = old;
    if (s == ZR_MOVED) zr::check(ZRRECD(k, &now, nullptr, nullptr, h), "ZRRECD", o.data);
    if (held >= 0) {
        const int16_t u = ZRULCKDR(k, old, h);
        if (s >= 0 && u < 0) s = u;
    }
    if (s == ZR_DUPLICATE_KEY) {
        const std::string why = o.data + ": record " + std::to_string(old) + " not changed: " +
                                key_holder(df, open, lay.size, old, before, buf, len) +
                                " (give --duplicates to accept equal keys)";
        df.close();
        fail(why);
    }
    if (s == ZR_LOCKED) {
        df.close();
        fail(o.data + ": record " + std::to_string(old) + " is locked by another program; left as it was");
    }
    zr::check(s, "ZRUPD", o.data);
    df.close();
    if (!o.quiet) {
        note(s == ZR_MOVED ? o.data + ": record " + std::to_string(old) + " moved to " + std::to_string(now) +
                                 " (a key changed; its old place is deleted until purge)"
                           : o.data + ": record " + std::to_string(old) + " updated in place");
        if (o.indexes.empty())
            note(o.data + ": no other index file was named, so any other index file over it is left behind");
    }
    return kExitOk;
}

} // namespace

Subcommand add_index(CLI::App& root) {
    auto o = std::make_shared<IndexCreateOptions>();
    CLI::App* sub = root.add_subcommand("index", "Index files: create one over the records a data file holds");
    CLI::App* create = sub->add_subcommand("create", "A new index file over every record of the data file (ZRCRINDD)");
    // The index command does nothing by itself: exactly one subcommand must follow, and create is
    // the one there is.
    sub->require_subcommand(1, 1);
    create->add_option("DATA", o->data, "The data file")->required();
    create->add_option("INDEX", o->index, "The index file to create; it must not exist")->required();
    create->add_option("--key", o->keys,
                       "One index: its segments joined by +, each a field's name or TYPE:OFFSET[:LENGTH] "
                       "(give --key again for each further index)")
        ->required();
    create->add_option("--order", o->order, "Entries per node: twice the order (0, the default: nodes of about 4 KB)")
        ->check(CLI::Range(0, 32000));
    create->add_flag("--duplicates", o->duplicates, "Accept records whose keys are equal");
    create->add_flag("-q,--quiet", o->quiet, "No summary");
    // Returns the outer command, not create, because the caller matches on the commands directly
    // under the root.
    return {sub, [o] { return run_index_create(*o); }};
}

Subcommand add_delete(CLI::App& root) { return add_mark(root, false); }
Subcommand add_undelete(CLI::App& root) { return add_mark(root, true); }

Subcommand add_update(CLI::App& root) {
    auto o = std::make_shared<UpdateOptions>();
    CLI::App* sub = root.add_subcommand("update", "Change fields of the record with a key, its index files kept in step");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->indexes, "Every other index file over it, so that none falls behind");
    sub->add_option("--index", o->index, "The index file to look --key up in")->required();
    sub->add_option("--nl", o->nl, "The number of the index in that file, from 0 (default 0)")
        ->check(CLI::Range(0, 7));
    sub->add_option("--key", o->key, "The key: a value for each segment, as dump writes them")->required();
    sub->add_option("--set", o->sets, "A field and its new value, FIELD=VALUE (give --set again for more)")
        ->required();
    sub->add_flag("--duplicates", o->duplicates, "A changed key may equal another record's");
    sub->add_flag("-q,--quiet", o->quiet, "No summary");
    return {sub, [o] { return run_update(*o); }};
}

Subcommand add_get(CLI::App& root) {
    auto o = std::make_shared<GetOptions>();
    CLI::App* sub = root.add_subcommand("get", "Write the records with a key, looked up through an index");
    sub->add_option("DATA", o->data, "The data file")->required();
    sub->add_option("INDEX", o->index, "The index file")->required();
    sub->add_option("--nl", o->nl, "The number of the index in that file, from 0 (default 0)")
        ->check(CLI::Range(0, 7));
    // Takes several values, one word of the command line each, so it comes after the two file
    // names.
    sub->add_option("KEY", o->key, "The key: a value for each segment, as dump writes them")->required();
    sub->add_flag("--prefix", o->prefix, "Every record whose key begins with the values given");
    sub->add_flag("--deleted", o->deleted, "Write deleted records too, marked as such");
    sub->add_option("--format", o->format, "text (the default), csv, or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    sub->add_option("--precision", o->precision, "Float precision of the key comparisons (default 3)")
        ->check(CLI::Range(0, 32767));
    return {sub, [o] { return run_get(*o); }};
}

} // namespace zrtool
