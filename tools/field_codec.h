// zrtool: the values of the type letters to and from text and JSON. A value is
// decoded from a record's bytes for dump, and a field's bytes are built from
// text (CSV, the command line) or a JSON value for load, each value checked
// against its field first.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace zrtool {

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

// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool valid_utf8(const std::string& s);
// The text without the spaces and tabs around it, as the parsers read it.
std::string trim(const std::string& s);

// Value parsers shared by CSV and JSON: the field's bytes from text.
bool parse_text(const Field& f, const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
bool parse_flag(const std::string& text, bool* out);
// The field's bytes from a JSON value that is not null: text fields take a
// string or {"@hex": its bytes}, fields shown as hex a string of hex, integer
// fields an integral number, floating fields a number or "nan", "inf", "-inf".
bool parse_json(const Field& f, const nlohmann::json& v, std::vector<uint8_t>* bytes, std::string* error);

// The key image of the values given, one per leading segment of `key`, each
// in its segment's type and size, as dump writes values; with `prefix` the
// last, when a string, keeps only its own bytes (*last_length: the bytes of
// the last segment that count). A value that does not parse is a usage error.
std::vector<uint8_t> key_image(const _zrkeys& key, const std::vector<std::string>& values, bool prefix,
                               uint16_t* last_length);

} // namespace zrtool
