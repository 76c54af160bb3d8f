/*
 * Gives a test a library without leftover handles and an empty directory as its working directory.
 * The client tables are global to the process, so the reset runs both before and after a test.
 */
#include "support/fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/client.h"
#include "lock/lock.h"
#include "os/os.h"
#include "os/test_hooks.h"
#include "support/layout.h"

namespace zrtest {

void reset_library() {
    // Faults go first, so that none left by a test disturbs the closing calls below.
    zr::os::fault_clear();
    for (int16_t h = 0; h < zr::kClients; ++h) {
        // A handle of -1 is not in use; for the others, data files are closed before the handle is
        // freed.
        if (__bthandle[h] == -1) continue;
        for (int16_t k = 0; k < zr::kDataSlots; ++k) {
            if (__zr[h][k].update == 'n' || __zr[h][k].update == 'y') ZRCLOSED(k, h);
        }
        ZRMUSER('n', h);
        ZRFREE(h);
        ZRREMWIN(h);
    }
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

void TempDirTest::SetUp() {
    reset_library();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrtest-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void TempDirTest::TearDown() {
    reset_library();
    // The old directory is restored before the temporary one is removed.
    if (chdir(old_cwd_.c_str()) != 0) std::perror("chdir");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool TempDirTest::exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> stamp_bytes(const char sig[3]) {
    return {0x20, static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(sig[2])};
}

std::vector<uint8_t> header_bytes(int32_t numrec, int32_t delrec, int32_t size, int32_t nextdata, int32_t fields) {
    std::vector<uint8_t> b(layout::kCounters);
    int32_t v[5] = {numrec, delrec, size, nextdata, fields};
    // Five counters of four bytes: fields, the last, lands in bytes 16 to 19.
    for (int i = 0; i < 5; ++i) put_le32(&b[i * 4], v[i]);
    return b;
}

} // namespace zrtest
