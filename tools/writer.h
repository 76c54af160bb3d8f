// zrtool: records written as dump writes them, as text, CSV or JSON lines.
#pragma once

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "csv.h"
#include "field_codec.h"
#include "records.h"

namespace zrtool {

// Writes records in one of the three forms.
class Writer {
public:
    Writer(const Layout& lay, std::string format, bool deleted) : lay_(lay), format_(std::move(format)), deleted_(deleted) {}

    void begin() {
        if (format_ != "csv") return;
        std::vector<std::string> head{kRecKey};
        for (const Field& f : lay_.fields) head.push_back(f.name);
        if (lay_.raw()) head.push_back(kHexKey);
        if (lay_.has_tail()) head.push_back(kTailKey);
        if (lay_.variable() && !lay_.raw()) head.push_back(kLenKey);
        if (deleted_) head.push_back(kDeletedKey);
        std::cout << csv_row(head);
    }

    // `rec` 0 when the record's number is not known.
    void record(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        if (format_ == "csv")
            csv(rec, deleted, bytes, len);
        else if (format_ == "json")
            json(rec, deleted, bytes, len);
        else
            text(rec, deleted, bytes, len);
    }

private:
    void csv(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        std::vector<std::string> cells{rec ? std::to_string(rec) : std::string()};
        for (const Field& f : lay_.fields) cells.push_back(to_text(decode(f, bytes, len)));
        if (lay_.raw()) cells.push_back(hex_of(bytes, len));
        if (lay_.has_tail()) cells.push_back(tail(bytes, len));
        if (lay_.variable() && !lay_.raw()) cells.push_back(std::to_string(len));
        if (deleted_) cells.push_back(deleted ? "y" : "n");
        std::cout << csv_row(cells);
    }

    void json(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        nlohmann::ordered_json j;
        if (rec) j[kRecKey] = rec;
        for (const Field& f : lay_.fields) j[f.name] = to_json(decode(f, bytes, len));
        if (lay_.raw()) j[kHexKey] = hex_of(bytes, len);
        if (const std::string t = tail(bytes, len); !t.empty()) j[kTailKey] = t;
        if (lay_.variable() && !lay_.raw()) j[kLenKey] = len;
        if (deleted_) j[kDeletedKey] = deleted;
        std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    }

    void text(int32_t rec, bool deleted, const uint8_t* bytes, uint32_t len) {
        std::string line = rec ? "#" + std::to_string(rec) : std::string("#?");
        if (deleted) line += " (deleted)";
        for (const Field& f : lay_.fields) {
            const Value v = decode(f, bytes, len);
            line += ' ' + f.name + '=';
            if (v.kind == Value::text)
                line += quoted(v.s);
            else if (v.kind == Value::absent)
                line += '-';
            else
                line += to_text(v);
        }
        // Without a field table the record is shown as text with its other
        // bytes escaped; csv and json carry it exactly, in hex.
        if (lay_.raw()) line += ' ' + quoted(std::string(reinterpret_cast<const char*>(bytes), len));
        if (const std::string t = tail(bytes, len); !t.empty()) line += std::string(" ") + kTailKey + "=" + t;
        if (lay_.variable() && !lay_.raw()) line += std::string(" ") + kLenKey + "=" + std::to_string(len);
        std::cout << line << '\n';
    }

    // The bytes no whole field covers, in hex.
    std::string tail(const uint8_t* bytes, uint32_t len) const {
        if (!lay_.has_tail()) return {};
        const uint32_t at = lay_.covered(len);
        return hex_of(bytes + at, len - at);
    }

    const Layout& lay_;
    std::string format_; // text, csv or json
    bool deleted_;       // whether deleted records are written, and so marked
};


} // namespace zrtool
