// zrtool: the fields of a data file's table, where each lies, and the '@'
// columns that a load takes beside them.
#include "records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "dbase.h"
#include "field_codec.h"

namespace zrtool {

namespace {

// Keeps field names apart from the '@' columns and free of control characters. Bytes from 0x80 up
// pass, as parts of valid UTF-8.
bool printable_name(const std::string& s) {
    if (s.empty() || s[0] == '@' || !valid_utf8(s)) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

} // namespace

const AtColumn* at_column(const std::string& name) {
    for (const AtColumn& c : kAtColumns)
        if (name == c.name) return &c;
    return nullptr;
}

// An "s" field is typed at whatever length; other known letters need exactly the size of their
// type, and an unknown letter (-1) is never typed.
bool Field::typed() const {
    const int n = type_size(type);
    return n == 0 || (n > 0 && length == n);
}

const Field* Layout::find(const std::string& name) const {
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// Offsets ascend without gaps, so the first field that does not fit ends the search. With fields
// ending at 4, 14 and 18, a record of 15 bytes is covered up to 14.
uint32_t Layout::covered(uint32_t len) const {
    uint32_t end = 0;
    for (const Field& f : fields) {
        if (uint64_t{f.offset} + f.length > len) break;
        end = f.offset + f.length;
    }
    return end;
}

bool Layout::takes(const AtColumn& column) const {
    switch (column.files) {
    case AtColumn::every_file: return true;
    case AtColumn::variable_length: return variable();
    case AtColumn::without_table: return raw();
    case AtColumn::with_table: return !raw();
    }
    return false;
}

Layout make_layout(const std::vector<_zr_field>& table, int32_t size) {
    Layout lay;
    lay.size = size;
    std::set<std::string> taken;
    uint32_t offset = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        Field f;
        const _zr_field& d = table[i];
        // A descriptor that fills the whole array has no zero byte, hence the bounded length.
        f.name.assign(d.f_desc, strnlen(d.f_desc, sizeof d.f_desc));
        if (!printable_name(f.name) || taken.count(f.name)) {
            // The substitute can itself be taken: if the first field is called "field2" and the
            // second has no usable name, the second becomes "field2_".
            f.name = "field" + std::to_string(i + 1);
            while (taken.count(f.name)) f.name += "_";
        }
        taken.insert(f.name);
        f.type = d.f_type;
        f.length = d.f_length;
        f.offset = offset;
        // A column's text, or its bytes, fill the field exactly; a number,
        // a flag or a binary column read into a typed field has the type's size.
        const bool as_bytes = d.f_type == 's' || type_size(d.f_type) < 0;
        // The dBase details are kept only if the width agrees with the field's length, or, for a
        // type of fixed size, if that size does. Otherwise dbase_type stays 0.
        if (const std::optional<DbaseColumn> col = dbase_column_of(d.f_desc, sizeof d.f_desc);
            col && (as_bytes ? col->width == d.f_length : type_size(d.f_type) == d.f_length)) {
            f.dbase_type = col->type;
            f.dbase_width = col->width;
            f.dbase_decimals = col->decimals;
        }
        offset += d.f_length;
        lay.fields.push_back(f);
    }
    lay.extent = offset;
    return lay;
}

Layout read_layout(const zr::DataFile& df) { return make_layout(df.fields(), df.record_size()); }

Layout layout_of(const zr::inspect::DataInfo& d) {
    std::vector<_zr_field> table;
    for (const auto& f : d.field_table) {
        // Zeroed so that a name shorter than f_desc ends in a zero byte, where make_layout stops
        // reading.
        _zr_field z{};
        z.f_type = f.type;
        std::memcpy(z.f_desc, f.name.data(), std::min(f.name.size(), sizeof z.f_desc));
        z.f_length = f.length;
        table.push_back(z);
    }
    return make_layout(table, d.size);
}

// A segment over part of a field matches nothing, and segments_text then prints it without a name.
const Field* field_of(const Layout& lay, const zr::inspect::SegmentInfo& g) {
    for (const Field& f : lay.fields)
        if (f.offset == g.offset && f.type == g.type && f.length == g.size) return &f;
    return nullptr;
}

std::string segments_text(const zr::inspect::IndexInfo& x, const Layout& lay) {
    std::string s;
    for (const auto& g : x.segments) {
        if (!s.empty()) s += ' ';
        if (const Field* f = field_of(lay, g)) s += f->name + ':';
        s += g.type;
        if (g.type == 's') s += "(" + std::to_string(g.size) + ")";
        s += "@" + std::to_string(g.offset);
    }
    return s;
}

} // namespace zrtool
