// What the system tells about files and processes: a file's device and inode,
// the processes, their descriptors and what those refer to. This is the one
// part of inspection that asks the system itself: the platform layer serves
// the library's own files, not the system's process table.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>

#include "inspect/files.h"
#include "os/os.h"

namespace zr::inspect::detail {

namespace {

bool id_of(const struct stat& st, FileId* out) {
    out->major = major(st.st_dev);
    out->minor = minor(st.st_dev);
    out->ino = st.st_ino;
    return true;
}

// The entries of a directory that are numbers.
template <typename T>
std::vector<T> numbered_entries(const std::string& dir) {
    std::vector<T> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long long v = std::strtoll(e->d_name, &end, 10);
        if (end != e->d_name && *end == 0 && v >= 0) out.push_back(static_cast<T>(v));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

bool file_id(const std::string& path, FileId* out) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && id_of(st, out);
}

bool read_text(const std::string& path, std::string* out) {
    out->clear();
    const int h = os::os_open_read(path.c_str());
    if (h < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const int32_t n = os::os_read(h, buf, sizeof buf);
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    os::os_close(h);
    return ok;
}

std::vector<int64_t> process_ids() { return numbered_entries<int64_t>("/proc"); }

std::vector<int> descriptors(int64_t pid) { return numbered_entries<int>("/proc/" + std::to_string(pid) + "/fd"); }

bool descriptor_id(int64_t pid, int fd, FileId* out) {
    return file_id("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), out);
}

} // namespace zr::inspect::detail
