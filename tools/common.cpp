// zrtool: failures, status texts, owned handles and files, the progress bar.
#include "common.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace zrtool {

void fail(const std::string& what) { throw Failure(kExitFailed, what); }
void usage(const std::string& what) { throw Failure(kExitUsage, what); }

std::string status_text(int status) {
    // A value wider than a status is no status either; it keeps its number.
    if (status < INT16_MIN || status > INT16_MAX) return "status " + std::to_string(status);
    return std::string(zr_status_text(static_cast<int16_t>(status))) + " (" + std::to_string(status) + ")";
}

void check_status(int status, const char* call, const std::string& file) {
    if (status >= 0) return;
    fail(std::string(call) + " on " + file + ": " + status_text(status));
}

void need_files(const std::string& path, const std::vector<std::string>& more) {
    if (access(path.c_str(), F_OK) != 0) fail(path + ": no such file");
    for (const std::string& p : more)
        if (access(p.c_str(), F_OK) != 0) fail(p + ": no such file");
}

void note(const std::string& line) { std::cerr << "zrtool: " << line << '\n'; }

Client::Client() : h_(ZRINIT()) {
    if (h_ < 0) fail("ZRINIT: " + status_text(h_));
}

Client::~Client() {
    ZRFREE(h_);
    ZRREMWIN(h_);
}

DataFile::DataFile(Client& c, const std::string& path) : c_(c), path_(path) {
    const int16_t k = ZROPEND(path.c_str(), c.h());
    if (k == ZR_NO_DATA_FILE) fail(path + ": no such file");
    if (k < 0) fail("ZROPEND on " + path + ": " + status_text(k) + " (zrtool check names what is wrong with it)");
    k_ = k;
}

DataFile::~DataFile() {
    if (k_ >= 0) ZRCLOSED(k_, c_.h());
}

int16_t DataFile::open_index(const std::string& path) {
    // One cursor flag per index the file may hold; the open reads as many as
    // the file has indexes.
    char flags[8] = {'y', 'y', 'y', 'y', 'y', 'y', 'y', 'y'};
    const int16_t l = ZROPENI(k_, path.c_str(), flags, c_.h());
    if (l == ZR_NO_INDEX_FILE) fail(path + ": no such file");
    if (l < 0) fail("ZROPENI on " + path + ": " + status_text(l) + " (zrtool check names what is wrong with it)");
    indexes_.emplace_back(l, path);
    return l;
}

int DataFile::index_count(int16_t l) const {
    int n = 0;
    for (int16_t nl = 0; nl < 8; ++nl) {
        uint16_t order, nodesize;
        char ret;
        _zrkeys keys;
        if (ZRSTATI(k_, l, nl, &order, &nodesize, &ret, &keys, c_.h()) != 0) break;
        ++n;
    }
    return n;
}

const std::string& DataFile::index_path(int16_t l) const {
    for (const auto& [slot, p] : indexes_)
        if (slot == l) return p;
    static const std::string none;
    return none;
}

DataFile::Stat DataFile::stat() const {
    Stat s;
    check_status(ZRSTATD(k_, &s.numrec, &s.delrec, &s.size, &s.currec, &s.fields, c_.h()), "ZRSTATD", path_);
    return s;
}

void DataFile::close() {
    if (k_ < 0) return;
    const int16_t k = k_;
    k_ = -1;
    check_status(ZRCLOSED(k, c_.h()), "ZRCLOSED", path_);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace {
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

ProgressBar::ProgressBar(std::string label, bool quiet)
    : label_(std::move(label)), enabled_(!quiet && stderr_is_terminal()) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    if (done > total) done = total;
    const int permille = static_cast<int>(done * 1000 / total);
    const int64_t t = now_ms();
    if (permille == last_permille_ || (drawn_ && t - last_ms_ < 100 && done != total)) return;
    last_permille_ = permille;
    last_ms_ = t;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu\033[K", label_.c_str(), bar.c_str(), permille / 10,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

std::function<void(uint64_t, uint64_t)> ProgressBar::callback() {
    if (!enabled_) return {};
    return [this](uint64_t done, uint64_t total) { update(done, total); };
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace zrtool
