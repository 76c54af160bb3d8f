// zrtool: records seen through a data file's field table: the fields and where
// each lies, and the columns beside them whose names begin with '@'. The values
// of the fields are read and written by field_codec.h, the records of a load
// are built by load_builder.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "inspect/inspect.h"

namespace zrtool {

// Names that are not fields: the record number, the delete mark, the length
// of a variable-length record, the bytes of a record that no whole field
// covers (in hex), and the whole record in hex for a file without a field table.
constexpr const char* kRecKey = "@rec";
constexpr const char* kDeletedKey = "@deleted";
constexpr const char* kLenKey = "@len";
constexpr const char* kTailKey = "@tail";
constexpr const char* kHexKey = "@hex";

// Which data files a load takes each of those columns for, and the files a
// refusal names ("@len is only for files of variable-length records").
struct AtColumn {
    enum Files { every_file, variable_length, without_table, with_table };
    const char* name;
    Files files;
    const char* only_for; // empty for every_file
};
constexpr AtColumn kAtColumns[] = {
    {kRecKey, AtColumn::every_file, ""},
    {kDeletedKey, AtColumn::every_file, ""},
    {kLenKey, AtColumn::variable_length, "files of variable-length records"},
    {kHexKey, AtColumn::without_table, "files without a field table"},
    {kTailKey, AtColumn::with_table, "files with a field table"},
};
// The column of kAtColumns so named; null for any other name.
const AtColumn* at_column(const std::string& name);

// The bytes a value of a type letter takes, as the library fixes them: 0 for
// "s", whose length its creator gives, and -1 for a letter that is no type.
int type_size(char type);

struct Field {
    std::string name; // unique, printable, never empty and never beginning with '@'
    char type = 0;    // the zrtype letter
    uint16_t length = 0;
    uint32_t offset = 0;
    // The dBase column an imported field was: its type letter (0: none), width
    // and decimals.
    char dbase_type = 0;
    uint8_t dbase_width = 0, dbase_decimals = 0;
    // A letter the library knows, with the length its type fixes: decoded as a
    // value; anything else is shown as hex.
    bool typed() const;
};

struct Layout {
    std::vector<Field> fields;
    int32_t size = 0;    // record size, -1 for variable-length records
    uint32_t extent = 0; // where the last field ends
    bool raw() const { return fields.empty(); }
    bool variable() const { return size < 0; }
    const Field* find(const std::string& name) const;
    // Where the fields lying wholly inside a record of `len` bytes end: the
    // tail from there to `len` belongs to no field.
    uint32_t covered(uint32_t len) const;
    // Whether a record can have such a tail.
    bool has_tail() const { return !raw() && (variable() || static_cast<uint32_t>(size) != extent); }
    // Whether a load into a file of this layout takes the column.
    bool takes(const AtColumn& column) const;
};

// The field table of an open data file: offsets follow one another from 0 in
// table order. Names: the descriptor's text up to its first zero byte; a name
// that is empty, not printable UTF-8, begins with '@' or was taken already by
// an earlier field becomes "fieldN" (N its 1-based place in the table).
Layout read_layout(const zr::DataFile& df);
// The same from descriptors already read.
Layout make_layout(const std::vector<_zr_field>& table, int32_t size);

// The fields of a data file's table as the inspection calls read it.
Layout layout_of(const zr::inspect::DataInfo& d);
// The field a key segment takes whole (the same place, type and size); null
// when none does.
const Field* field_of(const Layout& lay, const zr::inspect::SegmentInfo& g);
// The segments of an index: "name:s(12)@0 l@12", each named by its field
// where one is so.
std::string segments_text(const zr::inspect::IndexInfo& x, const Layout& lay);

} // namespace zrtool
