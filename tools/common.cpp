// zrtool: failures, status names, owned handles and files, the progress bar.
#include "common.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace zrtool {

void fail(const std::string& what) { throw Failure(kExitFailed, what); }
void usage(const std::string& what) { throw Failure(kExitUsage, what); }

namespace {
struct StatusName {
    int value;
    const char* name;
};
// Every failure value of zr.h under its constant's name; a value shared by two
// calls carries both names.
const StatusName kStatusNames[] = {
    {ZR_FILE_EXISTS, "ZR_FILE_EXISTS"},
    {ZR_NO_DATA_FILE, "ZR_NO_DATA_FILE"},
    {ZR_NO_INDEX_FILE, "ZR_NO_INDEX_FILE"},
    {ZR_LAST_RECORD, "ZR_LAST_RECORD"},
    {ZR_NEED_FIXED, "ZR_NEED_FIXED"},
    {ZR_FIRST_RECORD, "ZR_FIRST_RECORD"},
    {ZR_NOT_DELETED, "ZR_NOT_DELETED"},
    {ZR_ALREADY_DELETED, "ZR_ALREADY_DELETED"},
    {ZR_NO_RECORDS, "ZR_NO_RECORDS"},
    {ZR_NO_CURRENT_KEY, "ZR_NO_CURRENT_KEY"},
    {ZR_END_OF_INDEX, "ZR_END_OF_INDEX"},
    {ZR_BEGIN_OF_INDEX, "ZR_BEGIN_OF_INDEX"},
    {ZR_KEY_NOT_FOUND, "ZR_KEY_NOT_FOUND"},
    {ZR_KEY_RECORD_DELETED, "ZR_KEY_RECORD_DELETED"},
    {ZR_KEY_RECORD_NOT_DELETED, "ZR_KEY_RECORD_NOT_DELETED"},
    {ZR_LENGTH_CHANGED, "ZR_LENGTH_CHANGED"},
    {ZR_EMPTY_FIRST, "ZR_EMPTY_FIRST"},
    {ZR_EMPTY_LAST, "ZR_EMPTY_LAST"},
    {ZR_NOTHING_TO_PURGE, "ZR_NOTHING_TO_PURGE"},
    {ZR_KEY_CHANGED, "ZR_KEY_CHANGED"},
    {ZR_CURSOR_KEY_DELETED, "ZR_CURSOR_KEY_DELETED"},
    {ZR_CURSOR_KEY_NOT_DELETED, "ZR_CURSOR_KEY_NOT_DELETED"},
    {ZR_CURRENT_DELETED, "ZR_CURRENT_DELETED"},
    {ZR_CURRENT_NOT_DELETED, "ZR_CURRENT_NOT_DELETED"},
    {ZR_DB3_EXISTS, "ZR_DB3_EXISTS"},
    {ZR_DB3_BAD_COLUMNS, "ZR_DB3_BAD_COLUMNS"},
    {ZR_DB3_VARIABLE, "ZR_DB3_VARIABLE"},
    {ZR_DB3_TOO_LONG, "ZR_DB3_TOO_LONG"},
    {ZR_PARTIAL_NOT_FOUND, "ZR_PARTIAL_NOT_FOUND"},
    {ZR_REBUILD_NO_FILE, "ZR_REBUILD_NO_FILE"},
    {ZR_DB3_NOMEM_FIELDS, "ZR_DB3_NOMEM_FIELDS"},
    {ZR_UPDATE_DELETED, "ZR_UPDATE_DELETED/ZR_DB3_NOMEM_MAPPING"},
    {ZR_UPCI_DELETED, "ZR_UPCI_DELETED"},
    {ZR_UPI_DELETED, "ZR_UPI_DELETED"},
    {ZR_BAD_RECORD_SIZE, "ZR_BAD_RECORD_SIZE"},
    {ZR_CLIENT_NOT_INIT, "ZR_CLIENT_NOT_INIT"},
    {ZR_NO_FREE_SLOT, "ZR_NO_FREE_SLOT"},
    {ZR_BAD_ORDER, "ZR_BAD_ORDER"},
    {ZR_BAD_STRING_SIZE, "ZR_BAD_STRING_SIZE"},
    {ZR_BAD_KEY_TYPE, "ZR_BAD_KEY_TYPE"},
    {ZR_INDEX_EXISTS, "ZR_INDEX_EXISTS"},
    {ZR_BAD_SEGMENT_COUNT, "ZR_BAD_SEGMENT_COUNT"},
    {ZR_BAD_SEGMENT_OFFSET, "ZR_BAD_SEGMENT_OFFSET"},
    {ZR_TOO_MANY_INDEX_FILES, "ZR_TOO_MANY_INDEX_FILES"},
    {ZR_BAD_DATA_NUMBER, "ZR_BAD_DATA_NUMBER"},
    {ZR_DATA_NOT_OPEN, "ZR_DATA_NOT_OPEN"},
    {ZR_NOMEM_INDEX_FILE, "ZR_NOMEM_INDEX_FILE"},
    {ZR_NODE_TOO_LARGE, "ZR_NODE_TOO_LARGE"},
    {ZR_BAD_CURSOR_FLAG, "ZR_BAD_CURSOR_FLAG"},
    {ZR_NOMEM_INDEX, "ZR_NOMEM_INDEX"},
    {ZR_NOMEM_ROOT, "ZR_NOMEM_ROOT"},
    {ZR_NOMEM_CURSOR, "ZR_NOMEM_CURSOR"},
    {ZR_NOMEM_WORK, "ZR_NOMEM_WORK"},
    {ZR_BAD_INDEX_FILE_NUMBER, "ZR_BAD_INDEX_FILE_NUMBER"},
    {ZR_INDEX_FILE_NOT_OPEN, "ZR_INDEX_FILE_NOT_OPEN"},
    {ZR_BAD_SIGNATURE, "ZR_BAD_SIGNATURE"},
    {ZR_BAD_RECORD_LENGTH, "ZR_BAD_RECORD_LENGTH"},
    {ZR_NOMEM_PATH, "ZR_NOMEM_PATH"},
    {ZR_NOMEM_KEYSAVE, "ZR_NOMEM_KEYSAVE"},
    {ZR_NO_CURRENT, "ZR_NO_CURRENT"},
    {ZR_BAD_RECORD_NUMBER, "ZR_BAD_RECORD_NUMBER"},
    {ZR_UPCD_NO_CURRENT, "ZR_UPCD_NO_CURRENT"},
    {ZR_DELCD_NO_CURRENT, "ZR_DELCD_NO_CURRENT"},
    {ZR_BAD_VERSION_TYPE, "ZR_BAD_VERSION_TYPE"},
    {ZR_CLOSE_DATA, "ZR_CLOSE_DATA"},
    {ZR_CLOSE_INDEX, "ZR_CLOSE_INDEX"},
    {ZR_DB3_READ_HEADER, "ZR_DB3_READ_HEADER"},
    {ZR_DB3_OPEN, "ZR_DB3_OPEN"},
    {ZR_DB3_SEEK, "ZR_DB3_SEEK"},
    {ZR_DB3_NOMEM_RECORD, "ZR_DB3_NOMEM_RECORD"},
    {ZR_DB3_READ_RECORD, "ZR_DB3_READ_RECORD"},
    {ZR_DB3_CLOSE, "ZR_DB3_CLOSE"},
    {ZR_DB3_CREATE, "ZR_DB3_CREATE"},
    {ZR_IP_BAD_SEGMENTS, "ZR_IP_BAD_SEGMENTS"},
    {ZR_IP_BAD_LENGTH, "ZR_IP_BAD_LENGTH"},
    {ZR_BAD_AUTOUP_FLAG, "ZR_BAD_AUTOUP_FLAG"},
    {ZR_IPP_BAD_SEGMENTS, "ZR_IPP_BAD_SEGMENTS"},
    {ZR_IPP_BAD_LENGTH, "ZR_IPP_BAD_LENGTH"},
    {ZR_TRUNCATE, "ZR_TRUNCATE"},
    {ZR_BAD_PRECISION, "ZR_BAD_PRECISION"},
    {ZR_BAD_MULTI_FLAG, "ZR_BAD_MULTI_FLAG"},
    {ZR_LOCKED, "ZR_LOCKED"},
    {ZR_NO_LOCKING, "ZR_NO_LOCKING"},
    {ZR_LOCK_FAILED, "ZR_LOCK_FAILED"},
    {ZR_LOCKI_NOT_MULTI, "ZR_LOCKI_NOT_MULTI"},
    {ZR_MULTI_ALREADY_ON, "ZR_MULTI_ALREADY_ON"},
    {ZR_NOMEM_LOCK_TABLE, "ZR_NOMEM_LOCK_TABLE"},
    {ZR_LOCK_NO_POSITION, "ZR_LOCK_NO_POSITION"},
    {ZR_UNLOCK_NOT_HELD, "ZR_UNLOCK_NOT_HELD"},
    {ZR_UNLOCK_NOT_HELD_FULL, "ZR_UNLOCK_NOT_HELD_FULL"},
    {ZR_LOCK_TABLE_FULL, "ZR_LOCK_TABLE_FULL"},
    {ZR_RECORD_COUNT_CHANGED, "ZR_RECORD_COUNT_CHANGED"},
    {ZR_LOCKD_NOT_MULTI, "ZR_LOCKD_NOT_MULTI"},
    {ZR_LOCKDR_NOT_MULTI, "ZR_LOCKDR_NOT_MULTI"},
    {ZR_LOCKDR_BAD_RECORD, "ZR_LOCKDR_BAD_RECORD"},
    {ZR_ULALL_NOT_MULTI, "ZR_ULALL_NOT_MULTI"},
    {ZR_TOO_MANY_INDEXES, "ZR_TOO_MANY_INDEXES"},
    {ZR_WRITE_FIELD, "ZR_WRITE_FIELD"},
    {ZR_TOO_MANY_FIELDS, "ZR_TOO_MANY_FIELDS/ZR_READ_FIELDS_FIRST"},
    {ZR_READ_FIELDS, "ZR_READ_FIELDS"},
    {ZR_DUPLICATE_KEY, "ZR_DUPLICATE_KEY"},
    {ZR_NO_SHARING, "ZR_NO_SHARING"},
    {ZR_NOMEM_CURSOR_PATH, "ZR_NOMEM_CURSOR_PATH"},
    {ZR_BAD_INDEX_NUMBER, "ZR_BAD_INDEX_NUMBER"},
    {ZR_BAD_MAJOR_VERSION, "ZR_BAD_MAJOR_VERSION"},
    {ZR_BAD_MINOR_VERSION, "ZR_BAD_MINOR_VERSION"},
    {ZR_SEEK_HEADER_WRITE, "ZR_SEEK_HEADER_WRITE"},
    {ZR_BEGIN_REPOSITION, "ZR_BEGIN_REPOSITION"},
    {ZR_END_REPOSITION, "ZR_END_REPOSITION"},
    {ZR_FLUSH, "ZR_FLUSH"},
    {ZR_UPCD_DELETED, "ZR_UPCD_DELETED"},
    {ZR_CREATE_DATA, "ZR_CREATE_DATA"},
    {ZR_SEEK_STAMP, "ZR_SEEK_STAMP"},
    {ZR_WRITE_STAMP, "ZR_WRITE_STAMP"},
    {ZR_SEEK_HEADER_READ, "ZR_SEEK_HEADER_READ"},
    {ZR_WRITE_HEADER, "ZR_WRITE_HEADER"},
    {ZR_CREATE_INDEX, "ZR_CREATE_INDEX"},
    {ZR_RESTORE_WORK_FIRST, "ZR_RESTORE_WORK_FIRST"},
    {ZR_RESTORE_WORK_SECOND, "ZR_RESTORE_WORK_SECOND"},
    {ZR_SEEK_INDEX_HEADER_WRITE, "ZR_SEEK_INDEX_HEADER_WRITE"},
    {ZR_SEEK_NODE_WRITE, "ZR_SEEK_NODE_WRITE"},
    {ZR_WRITE_NODE, "ZR_WRITE_NODE"},
    {ZR_OPEN_DATA, "ZR_OPEN_DATA"},
    {ZR_READ_HEADER, "ZR_READ_HEADER"},
    {ZR_SEEK_SIGNATURE, "ZR_SEEK_SIGNATURE"},
    {ZR_READ_SIGNATURE, "ZR_READ_SIGNATURE"},
    {ZR_OPEN_INDEX, "ZR_OPEN_INDEX"},
    {ZR_SEEK_INDEX_HEADER_READ, "ZR_SEEK_INDEX_HEADER_READ"},
    {ZR_SEEK_NODE_READ, "ZR_SEEK_NODE_READ"},
    {ZR_READ_NODE, "ZR_READ_NODE"},
    {ZR_READ_INDEX_HEADER, "ZR_READ_INDEX_HEADER"},
    {ZR_WRITE_INDEX_HEADER, "ZR_WRITE_INDEX_HEADER"},
    {ZR_SEEK_RECORD_WRITE, "ZR_SEEK_RECORD_WRITE"},
    {ZR_WRITE_RECORD_FIRST, "ZR_WRITE_RECORD_FIRST"},
    {ZR_WRITE_RECORD_LAST, "ZR_WRITE_RECORD_LAST"},
    {ZR_READ_RECORD_FIRST, "ZR_READ_RECORD_FIRST"},
    {ZR_READ_RECORD_LAST, "ZR_READ_RECORD_LAST"},
    {ZR_SEEK_RECORD, "ZR_SEEK_RECORD"},
    {ZR_READ_PREFIX, "ZR_READ_PREFIX"},
    {ZR_DELD_SEEK_MARK, "ZR_DELD_SEEK_MARK"},
    {ZR_UNDELD_SEEK_MARK, "ZR_UNDELD_SEEK_MARK"},
    {ZR_NULL_CHILD, "ZR_NULL_CHILD"},
    {ZR_DELI_SEEK_MARK, "ZR_DELI_SEEK_MARK"},
    {ZR_UNDELI_SEEK_MARK, "ZR_UNDELI_SEEK_MARK"},
    {ZR_DELCI_SEEK_MARK, "ZR_DELCI_SEEK_MARK"},
    {ZR_UDELCI_SEEK_MARK, "ZR_UDELCI_SEEK_MARK"},
    {ZR_DELCD_SEEK_MARK, "ZR_DELCD_SEEK_MARK"},
    {ZR_UDELCD_SEEK_MARK, "ZR_UDELCD_SEEK_MARK"},
    {ZR_SEEK_VERSION, "ZR_SEEK_VERSION"},
    {ZR_READ_VERSION, "ZR_READ_VERSION"},
    {ZR_DB3_WRITE_PREFIX, "ZR_DB3_WRITE_PREFIX"},
    {ZR_DB3_WRITE_RESERVED, "ZR_DB3_WRITE_RESERVED"},
    {ZR_DB3_BAD_COLUMN_TYPE, "ZR_DB3_BAD_COLUMN_TYPE"},
    {ZR_DB3_WRITE_COLUMN, "ZR_DB3_WRITE_COLUMN"},
    {ZR_DB3_WRITE_TERMINATOR, "ZR_DB3_WRITE_TERMINATOR"},
    {ZR_DB3_BAD_FIELD_TYPE, "ZR_DB3_BAD_FIELD_TYPE"},
    {ZR_DB3_WRITE_TEXT, "ZR_DB3_WRITE_TEXT"},
    {ZR_DB3_SEEK_RECORD_LENGTH, "ZR_DB3_SEEK_RECORD_LENGTH"},
    {ZR_DB3_WRITE_RECORD_LENGTH, "ZR_DB3_WRITE_RECORD_LENGTH"},
    {ZR_DB3_WRITE_DELETE_FLAG, "ZR_DB3_WRITE_DELETE_FLAG"},
    {ZR_REBUILD_OPEN, "ZR_REBUILD_OPEN"},
    {ZR_REBUILD_LENGTH, "ZR_REBUILD_LENGTH"},
    {ZR_LOCK_RESTORE_POSITION, "ZR_LOCK_RESTORE_POSITION"},
    {ZR_OPEN_LOCKED, "ZR_OPEN_LOCKED"},
    {ZR_WRITE_INDEX_COUNT, "ZR_WRITE_INDEX_COUNT"},
    {ZR_SEEK_INDEX_COUNT, "ZR_SEEK_INDEX_COUNT"},
    {ZR_READ_INDEX_COUNT, "ZR_READ_INDEX_COUNT"},
    {ZR_NO_FREE_CLIENT, "ZR_NO_FREE_CLIENT"},
    {ZR_BAD_CLIENT, "ZR_BAD_CLIENT"},
};
} // namespace

std::string status_text(int status) {
    for (const StatusName& s : kStatusNames)
        if (s.value == status) return std::string(s.name) + " (" + std::to_string(status) + ")";
    return "status " + std::to_string(status);
}

void check_status(int status, const char* call, const std::string& file) {
    if (status >= 0) return;
    fail(std::string(call) + " on " + file + ": " + status_text(status));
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
