// zrtool: records seen through a data file's field table. Values are decoded
// from a record's bytes for dump, and a record's bytes are built from text (CSV)
// or JSON values for load, each value checked against its field first.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "data/data.h"

namespace zrtool {

// Names that are not fields: the record number, the delete mark, the length
// of a variable-length record, the bytes of a record that no whole field
// covers (in hex), and the whole record in hex for a file without a field table.
constexpr const char* kRecKey = "@rec";
constexpr const char* kDeletedKey = "@deleted";
constexpr const char* kLenKey = "@len";
constexpr const char* kTailKey = "@tail";
constexpr const char* kHexKey = "@hex";

struct Field {
    std::string name; // unique, printable, never empty and never beginning with '@'
    char type = 0;    // the zrtype letter
    uint16_t length = 0;
    uint32_t offset = 0;
    // The dBase column an imported field was: its type letter (0: none) and decimals.
    char dbase_type = 0;
    uint8_t dbase_decimals = 0;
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
};

// The field table of an open data file: offsets follow one another from 0 in
// table order. Names: the descriptor's text up to its first zero byte; a name
// that is empty, not printable UTF-8, begins with '@' or was taken already by
// an earlier field becomes "fieldN" (N its 1-based place in the table).
Layout read_layout(const DataFile& df);
// The same from descriptors already read.
Layout make_layout(const std::vector<_zr_field>& table, int32_t size);

// One decoded value.
struct Value {
    enum Kind { absent, text, integer, real32, real64, hex } kind = absent;
    std::string s; // text, or hex digits
    int64_t i = 0;
    double d = 0;
};

// The value of a field in a record of `len` bytes; absent when the field does
// not lie wholly inside the record.
Value decode(const Field& f, const uint8_t* rec, uint32_t len);

// The value as CSV or dump text: strings as they are, numbers in the shortest
// form that reads back to the same bits, "nan", "inf", "-inf"; empty when absent.
std::string to_text(const Value& v);
// The value as JSON; text that is not valid UTF-8 comes out with U+FFFD in
// place of the bad bytes (CSV keeps every byte).
nlohmann::ordered_json to_json(const Value& v);

std::string hex_of(const uint8_t* p, size_t n);

// A record being built for load: its bytes, its length and its delete mark.
struct Built {
    std::vector<uint8_t> bytes;
    uint32_t len = 0; // the record's length (the size of a fixed-length file)
    bool deleted = false;
};

// Builds records for a layout. Each call either succeeds or leaves a message in
// *error and nothing else.
class Builder {
public:
    explicit Builder(const Layout& layout) : layout_(layout) {}

    // From CSV: the column names of the header row and one row of text.
    // Unknown column names are refused by check_columns.
    bool check_columns(const std::vector<std::string>& columns, std::string* error) const;
    bool from_text(const std::vector<std::string>& columns, const std::vector<std::string>& cells, Built* out,
                   std::string* error) const;
    // From one JSON object.
    bool from_json(const nlohmann::json& object, Built* out, std::string* error) const;

private:
    struct Pending {
        std::vector<std::pair<const Field*, std::vector<uint8_t>>> values;
        std::optional<std::vector<uint8_t>> raw;
        std::optional<std::vector<uint8_t>> tail;
        std::optional<uint32_t> len;
        bool deleted = false;
    };
    bool finish(Pending& p, Built* out, std::string* error) const;

    const Layout& layout_;
};

// Value parsers shared by CSV and JSON: the field's bytes from text.
bool parse_text(const Field& f, const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
bool parse_flag(const std::string& text, bool* out);

// The key image of the values given, one per leading segment of `key`, each
// in its segment's type and size, as dump writes values; with `prefix` the
// last, when a string, keeps only its own bytes (*last_length: the bytes of
// the last segment that count). A value that does not parse is a usage error.
std::vector<uint8_t> key_image(const _zrkeys& key, const std::vector<std::string>& values, bool prefix,
                               uint16_t* last_length);

} // namespace zrtool
