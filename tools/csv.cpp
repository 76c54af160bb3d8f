// zrtool: reading and writing comma-separated values.
#include "csv.h"

namespace zrtool {

namespace {
// Reads rows of comma-separated cells straight from a stream buffer and writes cells and rows back
// in the same form. The reader looks one character ahead with peek and consumes through get, which
// keeps the line and byte counts. Each call of next reads until it has a row, the end of input or
// a broken row, so a quoted cell may span several lines. The writing functions keep no state.
constexpr int kEof = std::char_traits<char>::eof();
}

int CsvReader::get() {
    const int c = in_.sbumpc();
    if (c == kEof) return c;
    ++bytes_;
    if (c == '\n') ++line_;
    return c;
}

void CsvReader::skip_line() {
    for (int c = get(); c != kEof && c != '\n'; c = get()) {
    }
}

CsvReader::Result CsvReader::next(std::vector<std::string>* cells, int64_t* line, std::string* error) {
    if (!started_) {
        started_ = true;
        // A byte-order mark some programs put at the head of the file.
        if (peek() == 0xef) {
            get();
            if (get() != 0xbb || get() != 0xbf) {
                *line = 1;
                *error = "the file begins with a broken byte-order mark";
                skip_line();
                return bad;
            }
        }
    }
    for (;;) {
        cells->clear();
        *line = line_;
        // Tested before a cell is begun, so a newline at the very end of the file does not produce
        // one more row.
        if (peek() == kEof) return end;
        std::string cell;
        bool quoted_cell = false;
        bool any = false; // whether this row has more than one empty cell
        for (;;) {
            int c = get();
            // A quote opens a quoted cell only as its first character; in ab"c it is plain text.
            if (!quoted_cell && cell.empty() && c == '"') {
                quoted_cell = true;
                any = true;
                for (;;) {
                    c = get();
                    if (c == kEof) {
                        *error = "a quote opened on this line is never closed";
                        return bad;
                    }
                    if (c == '"') {
                        // Two quotes in a row stand for one; a quote followed by anything else
                        // closes the cell.
                        if (peek() == '"') {
                            get();
                            cell += '"';
                            continue;
                        }
                        break;
                    }
                    cell += static_cast<char>(c);
                }
                c = get();
                if (c == '\r' && peek() == '\n') c = get();
                if (c != ',' && c != '\n' && c != kEof) {
                    *error = "text after a closing quote";
                    // When the offending character was itself a newline the line is already used
                    // up, and skipping would lose the next one.
                    if (c != '\n') skip_line();
                    return bad;
                }
            } else {
                while (c != ',' && c != '\n' && c != kEof) {
                    // Only a carriage return right before a newline ends the row; one standing
                    // alone stays in the cell.
                    if (c == '\r' && peek() == '\n') {
                        c = get();
                        break;
                    }
                    cell += static_cast<char>(c);
                    c = get();
                }
            }
            cells->push_back(std::move(cell));
            cell.clear();
            quoted_cell = false;
            if (c == ',') {
                any = true;
                continue;
            }
            break;
        }
        // A comma or a quote sets any, so a line holding just "" is a row with one empty cell, not
        // a blank line.
        if (!any && cells->size() == 1 && (*cells)[0].empty()) continue; // a blank line
        return row;
    }
}

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        // Doubles each quote: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_row(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        out += csv_cell(cells[i]);
    }
    out += '\n';
    return out;
}

} // namespace zrtool
