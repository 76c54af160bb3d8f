// zrtool: how the records of a load are built from the columns of a CSV row or
// the members of a JSON object: the fields' values (field_codec.h), the '@'
// columns, and the record's length.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records.h"

namespace zrtool {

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
    // `trim`: text values lose the blanks and tabs around them, and a number
    // field takes a JSON string as it takes CSV text.
    explicit Builder(const Layout& layout, bool trim = false) : layout_(layout), trim_(trim) {}

    // The field a column names: the one so named, else the one named so
    // without regard to case; null when none is, or when several are.
    const Field* field_named(const std::string& column, std::string* error) const;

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
    bool trim_;
};

} // namespace zrtool
