// zrtool: the records of a load built from CSV columns or JSON members.
#include "load_builder.h"

#include <cctype>
#include <cstring>
#include <set>

#include "field_codec.h"

namespace zrtool {

namespace {

// "@len is only for files of variable-length records".
std::string refusal(const AtColumn& column) { return std::string(column.name) + " is only for " + column.only_for; }

} // namespace

// An exact match returns at once, so a name written in its field's own case is never ambiguous.
// With fields "Name" and "NAME", the column "NAME" gives the second, while "name" fits both and is
// refused. *error is written only when null is returned.
const Field* Builder::field_named(const std::string& column, std::string* error) const {
    if (const Field* f = layout_.find(column)) return f;
    auto lower = [](std::string s) {
        // tolower is undefined for a negative char, so bytes above 0x7f go through unsigned char
        // first.
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    const std::string want = lower(column);
    const Field* found = nullptr;
    for (const Field& f : layout_.fields) {
        if (lower(f.name) != want) continue;
        if (found) {
            *error = "\"" + column + "\" names the fields " + found->name + " and " + f.name +
                     " without regard to case; give the name in its case";
            return nullptr;
        }
        found = &f;
    }
    if (!found) *error = "\"" + column + "\" names no field of the data file";
    return found;
}

// from_text repeats neither the duplicate checks nor the test of which '@' columns the layout
// takes, so a header has to pass here before its rows are built.
bool Builder::check_columns(const std::vector<std::string>& columns, std::string* error) const {
    std::set<std::string> seen;
    // Pointers into layout_.fields identify a field however its name was written: "name" and
    // "NAME" differ in `seen`, yet both can resolve to one field "Name".
    std::set<const Field*> fields;
    for (const std::string& c : columns) {
        if (!seen.insert(c).second) {
            *error = "column \"" + c + "\" appears twice";
            return false;
        }
        if (const AtColumn* at = at_column(c)) {
            if (!layout_.takes(*at)) {
                *error = "column " + refusal(*at);
                return false;
            }
            continue;
        }
        const Field* f = field_named(c, error);
        if (!f) {
            *error = "column " + *error;
            return false;
        }
        if (!fields.insert(f).second) {
            *error = "column \"" + c + "\" names the field " + f->name + " as an earlier column does";
            return false;
        }
    }
    return true;
}

// Cells are first gathered in a Pending and placed by finish, because @len may stand in a later
// column than the fields whose place depends on it.
bool Builder::from_text(const std::vector<std::string>& columns, const std::vector<std::string>& cells, Built* out,
                        std::string* error) const {
    if (cells.size() != columns.size()) {
        *error = std::to_string(cells.size()) + " values where the header names " + std::to_string(columns.size());
        return false;
    }
    Pending p;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        const std::string& cell = cells[i];
        if (c == kRecKey) continue;
        if (c == kDeletedKey) {
            if (!parse_flag(cell, &p.deleted)) {
                *error = "@deleted: \"" + cell + "\" is neither y nor n";
                return false;
            }
            continue;
        }
        if (c == kLenKey) {
            // An empty @len leaves p.len unset, and finish derives the length from the @hex bytes
            // or the field table.
            if (trim(cell).empty()) continue;
            // A made-up four-byte field lets parse_text judge the cell as it does a number
            // field's; decode then turns the bytes back into a number. The limits on a record's
            // length are applied in finish.
            Field lenf;
            lenf.type = 'L';
            lenf.length = 4;
            std::vector<uint8_t> b;
            if (!parse_text(lenf, cell, &b, error)) {
                *error = "@len: " + *error;
                return false;
            }
            p.len = static_cast<uint32_t>(decode(lenf, b.data(), 4).i);
            continue;
        }
        if (c == kHexKey || c == kTailKey) {
            std::vector<uint8_t> b;
            if (!parse_hex(cell, &b, error)) {
                *error = c + ": " + *error;
                return false;
            }
            if (c == kHexKey)
                p.raw = std::move(b);
            else if (!b.empty())
                p.tail = std::move(b);
            continue;
        }
        const Field* f = field_named(c, error);
        if (!f) {
            *error = "column " + *error;
            return false;
        }
        // An empty cell is an absent value: its bytes stay zero (for a string
        // that is the empty string), and it may lie beyond a short record.
        const bool text = f->typed() && (f->type == 's' || f->type == 'c');
        const std::string value = trim_ && text ? trim(cell) : cell;
        // Blanks count as a value in a text field: without trim_ a cell of one space is stored
        // there, while in a number field it is absent.
        if (text ? value.empty() : trim(value).empty()) continue;
        std::vector<uint8_t> b;
        if (!parse_text(*f, value, &b, error)) {
            *error = f->name + ": " + *error;
            return false;
        }
        p.values.emplace_back(f, std::move(b));
    }
    return finish(p, out, error);
}

// Checks each object by itself, since there is no header to pass through check_columns.
// nlohmann::json iterates its members in key order, not in the order of the text; that does no
// harm, as finish runs after the loop.
bool Builder::from_json(const nlohmann::json& object, Built* out, std::string* error) const {
    if (!object.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    Pending p;
    // Keys of one object are distinct, but two that differ in case can still name one field.
    std::set<const Field*> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::json& v = it.value();
        if (const AtColumn* at = at_column(key); at && !layout_.takes(*at)) {
            *error = refusal(*at);
            return false;
        }
        if (key == kRecKey) continue;
        if (key == kDeletedKey) {
            if (v.is_boolean())
                p.deleted = v.get<bool>();
            else if (v.is_null())
                p.deleted = false;
            else if (!(v.is_string() && parse_flag(v.get<std::string>(), &p.deleted))) {
                *error = "@deleted: expects true or false";
                return false;
            }
            continue;
        }
        if (key == kLenKey) {
            if (v.is_null()) continue;
            // The type test comes first because get throws on a value that is no number. 12.0 is
            // refused, being a float; a number above 65000 passes here and is refused in finish.
            if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > UINT32_MAX) {
                *error = "@len: expects a length";
                return false;
            }
            p.len = static_cast<uint32_t>(v.get<int64_t>());
            continue;
        }
        if (key == kHexKey) {
            std::vector<uint8_t> b;
            // parse_hex runs for strings alone, so *error holds its message only in that case; the
            // line below chooses the text accordingly.
            if (!v.is_string() || !parse_hex(v.get<std::string>(), &b, error)) {
                *error = "@hex: " + (v.is_string() ? *error : std::string("expects hex text"));
                return false;
            }
            p.raw = std::move(b);
            continue;
        }
        if (key == kTailKey) {
            if (v.is_null()) continue;
            std::vector<uint8_t> b;
            if (!v.is_string() || !parse_hex(v.get<std::string>(), &b, error)) {
                *error = "@tail: " + (v.is_string() ? *error : std::string("expects hex text"));
                return false;
            }
            if (!b.empty()) p.tail = std::move(b);
            continue;
        }
        const Field* f = field_named(key, error);
        if (!f) return false;
        if (!seen.insert(f).second) {
            *error = "\"" + key + "\" names the field " + f->name + " as an earlier member does";
            return false;
        }
        // A null member leaves the field's bytes zero, but it is already in `seen`, so a second
        // key for the same field is still refused.
        if (v.is_null()) continue;
        std::vector<uint8_t> b;
        const bool text = f->typed() && (f->type == 's' || f->type == 'c');
        bool ok;
        if (trim_ && v.is_string()) {
            // Text trimmed, and numbers given as text read as CSV gives them.
            const std::string t = trim(v.get<std::string>());
            // Blank text for a number field is absent, as in from_text. An empty value of a text
            // field goes on to parse_text instead of being skipped.
            if (t.empty() && !text) continue;
            ok = parse_text(*f, t, &b, error);
        } else {
            ok = parse_json(*f, v, &b, error);
        }
        if (!ok) {
            *error = f->name + ": " + *error;
            return false;
        }
        p.values.emplace_back(f, std::move(b));
    }
    return finish(p, out, error);
}


// Settles the length first, then fills the bytes in order: zeros, the whole record from @hex, the
// fields, the tail.
bool Builder::finish(Pending& p, Built* out, std::string* error) const {
    uint32_t len;
    if (layout_.raw()) {
        if (!p.raw) {
            *error = "no @hex value: a file without a field table takes whole records in hex";
            return false;
        }
        if (layout_.variable()) {
            // An explicit @len may exceed the hex: three bytes of @hex with @len 5 give a record
            // whose last two bytes are zero.
            len = p.len ? *p.len : static_cast<uint32_t>(p.raw->size());
        } else {
            len = static_cast<uint32_t>(layout_.size);
            if (p.raw->size() > len) {
                *error =
                    "@hex holds " + std::to_string(p.raw->size()) + " bytes, the records have " + std::to_string(len);
                return false;
            }
        }
        // Reached with too many bytes only for variable-length records; the fixed size was checked
        // just above.
        if (p.raw->size() > len) {
            *error = "@hex holds more bytes than @len";
            return false;
        }
    } else {
        // Without @len a variable-length record ends where the last field does, so every field has
        // room. A shorter @len is accepted as long as the fields beyond it have no value.
        len = layout_.variable() ? (p.len ? *p.len : layout_.extent) : static_cast<uint32_t>(layout_.size);
    }
    if (len < 1 || len > 65000) {
        *error = "a record of " + std::to_string(len) + " bytes (1 to 65000 can be stored)";
        return false;
    }
    // Absent values, short hex and a short tail rely on this fill, which also clears what an
    // earlier record left in *out.
    out->bytes.assign(len, 0);
    out->len = len;
    out->deleted = p.deleted;
    if (p.raw) std::memcpy(out->bytes.data(), p.raw->data(), p.raw->size());
    for (const auto& [f, b] : p.values) {
        // The sum is taken in 64 bits so that it cannot wrap. Four bytes at offset 12 need 16, so
        // a record of 14 refuses them.
        if (uint64_t{f->offset} + b.size() > len) {
            *error = f->name + ": the field lies beyond the record's " + std::to_string(len) + " bytes";
            return false;
        }
        std::memcpy(out->bytes.data() + f->offset, b.data(), b.size());
    }
    if (p.tail) {
        // The tail starts after the last field that fits whole. If that field ends at 14 and the
        // record has 20 bytes, up to six tail bytes fit.
        const uint32_t at = layout_.covered(len);
        if (at + p.tail->size() > len) {
            *error = "@tail: " + std::to_string(p.tail->size()) + " bytes from " + std::to_string(at) +
                     " reach past the record's " + std::to_string(len);
            return false;
        }
        std::memcpy(out->bytes.data() + at, p.tail->data(), p.tail->size());
    }
    return true;
}

} // namespace zrtool
