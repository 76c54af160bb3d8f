// A call whose last unlock the system refuses leaves a range locked: in
// multi-user mode it answers that refusal, never success, whatever it did
// before, and the range stays listed so that the client can let it go.
#include "support/fixture.h"
#include "support/indexes.h"
#include "support/locks.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/test_hooks.h"

namespace {

constexpr int32_t kSize = 8;

class RefusedUnlock : public zrtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        zrtest::reset_library();
        zr::os::fault_hold_clock(true); // the refused unlock is asked again back to back
    }
    void TearDown() override {
        zr::os::fault_hold_clock(false);
        zrtest::reset_library();
        TempDirTest::TearDown();
    }

    // A data file of three records (a 4-byte number and 4 bytes of text), an
    // index on the number, in multi-user mode.
    void make_files() {
        for (const char* f : {"d.dat", "d.idx", "x.dbf"}) std::filesystem::remove(f);
        h = ZRINIT();
        ASSERT_GE(h, 0);
        _zr_field fields[2] = {{'l', "number", 0}, {'s', "text", 4}};
        k = ZRCRDATA("d.dat", kSize, 2, fields, h);
        ASSERT_GE(k, 0);
        _zrcrind d = zrtest::index_on('l', 4, 0, 4);
        ASSERT_EQ(ZRCRIND(k, "d.idx", 1, &d, h), 0);
        for (int32_t n : {10, 20, 30}) ASSERT_EQ(ZRADD(k, record(n).data(), kSize, 'n', h), 0);
        ASSERT_EQ(ZRMUSER('y', h), 0);
    }
    void close_files() {
        ZRCLOSED(k, h);
        ZRFREE(h);
        ZRREMWIN(h);
    }
    static std::vector<uint8_t> record(int32_t n) {
        std::vector<uint8_t> r(kSize, 't');
        std::memcpy(r.data(), &n, 4);
        return r;
    }

    int16_t h = -1, k = -1;
};

TEST_F(RefusedUnlock, TheCallAnswersTheRefusal) {
    struct Case {
        const char* what;
        std::function<int16_t(int16_t k, int16_t h)> call;
        std::function<void(int16_t k, int16_t h)> before = nullptr; // places the cursors
    };
    std::vector<uint8_t> buf(kSize), dum(kSize + 4);
    const int32_t twenty = 20, two = 2, forty = 40;
    int32_t rec = 0;
    const Case cases[] = {
        {"ZREXPDB3", [&](int16_t k, int16_t h) { return ZREXPDB3(k, "x.dbf", nullptr, 0, buf.data(), h); }},
        {"ZRDELD", [&](int16_t k, int16_t h) { return ZRDELD(k, 2, h); }},
        {"ZRDELCD", [&](int16_t k, int16_t h) { return ZRDELCD(k, h); }},
        {"ZRDELI", [&](int16_t k, int16_t h) { return ZRDELI(k, 0, 0, &twenty, h); }},
        {"ZRUNDELI", [&](int16_t k, int16_t h) { return ZRUNDELI(k, 0, 0, &twenty, h); },
         [](int16_t k, int16_t h) { ZRDELD(k, 2, h); }},
        {"ZRUPD in place", [&](int16_t k, int16_t h) {
             return ZRUPD(k, 2, record(twenty).data(), kSize, nullptr, dum.data(), 1, h);
         }},
        {"ZRUPD moved", [&](int16_t k, int16_t h) {
             return ZRUPD(k, 2, record(forty).data(), kSize, nullptr, dum.data(), 1, h);
         }},
        {"ZRADD", [&](int16_t k, int16_t h) { return ZRADD(k, record(forty).data(), kSize, 'n', h); }},
        {"ZRGETI", [&](int16_t k, int16_t h) { return ZRGETI(k, 0, 0, &twenty, buf.data(), nullptr, h); }},
        {"ZRGETIP", [&](int16_t k, int16_t h) { return ZRGETIP(k, 0, 0, &twenty, 1, 4, buf.data(), nullptr, h); }},
        {"ZRGETIPP", [&](int16_t k, int16_t h) {
             return ZRGETIPP(k, 0, 0, &twenty, 1, 4, buf.data(), nullptr, h);
         }},
        {"ZRGETFI", [&](int16_t k, int16_t h) { return ZRGETFI(k, 0, 0, buf.data(), nullptr, h); }},
        {"ZRSTATI", [&](int16_t k, int16_t h) { return ZRSTATI(k, 0, 0, nullptr, nullptr, nullptr, nullptr, h); }},
        {"ZRSETI2D", [&](int16_t k, int16_t h) { return ZRSETI2D(k, 0, 0, buf.data(), dum.data(), &rec, h); },
         [&](int16_t k, int16_t h) { ZRGETD(k, two, buf.data(), nullptr, h); }},
        {"ZRGETNI", [&](int16_t k, int16_t h) { return ZRGETNI(k, 0, 0, buf.data(), nullptr, h); },
         [&](int16_t k, int16_t h) { ZRGETFI(k, 0, 0, buf.data(), nullptr, h); }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // The run without failures: how many lock requests the call makes, the
        // last of them its last unlock.
        make_files();
        if (t.before) t.before(k, h);
        zr::os::fault_clear();
        ASSERT_GE(t.call(k, h), 0);
        const uint64_t locks = zr::os::fault_count(zr::os::Op::lock);
        ASSERT_GT(locks, 0u);
        ASSERT_TRUE(zrtest::table_empty(h));
        close_files();

        make_files();
        if (t.before) t.before(k, h);
        zr::os::fault_clear();
        zr::os::fault_set(zr::os::Op::lock, static_cast<uint32_t>(locks), true);
        const int16_t s = t.call(k, h);
        zr::os::fault_clear();
        EXPECT_EQ(s, ZR_LOCK_FAILED);
        // The range the system kept is listed, and lets go when asked.
        EXPECT_FALSE(zrtest::table_empty(h));
        EXPECT_GE(ZRULALLD(k, h), 0);
        EXPECT_GE(ZRULALLI(k, 0, h), 0);
        EXPECT_TRUE(zrtest::table_empty(h));
        close_files();
    }
}

} // namespace
