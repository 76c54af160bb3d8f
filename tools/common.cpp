// zrtool: failures, status texts, the opens of files, the progress bar.
#include "common.h"

#include "field_codec.h"
#include "inspect/inspect.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <regex>
#include <system_error>

namespace zrtool {

// Gives the subcommands their common ground: errors thrown as Failure with an exit code, library
// handles closed by destructors, and a progress bar on stderr. Negative statuses from library
// calls become sentences through status_text and end in fail. A DataFile keeps a reference to its
// Client and uses that handle in every library call, so the Client must outlive it. The progress
// bar keeps its timing and last drawn figure between updates, and finish wipes what it drew.
void fail(const std::string& what) { throw Failure(kExitFailed, what); }
void usage(const std::string& what) { throw Failure(kExitUsage, what); }

std::string status_text(int status) {
    const std::string sentence = zr::category().message(status);
    // A value wider than a status is no status either: "status N" alone.
    if (status < INT16_MIN || status > INT16_MAX) return sentence;
    return sentence + " (" + std::to_string(status) + ")";
}

std::string status_text_after(const std::string& call, int status) {
    const std::string text = status_text(status);
    // Sentences that begin with their call's name say it once.
    if (text.compare(0, call.size() + 2, call + ": ") == 0) return text.substr(call.size() + 2);
    return text;
}

std::string failure_text(const zr::error& e) {
    // A call on no file is told as the library tells it.
    if (e.file().empty()) return e.what();
    const int reason = e.system_errno();
    return std::string(e.call()) + " on " + e.file() + ": " + status_text_after(e.call(), e.status()) +
           (reason ? ": " + std::generic_category().message(reason) : std::string());
}

// "status -1029" in a message as the status's sentence.
std::string with_status_names(const std::string& text) {
    static const std::regex number("status (-[0-9]+)");
    std::string out;
    auto from = text.cbegin();
    // Copies the text between matches unchanged and puts a sentence in place of each match; from
    // marks where the uncopied rest begins. Only negative numbers match, so "status 5" stays as it
    // is.
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
        out.append(from, text.cbegin() + it->position());
        out += status_text(std::stoi((*it)[1].str()));
        from = text.cbegin() + it->position() + it->length();
    }
    out.append(from, text.cend());
    return out;
}

namespace {
std::string by_pid(int64_t pid) { return pid ? " (pid " + std::to_string(pid) + ")" : std::string(); }
} // namespace

void refuse_if_locked(const std::string& data, const std::vector<std::string>& indexes, const std::string& what) {
    std::vector<zr::inspect::HeldLock> locks;
    std::string error;
    if (!zr::inspect::held_locks(data, indexes, &locks, &error) || locks.empty()) return;
    // An open file's hold tells more than the locks of its calls.
    const auto open = std::find_if(locks.begin(), locks.end(), [](const auto& l) { return l.open_hold; });
    const zr::inspect::HeldLock& l = open != locks.end() ? *open : locks.front();
    fail(l.file + (l.open_hold ? " is " + l.what + " by another program" : " is locked by another program") +
         by_pid(l.pid) + "; " + what + " when no program has the files open");
}

std::string holder_of(const std::string& path) {
    std::vector<zr::inspect::HeldLock> locks;
    std::string error;
    if (zr::inspect::held_locks(path, {}, &locks, &error))
        for (const auto& l : locks)
            if (l.open_hold) return path + " is " + l.what + " by another program" + by_pid(l.pid);
    return path + " is open in another program, in a mode that does not share it";
}

std::string locked_part_of(const std::string& path) {
    std::vector<zr::inspect::HeldLock> locks;
    std::string error;
    if (zr::inspect::held_locks(path, {}, &locks, &error))
        for (const auto& l : locks)
            if (!l.open_hold) return path + ": " + l.what + " is locked by another program" + by_pid(l.pid);
    return path + ": another program holds part of it locked";
}

namespace {
void need_file(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) fail(path + ": no such file");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) fail(path + ": a directory, not a file");
}
} // namespace

void need_files(const std::string& path, const std::vector<std::string>& more) {
    need_file(path);
    for (const std::string& p : more) need_file(p);
}

std::string about(const std::string& path, const std::string& message) {
    if (message.compare(0, path.size() + 2, path + ": ") == 0) return message;
    return path + ": " + message;
}

void note(const std::string& line) { std::cerr << "zrtool: " << line << '\n'; }

namespace {

// ZR_OPEN_ELSEWHERE from an open: beside programs the client switches to
// multi-user mode, when it is not in it, and the open is made again (true);
// otherwise the failure names the holder.
bool share_or_fail(zr::Client& c, const std::string& path, Sharing sharing) {
    if (sharing == Sharing::with_programs) {
        try {
            c.multi_user(true);
            return true;
        } catch (const zr::error&) {
            // Multi-user already, or the system cannot share: the holder is named.
        }
    }
    fail(holder_of(path) + "; run this when no program has the files open" +
         (sharing == Sharing::with_programs ? std::string() : " (this subcommand works on them alone)"));
}

// The refusals of an open, and their words.
struct OpenCall {
    const char* call; // "ZROPEND"
    const char* kind; // "a data file"
    int16_t locked;   // another program's lock refused the open
    int16_t missing;  // no such file
};

// The file `open` opens, a refusal said in zrtool's words: the program that
// holds it, a lock to wait for, that check names what is wrong with it. A
// failure of a call after the open itself is told as it is.
template <class Open>
auto opened(zr::Client& c, const std::string& path, Sharing sharing, const OpenCall& o, Open&& open)
    -> decltype(open()) {
    if (std::error_code ec; std::filesystem::is_directory(path, ec))
        fail(path + ": a directory, not " + o.kind);
    for (bool again = true;; again = false) {
        try {
            return open();
        } catch (const zr::error& e) {
            const int16_t s = e.status();
            if (s == ZR_OPEN_ELSEWHERE && again && share_or_fail(c, path, sharing)) continue;
            if (s == ZR_OPEN_ELSEWHERE) fail(holder_of(path) + "; run this when no program has the files open");
            // The open takes the whole file for a moment, which a lock of
            // another program refuses: nothing was changed.
            if (s == o.locked) fail(locked_part_of(path) + "; nothing was changed, try again once it lets go");
            if (s == o.missing) fail(path + ": no such file");
            if (std::string_view(e.call()) != o.call) throw;
            fail(std::string(o.call) + " on " + path + ": " + status_text_after(o.call, s) +
                 " (zrtool check names what is wrong with it)");
        }
    }
}

} // namespace

zr::DataFile open_data(zr::Client& c, const std::string& path, Sharing sharing) {
    return opened(c, path, sharing, {"ZROPEND", "a data file", ZR_OPEN_LOCKED, ZR_NO_DATA_FILE},
                  [&] { return c.open(path); });
}

zr::IndexFile open_index(zr::Client& c, zr::DataFile& df, const std::string& path, Sharing sharing) {
    return opened(c, path, sharing, {"ZROPENI", "an index file", ZR_LOCKED, ZR_NO_INDEX_FILE},
                  [&] { return df.open_index(path); });
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace {
int64_t now_ms() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences between two
    // readings are real elapsed time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

ProgressBar::ProgressBar(std::string label, bool quiet)
    : label_(std::move(label)), enabled_(!quiet && stderr_is_terminal()) {}

ProgressBar::~ProgressBar() { finish(); }

namespace {

// The terminal's width in columns, 80 when it cannot be told.
int terminal_columns() {
    winsize ws{};
    // A terminal may report a width of 0, which counts as not known.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string clock_text(int64_t seconds) {
    char buf[32];
    // 125 seconds give "2:05" and 3725 give "1:02:05".
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

} // namespace

void ProgressBar::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    // Keeps the figure at 1000 permille or less, so the count of unfilled cells below cannot go
    // negative.
    if (done > total) done = total;
    const int permille = static_cast<int>(done * 1000 / total);
    const int64_t t = now_ms();
    if (start_ms_ < 0) start_ms_ = t;
    // Draws only when the permille figure has changed and 100 ms have passed since the last
    // drawing. The final update is excused from the wait, so a full bar is not held back.
    if (permille == last_permille_ || (drawn_ && t - last_ms_ < 100 && done != total)) return;
    last_permille_ = permille;
    last_ms_ = t;
    // The figures: how far, how fast, how long still; the bar takes what room
    // the terminal's width leaves, and the figures go when there is none.
    char counts[96];
    std::snprintf(counts, sizeof counts, " %3d%% %llu/%llu", permille / 10, static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    std::string figures = counts;
    const int64_t elapsed = t - start_ms_;
    // Waits half a second before telling a rate, which also keeps the division away from zero.
    // With 2000 of 10000 done in 4000 ms the rate is 500/s and the line ends in "0:16 left".
    if (elapsed >= 500 && done > 0) {
        const double rate = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed);
        char speed[48];
        std::snprintf(speed, sizeof speed, " %.0f/s", rate);
        figures += speed;
        if (done < total) figures += " " + clock_text(static_cast<int64_t>((total - done) / rate)) + " left";
    }
    const int columns = terminal_columns() - 1; // the last column would wrap on some terminals
    std::string line = label_;
    // The 3 is for " [" and "]". On 80 columns, with a label of 6 and figures of 30 characters,
    // room is 79 - 36 - 3 = 40; at 250 permille that draws 10 marks and 30 dots.
    const int room = columns - static_cast<int>(label_.size() + figures.size()) - 3;
    if (room >= 10) {
        const int width = std::min(room, 40);
        const int filled = permille * width / 1000;
        line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
    }
    line += figures;
    // A line that wrapped could not be overwritten, since the carriage return goes back only to
    // the start of the last screen row.
    if (static_cast<int>(line.size()) > columns) line.resize(static_cast<size_t>(std::max(columns, 0)));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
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
    // An empty function means no progress is wanted; calling it would throw, so test it first. The
    // other one holds this object's address and must not be used after the bar is gone.
    if (!enabled_) return {};
    return [this](uint64_t done, uint64_t total) { update(done, total); };
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not compare as below 0x20; they pass through
    // unchanged, which leaves UTF-8 text readable.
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

std::string utf8_shown(const std::string& rendered) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The byte of an escape at `i`, or -1.
    auto byte_at = [&](size_t i) -> int {
        if (i + 4 > rendered.size() || rendered[i] != '\\' || rendered[i + 1] != 'x') return -1;
        const int a = hex(rendered[i + 2]), b = hex(rendered[i + 3]);
        return a < 0 || b < 0 ? -1 : a * 16 + b;
    };
    std::string out;
    size_t i = 0;
    while (i < rendered.size()) {
        const int lead = byte_at(i);
        const int more = lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2
                         : lead >= 0xf0 && lead <= 0xf4                                ? 3
                                                                                         : 0;
        if (more) {
            std::string bytes(1, static_cast<char>(lead));
            for (int k = 1; k <= more; ++k) {
                const int b = byte_at(i + 4 * k);
                if (b < 0) break;
                bytes += static_cast<char>(b);
            }
            if (static_cast<int>(bytes.size()) == more + 1 && valid_utf8(bytes)) {
                out += bytes;
                i += 4 * (more + 1);
                continue;
            }
        }
        out += rendered[i++];
    }
    return out;
}

} // namespace zrtool
