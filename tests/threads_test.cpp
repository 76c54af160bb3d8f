// Threads of one process, each on a client handle of its own, on the same files
// in multi-user mode: adds, lookups and walks at once, handles taken and given
// back again and again. Handles of different threads exclude each other through
// their locks as programs do; every record each thread added is there at the
// end, found by its key. Built with ThreadSanitizer too (the tsan preset).
#include "support/fixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::TempDirTest;

constexpr int kThreads = 4;
constexpr int kRounds = 3;         // handles taken and given back per thread
constexpr int kAddsPerRound = 40;
constexpr int32_t kSize = 16;

struct Rec {
    int32_t id;
    int32_t thread;
    char fill[8];
};
static_assert(sizeof(Rec) == kSize);

// Asks again while another handle holds what the call needs.
template <typename Call>
int16_t persist(Call call) {
    int16_t s = ZR_LOCKED;
    for (int i = 0; i < 100000; ++i) {
        s = call();
        if (s != ZR_LOCKED && s != ZR_OPEN_LOCKED && s != ZR_RECORD_COUNT_CHANGED) break;
        std::this_thread::yield();
    }
    return s;
}

class Threads : public TempDirTest {};

TEST_F(Threads, HandlesOfTheirOwnOnSharedFiles) {
    {
        const int16_t h = ZRINIT();
        ASSERT_GE(h, 0);
        ASSERT_EQ(ZRCRDATA("d", kSize, 0, nullptr, h), 0);
        _zrcrind c = zrtest::index_on('l', 4, 0, 3);
        ASSERT_EQ(ZRCRIND(0, "i", 1, &c, h), 0);
        ASSERT_EQ(ZRCLOSED(0, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
    }
    std::atomic<int> faults{0};
    std::vector<std::string> first(kThreads);
    auto worker = [&](int t) {
        auto fault = [&](const char* what, int16_t s) {
            if (faults.fetch_add(1) < 8) first[t] = std::string(what) + ": " + std::to_string(s);
        };
        for (int round = 0; round < kRounds; ++round) {
            const int16_t h = ZRINIT();
            if (h < 0) return fault("ZRINIT", h);
            int16_t s = ZRMUSER('y', h);
            const int16_t k = s ? s : persist([&] { return ZROPEND("d", h); });
            char ret = 'y';
            if (k < 0 || (s = persist([&] { return ZROPENI(k, "i", &ret, h); })) != 0) {
                fault("open", k < 0 ? k : s);
            } else {
                for (int n = 0; n < kAddsPerRound; ++n) {
                    Rec r{};
                    r.id = (round * kAddsPerRound + n) * kThreads + t;
                    r.thread = t;
                    std::memset(r.fill, 'a' + t, sizeof r.fill);
                    if ((s = persist([&] { return ZRADD(k, &r, 0, 'n', h); })) != 0) fault("ZRADD", s);
                    Rec got{};
                    int16_t del = -1;
                    int32_t key[2] = {r.id, 0};
                    s = persist([&] { return ZRGETI(k, 0, 0, key, &got, &del, h); });
                    if (s != 0 || std::memcmp(&got, &r, sizeof r) != 0) fault("ZRGETI", s);
                    if (n % 10 == 9) { // a short walk in key order
                        s = persist([&] { return ZRGETFI(k, 0, 0, &got, &del, h); });
                        for (int step = 0; step < 20 && s == 0; ++step)
                            s = persist([&] { return ZRGETNI(k, 0, 0, &got, &del, h); });
                        // At the end the cursor is placed on the last key anew, which another
                        // handle's lock can refuse (-308): the walk has reached the end either way.
                        if (s != 0 && s != ZR_END_OF_INDEX && s != ZR_END_REPOSITION) fault("walk", s);
                    }
                }
                if ((s = persist([&] { return ZRCLOSED(k, h); })) != 0) fault("ZRCLOSED", s);
            }
            ZRFREE(h);
            ZRREMWIN(h);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        if (!first[t].empty()) ADD_FAILURE() << "thread " << t << ": " << first[t];

    const int16_t h = ZRINIT();
    ASSERT_GE(h, 0);
    ASSERT_EQ(ZROPEND("d", h), 0);
    char ret = 'y';
    ASSERT_EQ(ZROPENI(0, "i", &ret, h), 0);
    int32_t numrec = 0, delrec = 0, size = 0, cur = 0, fields = 0;
    ASSERT_EQ(ZRSTATD(0, &numrec, &delrec, &size, &cur, &fields, h), 0);
    EXPECT_EQ(numrec, kThreads * kRounds * kAddsPerRound);
    for (int32_t id = 0; id < kThreads * kRounds * kAddsPerRound; ++id) {
        Rec got{};
        int16_t del = -1;
        int32_t key[2] = {id, 0};
        ASSERT_EQ(ZRGETI(0, 0, 0, key, &got, &del, h), 0) << "id " << id;
        EXPECT_EQ(got.thread, id % kThreads);
    }
}

} // namespace
