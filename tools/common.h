// zrtool: what every subcommand shares: exit codes, failures and how a failed
// call is told, files opened with zrtool's words for a refusal (the handle and
// the files themselves are zr.hpp's objects), status names, the progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zr.hpp"

namespace zrtool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a damaged file, a refused line, a failed call
constexpr int kExitUsage = 2;  // the command line itself is wrong

// Thrown by a subcommand to end with a message on stderr and an exit code.
struct Failure : std::runtime_error {
    int code;
    Failure(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};
[[noreturn]] void fail(const std::string& what);
[[noreturn]] void usage(const std::string& what);

// The library's sentence for a status, with its value: "the key is not in the
// index (-13)"; "status N" for a number outside 16 bits.
std::string status_text(int status);
// The sentence without the call's name where it begins with it.
std::string status_text_after(const std::string& call, int status);
// A failed call as zrtool tells it: "CALL on FILE: <sentence> (-N)", the call
// named once, with the system's reason where there was one.
std::string failure_text(const zr::error& e);

// A message of the inspection calls with each "status -N" in it as the
// status's sentence.
std::string with_status_names(const std::string& text);

// Fails with "PATH: no such file" for each path that does not exist, and
// "PATH: a directory, not a file" for a directory: every subcommand says so
// in these words of the files it reads.
void need_files(const std::string& path, const std::vector<std::string>& more = {});

// "PATH: message", the path once: a message that begins with it already is
// given as it is.
std::string about(const std::string& path, const std::string& message);

// Fails while another program holds locks on any of the files, or has one of
// them open (in either mode: an open file holds a byte of it): a subcommand
// that puts new files in place of these would change them under it. `what`
// names the subcommand ("repair") in the advice.
void refuse_if_locked(const std::string& data, const std::vector<std::string>& indexes, const std::string& what);

// One line on stderr, prefixed with the program's name.
void note(const std::string& line);

// Who else may have the files while a subcommand works on them. alone: the
// files are opened in single-user mode, so the subcommand is refused while
// another program has them open, and no program opens them meanwhile (bulk
// work: load, import, index create, purge). with_programs: as alone when no
// program has them open; beside programs in multi-user mode, the client goes
// multi-user too, shares the files with them and waits for their locks as
// they do (reads and changes of single records). A file another program has
// open in single-user mode refuses both.
enum class Sharing { alone, with_programs };

// What another program's hold on a file says: "open in single-user mode by
// pid 123", or a plainer sentence when the system does not tell.
std::string holder_of(const std::string& path);
// What another program holds locked on a file: "record 5 is locked by another
// program (pid 123)".
std::string locked_part_of(const std::string& path);

// Opens a data file for a subcommand, a refusal said in zrtool's words (who
// holds it, that check names what is wrong with it). Close it with close() to
// learn the status: in single-user mode the header counters reach the disk
// only then.
zr::DataFile open_data(zr::Client& c, const std::string& path, Sharing sharing = Sharing::alone);
// Opens an index file over it with a cursor for every index, sharing as the
// data file was opened.
zr::IndexFile open_index(zr::Client& c, zr::DataFile& df, const std::string& path, Sharing sharing = Sharing::alone);

// Room for any record a data file can hold.
constexpr size_t kRecordBuffer = 65536;

// A bar on stderr for long work, drawn only when stderr is a terminal and the
// caller did not ask for quiet; redrawn at most a few times a second.
class ProgressBar {
public:
    ProgressBar(std::string label, bool quiet);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(uint64_t done, uint64_t total);
    void finish();
    bool shown() const { return enabled_; }
    // For the inspection calls.
    std::function<void(uint64_t, uint64_t)> callback();

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int last_permille_ = -1;
    int64_t last_ms_ = 0;
    int64_t start_ms_ = -1; // the first update, from which the rate is told
};

// Whether stderr is a terminal.
bool stderr_is_terminal();

// Text with the bytes that are not printable written as C escapes, in quotes.
std::string quoted(const std::string& s);

// A key as the inspection calls render it, its bytes past ASCII written as
// \xHH, with every run of such escapes that spells a UTF-8 character written
// as that character.
std::string utf8_shown(const std::string& rendered);

} // namespace zrtool
