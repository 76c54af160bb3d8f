// zrtool: comma-separated values as dump writes them and load reads them:
// cells separated by commas, rows by LF or CRLF, a cell with a comma, a quote
// or a line break inside double quotes, a quote inside doubled.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zrtool {

class CsvReader {
public:
    explicit CsvReader(std::istream& in) : in_(*in.rdbuf()) {}

    enum Result { row, end, bad };
    // The next row and the line it begins on. Blank lines are passed over. A
    // row that breaks the quoting rules is `bad`, with a message, and reading
    // goes on at the next line.
    Result next(std::vector<std::string>* cells, int64_t* line, std::string* error);
    uint64_t bytes_read() const { return bytes_; }

private:
    int get();
    int peek() { return in_.sgetc(); }
    void skip_line();

    std::streambuf& in_;
    int64_t line_ = 1;
    uint64_t bytes_ = 0;
    bool started_ = false;
};

// One cell as CSV text, quoted when it must be.
std::string csv_cell(const std::string& s);
// A whole row, ended by a newline.
std::string csv_row(const std::vector<std::string>& cells);

} // namespace zrtool
