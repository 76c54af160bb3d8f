// The C++ interface (zr.hpp): what it owns and gives back on every path, its
// ranges over indexes and records, the answers it turns into values, the
// checks it makes before any call, its lock guards and the errors it throws.
// What the files hold afterwards is read back through the C calls.
#include "support/clock.h"
#include "support/fixture.h"
#include "support/proc.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "os/os.h"
#include "os/test_hooks.h"
#include "zr.hpp"

namespace {

using zrtest::TempDirTest;

#pragma pack(push, 1)
struct Rec {
    char name[8]; // key of index 0, with n
    int32_t n;    // key of index 1
    int32_t id;
};
#pragma pack(pop)
static_assert(sizeof(Rec) == 16);

Rec rec(std::string_view name, int32_t n, int32_t id) {
    Rec r{};
    std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
    r.n = n;
    r.id = id;
    return r;
}

// The set: six records whose id is their record number. Index 0 orders them
// by (name, n), index 1 by n; equal keys come by descending position.
//   index 0: al 10 (2), bo 40 (6), bob 20 (3), bob 20 (1), bob 25 (5), carl 30 (4)
//   index 1: 10 (2), 20 (3), 20 (1), 25 (5), 30 (4), 40 (6)
const Rec kSet[] = {rec("bob", 20, 1), rec("al", 10, 2),   rec("bob", 20, 3),
                    rec("carl", 30, 4), rec("bob", 25, 5), rec("bo", 40, 6)};
const std::vector<int32_t> kByName = {2, 6, 3, 1, 5, 4};
const std::vector<int32_t> kByN = {2, 3, 1, 5, 4, 6};

std::vector<int32_t> reversed(std::vector<int32_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

std::vector<zr::IndexDef> set_defs() {
    return {zr::IndexDef().text(offsetof(Rec, name), 8).int32(offsetof(Rec, n)),
            zr::IndexDef().int32(offsetof(Rec, n))};
}

// The ids of a walk, in the order given.
template <class Range>
std::vector<int32_t> ids(const Range& range) {
    std::vector<int32_t> out;
    for (const zr::Record& r : range) out.push_back(r.as<Rec>().id);
    return out;
}

std::vector<std::byte> bytes(std::string_view s) {
    const auto* b = reinterpret_cast<const std::byte*>(s.data());
    return {b, b + s.size()};
}

// What a data file and one of its index files hold, read through the C calls
// on a handle of their own: the header counters and the ids in the order of
// index nl, both as the last close left them.
struct Stored {
    int32_t records = -1, deleted = -1;
    std::vector<int32_t> ids;
};

Stored stored(const char* data, const char* index = nullptr, int16_t nl = 1) {
    Stored out;
    const int16_t h = ZRINIT();
    EXPECT_GE(h, 0);
    if (h < 0) return out;
    const int16_t k = ZROPEND(data, h);
    EXPECT_GE(k, 0) << data;
    if (k >= 0) {
        EXPECT_EQ(ZRSTATD(k, &out.records, &out.deleted, nullptr, nullptr, nullptr, h), 0);
        if (index) {
            char ret[8] = {'y', 'y', 'y', 'y', 'y', 'y', 'y', 'y'};
            const int16_t l = ZROPENI(k, index, ret, h);
            EXPECT_GE(l, 0) << index;
            Rec r;
            int16_t del = 0;
            if (l >= 0)
                for (int16_t s = ZRGETFI(k, l, nl, &r, &del, h); s == 0; s = ZRGETNI(k, l, nl, &r, &del, h))
                    out.ids.push_back(r.id);
        }
        EXPECT_EQ(ZRCLOSED(k, h), 0);
    }
    ZRFREE(h);
    ZRREMWIN(h);
    return out;
}

// The zr::error (or subclass E) that f throws; empty when it throws none.
template <class E = zr::error, class F>
std::optional<E> caught(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// A call on an object whose file or client went first: a zr::error that says
// the file or the client is not there.
void expect_stale(const char* what, const std::function<void()>& call) {
    const std::optional<zr::error> e = caught(call);
    ASSERT_TRUE(e) << what << ": no zr::error";
    const int16_t s = e->status();
    EXPECT_TRUE(s == ZR_DATA_NOT_OPEN || s == ZR_INDEX_FILE_NOT_OPEN || s == ZR_BAD_CLIENT)
        << what << ": " << e->what();
}

// The handle the next ZRINIT hands out, given back at once.
int16_t next_handle() {
    const int16_t h = ZRINIT();
    if (h >= 0) {
        ZRFREE(h);
        ZRREMWIN(h);
    }
    return h;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Stop {};

// Walks the range and throws Stop at its second record.
template <class Range>
void stop_inside(const Range& range) {
    int n = 0;
    for (const zr::Record& r : range) {
        (void)r;
        if (++n == 2) throw Stop{};
    }
    ADD_FAILURE() << "the walk ended before its second record";
}

class CppTest : public TempDirTest {
protected:
    struct Set {
        zr::DataFile file;
        zr::IndexFile index;
    };
    // The set in `data`, its two indexes in `index`.
    static Set make_set(zr::Client& c, const char* data = "t.dat", const char* index = "t.ndx") {
        zr::DataFile file = c.create<Rec>(data);
        zr::IndexFile idx = file.create_index(index, set_defs());
        for (const Rec& r : kSet) EXPECT_TRUE(file.add(r, zr::duplicates::accept));
        return Set{std::move(file), std::move(idx)};
    }
};

static_assert(std::ranges::input_range<zr::IndexRange>);
static_assert(std::ranges::input_range<zr::RecordRange>);
static_assert(std::ranges::input_range<const zr::Index>);

// ------------------------------------------------------------- ownership

// An exception out of the middle of a walk leaves nothing behind: the handle
// is given back, the files are closed by ZRCLOSED (their header counters and
// every key reached them) and the slots are free.
TEST_F(CppTest, AnExceptionInsideAWalkClosesEverythingItsOwnersHeld) {
    struct Walk {
        const char* name;
        std::function<void(const zr::DataFile&, const zr::IndexFile&)> run;
    };
    const Walk walks[] = {
        {"index in key order", [](const zr::DataFile&, const zr::IndexFile& i) { stop_inside(i.index(1)); }},
        {"index backwards", [](const zr::DataFile&, const zr::IndexFile& i) { stop_inside(i.index(0).reversed()); }},
        {"index from a key backwards",
         [](const zr::DataFile&, const zr::IndexFile& i) {
             const zr::Index ix = i.index(0);
             stop_inside(ix.from(ix.prefix("bo")).reversed());
         }},
        {"records in storage order", [](const zr::DataFile& f, const zr::IndexFile&) { stop_inside(f.records()); }},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        std::filesystem::remove("t.dat");
        std::filesystem::remove("t.ndx");
        // The client, the data file and the index file all go with the exception.
        try {
            zr::Client c;
            ASSERT_EQ(c.handle(), 0);
            Set set = make_set(c);
            w.run(set.file, set.index);
        } catch (const Stop&) {
        }
        const int16_t h = ZRINIT();
        EXPECT_EQ(h, 0);
        EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h), ZR_DATA_NOT_OPEN);
        ZRFREE(h);
        ZRREMWIN(h);
        Stored s = stored("t.dat", "t.ndx");
        EXPECT_EQ(s.records, 6);
        EXPECT_EQ(s.deleted, 0);
        EXPECT_EQ(s.ids, kByN);

        // The files go with the exception, the client stays.
        zr::Client c;
        int16_t k = -1, l = -1;
        try {
            zr::DataFile file = c.open("t.dat");
            zr::IndexFile index = file.open_index("t.ndx");
            k = file.slot();
            l = index.slot();
            ASSERT_TRUE(file.remove(2));
            w.run(file, index);
        } catch (const Stop&) {
        }
        ASSERT_GE(k, 0);
        EXPECT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, c.handle()), ZR_DATA_NOT_OPEN);
        s = stored("t.dat", "t.ndx");
        EXPECT_EQ(s.records, 6);
        EXPECT_EQ(s.deleted, 1);
        zr::DataFile again = c.open("t.dat");
        EXPECT_EQ(again.slot(), k);
        EXPECT_EQ(again.open_index("t.ndx").slot(), l);
    }
}

// The client goes first: it closes the files, and its handle goes to the next
// client. The data file, the index file, an index view and a walk begun before
// then answer every call with a zr::error and never reach the files of the
// new client in the same handle and slots; their destructors leave them open.
TEST_F(CppTest, ObjectsThatOutliveTheirClientNeverReachTheNextClientsFiles) {
    std::optional<zr::Client> first(std::in_place);
    std::optional<Set> a(make_set(*first, "a.dat", "a.ndx"));
    const zr::Index view = a->index.index(1);
    auto walk = view.begin();
    auto records = a->file.records().begin();
    const int16_t h = first->handle(), k = a->file.slot(), l = a->index.slot();

    first.reset();
    EXPECT_FALSE(a->file.is_open());
    EXPECT_FALSE(a->index.is_open());
    const Stored s = stored("a.dat", "a.ndx");
    EXPECT_EQ(s.records, 6);
    EXPECT_EQ(s.ids, kByN);

    zr::Client second;
    ASSERT_EQ(second.handle(), h);
    zr::DataFile b = second.create<Rec>("b.dat");
    zr::IndexFile ib = b.create_index("b.ndx", set_defs());
    ASSERT_EQ(b.slot(), k);
    ASSERT_EQ(ib.slot(), l);
    ASSERT_TRUE(b.add(rec("zed", 99, 1)));

    expect_stale("add", [&] { a->file.add(kSet[0]); });
    expect_stale("remove", [&] { a->file.remove(1); });
    expect_stale("get", [&] { (void)a->file.get<Rec>(1); });
    expect_stale("counters", [&] { a->file.counters(); });
    expect_stale("records", [&] { ids(a->file.records()); });
    expect_stale("a walk of records begun before", [&] { ++records; });
    expect_stale("index", [&] { a->index.index(0); });
    expect_stale("find", [&] { (void)view.find<Rec>(view.key(99)); });
    expect_stale("remove by key", [&] { view.remove(view.key(99)); });
    expect_stale("a walk of the index", [&] { ids(view); });
    expect_stale("a walk of the index begun before", [&] { ++walk; });
    EXPECT_NO_THROW(a->index.close());
    EXPECT_NO_THROW(a->file.close());
    a.reset();

    EXPECT_TRUE(b.is_open());
    EXPECT_TRUE(ib.is_open());
    const zr::Counters c = b.counters();
    EXPECT_EQ(c.records, 1);
    EXPECT_EQ(c.deleted, 0);
    EXPECT_EQ(ids(ib.index(1)), std::vector<int32_t>{1});
}

// The data file goes before its index file, or is closed, and another file
// takes its slot: the old objects answer with a zr::error and their
// destructors and closes leave the new file open and unchanged. The same for
// an index file closed and its slot taken by another index file.
TEST_F(CppTest, ObjectsWhoseFileWentNeverReachAFileOpenedLaterInItsSlot) {
    zr::Client c;
    std::optional<zr::DataFile> a(c.create<Rec>("a.dat"));
    std::optional<zr::IndexFile> ia(a->create_index("a.ndx", set_defs()));
    for (const Rec& r : kSet) a->add(r, zr::duplicates::accept);
    const zr::Index view = ia->index(1);
    auto walk = view.begin();
    auto records = a->records().begin();
    const int16_t k = a->slot(), l = ia->slot();

    a.reset(); // closes a.ndx too
    EXPECT_FALSE(ia->is_open());
    EXPECT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, c.handle()), ZR_DATA_NOT_OPEN);
    Stored s = stored("a.dat", "a.ndx");
    EXPECT_EQ(s.records, 6);
    EXPECT_EQ(s.ids, kByN);

    zr::DataFile b = c.create<Rec>("b.dat");
    zr::IndexFile ib = b.create_index("b.ndx", set_defs());
    ASSERT_EQ(b.slot(), k);
    ASSERT_EQ(ib.slot(), l);
    ASSERT_TRUE(b.add(rec("zed", 99, 1)));

    expect_stale("index", [&] { ia->index(1); });
    expect_stale("find", [&] { (void)view.find<Rec>(view.key(99)); });
    expect_stale("remove by key", [&] { view.remove(view.key(99)); });
    expect_stale("a walk of the index", [&] { ids(view); });
    expect_stale("a walk of the index begun before", [&] { ++walk; });
    expect_stale("a walk of records begun before", [&] { ++records; });
    EXPECT_NO_THROW(ia->close());
    ia.reset();
    ASSERT_TRUE(ib.is_open());
    EXPECT_EQ(ids(ib.index(1)), std::vector<int32_t>{1});

    // b closed by close(), its slot taken by a.dat again.
    b.close();
    EXPECT_FALSE(b.is_open());
    zr::DataFile again = c.open("a.dat");
    ASSERT_EQ(again.slot(), k);
    expect_stale("add after close", [&] { b.add(rec("x", 1, 7)); });
    expect_stale("remove after close", [&] { b.remove(1); });
    expect_stale("records after close", [&] { ids(b.records()); });
    expect_stale("counters after close", [&] { b.counters(); });
    EXPECT_NO_THROW(b.close());
    { zr::DataFile gone = std::move(b); }
    EXPECT_TRUE(again.is_open());
    EXPECT_EQ(again.counters().records, 6);
    EXPECT_EQ(again.counters().deleted, 0);

    // An index file closed, its slot taken by another index file over the
    // same data file: a view of the old one does not read the new one.
    zr::IndexFile i1 = again.open_index("a.ndx");
    const zr::Index old_view = i1.index(1);
    const int16_t l1 = i1.slot();
    i1.close();
    EXPECT_FALSE(i1.is_open());
    zr::IndexFile i2 = again.index_records("a2.ndx", set_defs());
    ASSERT_EQ(i2.slot(), l1);
    expect_stale("find through a closed index file", [&] { (void)old_view.find<Rec>(old_view.key(20)); });
    expect_stale("remove through a closed index file", [&] { old_view.remove(old_view.key(20)); });
    expect_stale("a walk of a closed index file", [&] { ids(old_view); });
    EXPECT_NO_THROW(i1.close());
    { zr::IndexFile gone = std::move(i1); }
    EXPECT_TRUE(i2.is_open());
    EXPECT_EQ(again.counters().deleted, 0);
    EXPECT_EQ(ids(i2.index(1)), kByN);
}

// A close the system refuses still frees the slot: the object that owned it
// does not close, through its number, the file opened there next.
TEST_F(CppTest, AFailedCloseFreesTheSlotForItsNextOwner) {
    zr::Client c;
    zr::DataFile a = c.create<Rec>("a.dat");
    const int16_t k = a.slot();
    zr::os::fault_set(zr::os::Op::close, 1);
    const std::optional<zr::error> e = caught([&] { a.close(); });
    zr::os::fault_clear();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), ZR_CLOSE_DATA);
    EXPECT_FALSE(a.is_open());

    zr::DataFile b = c.create<Rec>("b.dat");
    zr::IndexFile x1 = b.create_index("b1.ndx", set_defs());
    ASSERT_EQ(b.slot(), k);
    { zr::DataFile gone = std::move(a); }
    ASSERT_TRUE(b.is_open());
    EXPECT_TRUE(b.add(kSet[0]));

    const int16_t l = x1.slot();
    zr::os::fault_set(zr::os::Op::close, 1);
    const std::optional<zr::error> ei = caught([&] { x1.close(); });
    zr::os::fault_clear();
    ASSERT_TRUE(ei);
    EXPECT_EQ(ei->status(), ZR_CLOSE_INDEX);
    zr::IndexFile x2 = b.create_index("b2.ndx", set_defs());
    ASSERT_EQ(x2.slot(), l);
    { zr::IndexFile gone = std::move(x1); }
    ASSERT_TRUE(x2.is_open());
    EXPECT_TRUE(b.add(kSet[1]));
    EXPECT_EQ(ids(x2.index(1)), std::vector<int32_t>{2});
}

// Bytes handed over as a span or a string view are the record: never the
// view object itself taken for a record of the caller's type.
TEST_F(CppTest, SpansAndViewsAreAddedAsTheBytesTheyShow) {
    static_assert(!zr::record_type<std::span<const std::byte>>);
    static_assert(!zr::record_type<std::span<std::byte, 16>>);
    static_assert(!zr::record_type<std::string_view>);
    zr::Client c;
    zr::DataFile var = c.create_variable("v.dat");
    std::vector<std::byte> five = bytes("apple");
    std::array<std::byte, 3> three{std::byte{1}, std::byte{2}, std::byte{3}};
    ASSERT_TRUE(var.add(std::span<std::byte>(five)));
    ASSERT_TRUE(var.add(std::as_bytes(std::span(three))));
    ASSERT_TRUE(var.add(std::as_bytes(std::span(std::string_view("pear")))));
    std::vector<std::vector<std::byte>> got;
    for (const zr::NumberedRecord& r : var.records()) got.emplace_back(r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(got, (std::vector<std::vector<std::byte>>{five, {three.begin(), three.end()}, bytes("pear")}));
}

// A record's own char field, full to its last byte, makes a key of its
// bytes and no more.
TEST_F(CppTest, AFullCharFieldMakesAKeyOfItsOwnBytes) {
    zr::Client c;
    Set set = make_set(c);
    const Rec full = rec("abcdefgh", 7, 7);
    ASSERT_TRUE(set.file.add(full));
    const zr::Index by_name = set.index.index(0);
    const auto found = by_name.find<Rec>(by_name.key(full.name, full.n));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, 7);
    char short_name[8] = {'b', 'o', 'b'};
    EXPECT_EQ(by_name.find<Rec>(by_name.key(short_name, 25))->id, 5);
}

// Clients moved around (a vector that grows) keep their handles: ten
// distinct ones, all taken, all given back when the clients go.
TEST_F(CppTest, ClientsMovedByAGrowingVectorKeepTheirHandles) {
    {
        std::vector<zr::Client> clients;
        for (int i = 0; i < 10; ++i) clients.emplace_back();
        std::vector<int16_t> handles;
        for (const zr::Client& c : clients) handles.push_back(c.handle());
        std::sort(handles.begin(), handles.end());
        EXPECT_EQ(handles, (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        const auto e = caught([] { zr::Client eleventh; });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status(), ZR_NO_FREE_CLIENT);
        EXPECT_EQ(std::string(e->call()), "ZRINIT");
        // Each still works: a file of its own on each.
        for (size_t i = 0; i < clients.size(); ++i) {
            zr::DataFile f = clients[i].create<Rec>("c" + std::to_string(i) + ".dat");
            EXPECT_TRUE(f.add(rec("x", 1, 1)));
        }
    }
    EXPECT_EQ(next_handle(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stored(("c" + std::to_string(i) + ".dat").c_str()).records, 1);
}

// A moved-from Client, DataFile or IndexFile refuses every call with a
// zr::error that says so, and its destructor releases nothing: the object
// moved to goes on working.
TEST_F(CppTest, MovedFromObjectsRefuseEveryCallAndReleaseNothing) {
    std::optional<zr::Client> a(std::in_place);
    zr::Client b(std::move(*a));
    std::optional<Set> from(make_set(b));
    zr::DataFile file(std::move(from->file));
    zr::IndexFile index(std::move(from->index));

    struct Refusal {
        const char* name;
        int16_t status;
        std::function<void()> call;
    };
    const Refusal refusals[] = {
        {"Client::handle", ZR_CLIENT_NOT_INIT, [&] { a->handle(); }},
        {"Client::create", ZR_CLIENT_NOT_INIT, [&] { a->create<Rec>("u.dat"); }},
        {"Client::open", ZR_CLIENT_NOT_INIT, [&] { a->open("t.dat"); }},
        {"Client::multi_user", ZR_CLIENT_NOT_INIT, [&] { a->multi_user(true); }},
        {"Client::delete_reuse", ZR_CLIENT_NOT_INIT, [&] { a->delete_reuse(true); }},
        {"DataFile::add", ZR_DATA_NOT_OPEN, [&] { from->file.add(kSet[0]); }},
        {"DataFile::slot", ZR_DATA_NOT_OPEN, [&] { from->file.slot(); }},
        {"DataFile::counters", ZR_DATA_NOT_OPEN, [&] { from->file.counters(); }},
        {"DataFile::records", ZR_DATA_NOT_OPEN, [&] { from->file.records(); }},
        {"DataFile::get", ZR_DATA_NOT_OPEN, [&] { (void)from->file.get<Rec>(1); }},
        {"DataFile::create_index", ZR_DATA_NOT_OPEN, [&] { from->file.create_index("u.ndx", set_defs()); }},
        {"DataFile::lock", ZR_DATA_NOT_OPEN, [&] { from->file.lock(); }},
        {"IndexFile::index", ZR_INDEX_FILE_NOT_OPEN, [&] { from->index.index(0); }},
        {"IndexFile::count", ZR_INDEX_FILE_NOT_OPEN, [&] { from->index.count(); }},
        {"IndexFile::lock", ZR_INDEX_FILE_NOT_OPEN, [&] { from->index.lock(); }},
        {"IndexFile::version", ZR_INDEX_FILE_NOT_OPEN, [&] { from->index.version(); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto e = caught(r.call);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status(), r.status);
        EXPECT_TRUE(contains(e->what(), "moved-from")) << e->what();
    }
    EXPECT_FALSE(from->file.is_open());
    EXPECT_FALSE(from->index.is_open());
    EXPECT_NO_THROW(from->file.close());
    EXPECT_NO_THROW(from->index.close());
    from.reset();
    a.reset();

    EXPECT_TRUE(file.is_open());
    EXPECT_TRUE(index.is_open());
    EXPECT_EQ(ZRSTATD(file.slot(), nullptr, nullptr, nullptr, nullptr, nullptr, b.handle()), 0);
    EXPECT_TRUE(file.add(rec("dan", 50, 7)));
    EXPECT_EQ(ids(index.index(1)), (std::vector<int32_t>{2, 3, 1, 5, 4, 6, 7}));
}

// Move assignment closes what the target held first: the client's files and
// handle, the data file (with its index files), the index file.
TEST_F(CppTest, MoveAssignmentClosesWhatTheTargetHeld) {
    {
        zr::Client a, b;
        const int16_t ha = a.handle(), hb = b.handle();
        Set set = make_set(a, "a.dat", "a.ndx");
        a = std::move(b);
        EXPECT_EQ(a.handle(), hb);
        EXPECT_FALSE(set.file.is_open());
        EXPECT_FALSE(set.index.is_open());
        expect_stale("add on the old client's file", [&] { set.file.add(kSet[0]); });
        EXPECT_EQ(next_handle(), ha);
        const Stored s = stored("a.dat", "a.ndx");
        EXPECT_EQ(s.records, 6);
        EXPECT_EQ(s.ids, kByN);
    }

    zr::Client c;
    Set set = make_set(c, "x.dat", "x.ndx");
    const zr::Index view = set.index.index(1);
    const int16_t k = set.file.slot();
    set.file = c.create<Rec>("y.dat");
    EXPECT_NE(set.file.slot(), k);
    EXPECT_EQ(ZRSTATD(k, nullptr, nullptr, nullptr, nullptr, nullptr, c.handle()), ZR_DATA_NOT_OPEN);
    EXPECT_FALSE(set.index.is_open());
    expect_stale("a view of the index file closed with it", [&] { (void)view.find<Rec>(view.key(20)); });
    Stored s = stored("x.dat", "x.ndx");
    EXPECT_EQ(s.records, 6);
    EXPECT_EQ(s.ids, kByN);

    zr::IndexFile first = set.file.create_index("y1.ndx", set_defs());
    for (const Rec& r : kSet) set.file.add(r, zr::duplicates::accept);
    const int16_t l = first.slot();
    zr::IndexFile second = set.file.create_index("y2.ndx", {zr::IndexDef().int32(offsetof(Rec, id))});
    first = std::move(second);
    EXPECT_TRUE(first.is_open());
    EXPECT_EQ(first.count(), 1);
    // y1.ndx was closed with its keys written: it opens again in its old slot.
    zr::IndexFile y1 = set.file.open_index("y1.ndx");
    EXPECT_EQ(y1.slot(), l);
    EXPECT_EQ(ids(y1.index(1)), kByN);
}

// ------------------------------------------------------------------ ranges

class RangeTest : public CppTest {};

// Every walk in key order, from every kind of start: a full or partial key
// below every key, above every key, between two, equal to one and equal to
// several, forwards and backwards. Each begin() starts the walk again.
TEST_F(RangeTest, WalksInKeyOrderFromEveryKindOfStart) {
    zr::Client c;
    const Set set = make_set(c);
    const zr::Index by_name = set.index.index(0), by_n = set.index.index(1);
    using V = std::vector<int32_t>;
    struct Case {
        const char* name;
        const zr::Index& ix;
        std::function<zr::IndexRange(const zr::Index&)> range;
        V ids;
    };
    const Case cases[] = {
        {"n: all", by_n, [](const zr::Index& ix) { return ix.records(); }, kByN},
        {"n: all backwards", by_n, [](const zr::Index& ix) { return ix.reversed(); }, reversed(kByN)},
        {"n: from the first", by_n, [](const zr::Index& ix) { return ix.from(ix.key(10)); }, kByN},
        {"n: back from the first", by_n, [](const zr::Index& ix) { return ix.from(ix.key(10)).reversed(); }, V{2}},
        {"n: from duplicates", by_n, [](const zr::Index& ix) { return ix.from(ix.key(20)); }, V{3, 1, 5, 4, 6}},
        {"n: back from duplicates", by_n, [](const zr::Index& ix) { return ix.from(ix.key(20)).reversed(); },
         V{1, 3, 2}},
        {"n: from between", by_n, [](const zr::Index& ix) { return ix.from(ix.key(22)); }, V{5, 4, 6}},
        {"n: back from between", by_n, [](const zr::Index& ix) { return ix.from(ix.key(22)).reversed(); },
         V{1, 3, 2}},
        {"n: from the last", by_n, [](const zr::Index& ix) { return ix.from(ix.key(40)); }, V{6}},
        {"n: back from the last", by_n, [](const zr::Index& ix) { return ix.from(ix.key(40)).reversed(); },
         reversed(kByN)},
        {"n: from below all", by_n, [](const zr::Index& ix) { return ix.from(ix.key(-5)); }, kByN},
        {"n: back from below all", by_n, [](const zr::Index& ix) { return ix.from(ix.key(-5)).reversed(); }, V{}},
        {"n: from above all", by_n, [](const zr::Index& ix) { return ix.from(ix.key(99)); }, V{}},
        {"n: back from above all", by_n, [](const zr::Index& ix) { return ix.from(ix.key(99)).reversed(); },
         reversed(kByN)},
        {"n: twice reversed", by_n, [](const zr::Index& ix) { return ix.reversed().reversed(); }, kByN},
        {"name: all", by_name, [](const zr::Index& ix) { return ix.records(); }, kByName},
        {"name: all backwards", by_name, [](const zr::Index& ix) { return ix.reversed(); }, reversed(kByName)},
        {"name: from a full key", by_name, [](const zr::Index& ix) { return ix.from(ix.key("bob", 20)); },
         V{3, 1, 5, 4}},
        {"name: back from a full key", by_name,
         [](const zr::Index& ix) { return ix.from(ix.key("bob", 20)).reversed(); }, V{1, 3, 6, 2}},
        {"name: from a full key between", by_name, [](const zr::Index& ix) { return ix.from(ix.key("bob", 21)); },
         V{5, 4}},
        {"name: back from a full key between", by_name,
         [](const zr::Index& ix) { return ix.from(ix.key("bob", 21)).reversed(); }, V{1, 3, 6, 2}},
        {"name: from the first segment", by_name, [](const zr::Index& ix) { return ix.from(ix.key("bob")); },
         V{3, 1, 5, 4}},
        {"name: back from the first segment", by_name,
         [](const zr::Index& ix) { return ix.from(ix.key("bob")).reversed(); }, V{5, 1, 3, 6, 2}},
        {"name: from a prefix", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("bo")); },
         V{6, 3, 1, 5, 4}},
        {"name: back from a prefix", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("bo")).reversed(); },
         V{5, 1, 3, 6, 2}},
        {"name: from a prefix of the first", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("a")); },
         kByName},
        {"name: back from a prefix of the first", by_name,
         [](const zr::Index& ix) { return ix.from(ix.prefix("a")).reversed(); }, V{2}},
        {"name: from a prefix of the last", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("c")); },
         V{4}},
        {"name: back from a prefix of the last", by_name,
         [](const zr::Index& ix) { return ix.from(ix.prefix("c")).reversed(); }, reversed(kByName)},
        {"name: from a prefix between", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("bz")); },
         V{4}},
        {"name: back from a prefix between", by_name,
         [](const zr::Index& ix) { return ix.from(ix.prefix("bz")).reversed(); }, V{5, 1, 3, 6, 2}},
        {"name: from a prefix below all", by_name, [](const zr::Index& ix) { return ix.from(ix.prefix("ab")); },
         kByName},
        {"name: back from a prefix below all", by_name,
         [](const zr::Index& ix) { return ix.from(ix.prefix("ab")).reversed(); }, V{}},
        {"name: from a key above all", by_name, [](const zr::Index& ix) { return ix.from(ix.key("zz")); }, V{}},
        {"name: back from a key above all", by_name,
         [](const zr::Index& ix) { return ix.from(ix.key("zz")).reversed(); }, reversed(kByName)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const zr::IndexRange range = t.range(t.ix);
        EXPECT_EQ(ids(range), t.ids);
        EXPECT_EQ(ids(range), t.ids) << "a second begin()";
        // The same walk with each record read into a Rec.
        std::vector<int32_t> typed;
        for (const auto& [r, deleted] : range.as<Rec>()) {
            EXPECT_FALSE(deleted);
            typed.push_back(r.id);
        }
        EXPECT_EQ(typed, t.ids) << "as<Rec>()";
    }
    EXPECT_EQ(ids(by_name), kByName) << "the index itself";
    // A walk left half way leaves the next begin() unaffected.
    for (const zr::Record& r : by_n.reversed()) {
        (void)r;
        break;
    }
    EXPECT_EQ(ids(by_n), kByN);
}

// records() gives every record in storage order with its number, its deleted
// mark and its exact bytes; the index walks give the same marks.
TEST_F(RangeTest, RecordsGiveNumbersMarksAndExactBytes) {
    zr::Client c;
    Set set = make_set(c);
    ASSERT_TRUE(set.file.remove(3));
    ASSERT_TRUE(set.file.remove(6));
    int32_t number = 0;
    for (const zr::NumberedRecord& r : set.file.records()) {
        ++number;
        SCOPED_TRACE(number);
        EXPECT_EQ(r.number, number);
        EXPECT_EQ(r.deleted, number == 3 || number == 6);
        ASSERT_EQ(r.bytes.size(), sizeof(Rec));
        EXPECT_EQ(std::memcmp(r.bytes.data(), &kSet[number - 1], sizeof(Rec)), 0);
    }
    EXPECT_EQ(number, 6);
    // The same marks through the indexes, from every kind of start.
    const zr::Index by_name = set.index.index(0), by_n = set.index.index(1);
    auto deleted = [](const zr::IndexRange& range) {
        std::vector<int32_t> out, typed;
        for (const zr::Record& r : range)
            if (r.deleted) out.push_back(r.as<Rec>().id);
        for (const auto& [r, del] : range.as<Rec>())
            if (del) typed.push_back(r.id);
        EXPECT_EQ(typed, out) << "as<Rec>()";
        return out;
    };
    EXPECT_EQ(deleted(by_name.reversed()), (std::vector<int32_t>{3, 6}));
    EXPECT_EQ(deleted(by_name.from(by_name.prefix("bo"))), (std::vector<int32_t>{6, 3}));
    EXPECT_EQ(deleted(by_n.from(by_n.key(20)).reversed()), (std::vector<int32_t>{3}));
    EXPECT_EQ(deleted(by_n.from(by_n.key(40))), (std::vector<int32_t>{6}));
    EXPECT_EQ(deleted(by_n.from(by_n.key(99)).reversed()), (std::vector<int32_t>{6, 3}));
}

// Variable-length records: records() and get() give each record's own
// length; through an index the bytes span the whole buffer, the record first.
TEST_F(RangeTest, VariableLengthRecordsComeWithTheirLength) {
    zr::Client c;
    zr::DataFile f = c.create_variable("v.dat");
    zr::IndexFile idx = f.create_index("v.ndx", {zr::IndexDef().character(0)});
    std::vector<std::vector<std::byte>> recs;
    for (size_t len : {size_t{1}, size_t{5}, size_t{700}, size_t{32501}, zr::kMaxRecord}) {
        std::vector<std::byte> r(len);
        for (size_t i = 0; i < len; ++i) r[i] = static_cast<std::byte>('a' + (i + recs.size() * 7) % 26);
        r[0] = static_cast<std::byte>('z' - recs.size()); // the key: in index order the last added first
        ASSERT_TRUE(f.add(r));
        recs.push_back(std::move(r));
    }
    int32_t number = 0;
    for (const zr::NumberedRecord& r : f.records()) {
        ++number;
        SCOPED_TRACE(number);
        EXPECT_EQ(r.number, number);
        EXPECT_FALSE(r.deleted);
        const std::vector<std::byte>& want = recs[number - 1];
        ASSERT_EQ(r.bytes.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), r.bytes.begin()));
    }
    EXPECT_EQ(number, 5);
    std::vector<std::byte> buf(zr::kMaxRecord);
    const zr::NumberedRecord third = f.get(3, buf);
    EXPECT_EQ(third.number, 3);
    EXPECT_EQ(third.bytes.size(), 700u);

    size_t i = recs.size();
    for (const zr::Record& r : idx.index(0)) {
        ASSERT_GT(i, 0u);
        const std::vector<std::byte>& want = recs[--i];
        ASSERT_EQ(r.bytes.size(), zr::kMaxRecord);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), r.bytes.begin())) << "record " << i + 1;
    }
    EXPECT_EQ(i, 0u);
}

// An empty data file, and an index that holds no keys over records: every
// walk is empty, none fails.
TEST_F(RangeTest, EmptyFilesAndIndexesGiveEmptyWalks) {
    zr::Client c;
    zr::DataFile empty = c.create<Rec>("e.dat");
    const zr::IndexFile empty_index = empty.create_index("e.ndx", set_defs());
    Set set = make_set(c);
    const zr::IndexFile no_keys = set.file.create_index("u.ndx", set_defs());

    for (const zr::IndexFile* idx : {&empty_index, &no_keys}) {
        SCOPED_TRACE(idx == &empty_index ? "empty data file" : "records, no keys");
        for (int16_t nl : {0, 1}) {
            const zr::Index ix = idx->index(nl);
            const std::vector<std::byte> key = nl == 0 ? ix.key("bob", 20) : ix.key(20);
            EXPECT_EQ(ids(ix), std::vector<int32_t>{});
            EXPECT_EQ(ids(ix.reversed()), std::vector<int32_t>{});
            EXPECT_EQ(ids(ix.from(key)), std::vector<int32_t>{});
            EXPECT_EQ(ids(ix.from(key).reversed()), std::vector<int32_t>{});
        }
        const zr::Index by_name = idx->index(0);
        EXPECT_EQ(ids(by_name.from(by_name.prefix("b"))), std::vector<int32_t>{});
        EXPECT_EQ(ids(by_name.from(by_name.prefix("b")).reversed()), std::vector<int32_t>{});
    }
    EXPECT_EQ(ids(empty.records()), std::vector<int32_t>{});
    EXPECT_EQ(ids(set.file.records()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// A walk that cannot go on throws from its step: an index without a cursor
// at the start, a read that fails in the middle. The walk starts again once
// the failure is gone.
TEST_F(RangeTest, AFailingWalkThrowsAndCanStartAgain) {
    zr::Client c;
    {
        Set set = make_set(c);
    }
    zr::DataFile f = c.open("t.dat");
    zr::IndexFile idx = f.open_index("t.ndx", {false, true});
    const zr::Index no_cursor = idx.index(0), by_n = idx.index(1);
    ASSERT_FALSE(no_cursor.has_cursor());
    using Ranges = std::function<zr::IndexRange()>;
    for (const Ranges& range : {Ranges([&] { return no_cursor.records(); }),
                                Ranges([&] { return no_cursor.reversed(); }),
                                Ranges([&] { return no_cursor.from(no_cursor.prefix("b")); })}) {
        const auto e = caught([&] { ids(range()); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), zr::errc::no_current_key);
        EXPECT_TRUE(contains(e->what(), "t.ndx")) << e->what();
    }
    // Its lookups still answer.
    const auto found = no_cursor.find<Rec>(no_cursor.key("carl", 30));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, 4);

    struct Case {
        const char* name;
        std::function<std::vector<int32_t>(bool fail)> walk;
        std::vector<int32_t> ids;
        const char* call;
    };
    // With `fail`, every read fails from the third record on.
    auto walk = [](const auto& range, bool fail) {
        std::vector<int32_t> seen;
        for (const zr::Record& r : range) {
            seen.push_back(r.as<Rec>().id);
            if (fail && seen.size() == 2) zr::os::fault_set(zr::os::Op::read, 1, true);
        }
        return seen;
    };
    const Case cases[] = {
        {"forwards", [&](bool fail) { return walk(by_n, fail); }, kByN, "ZRGETNI"},
        {"backwards", [&](bool fail) { return walk(by_n.reversed(), fail); }, reversed(kByN), "ZRGETPI"},
        {"in storage order", [&](bool fail) { return walk(f.records(), fail); }, {1, 2, 3, 4, 5, 6}, "ZRGETND"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const auto e = caught([&] { t.walk(true); });
        zr::os::fault_clear();
        ASSERT_TRUE(e);
        EXPECT_LT(e->status(), 0);
        EXPECT_EQ(std::string(e->call()), t.call);
        EXPECT_TRUE(contains(e->what(), t.call)) << e->what();
        EXPECT_EQ(t.walk(false), t.ids);
    }
}

// ------------------------------------------------------ answers as values

TEST_F(CppTest, MissesRefusalsAndNoChangesAreValues) {
    zr::Client c;
    Set set = make_set(c);
    const zr::Index by_name = set.index.index(0), by_n = set.index.index(1);
    std::vector<std::byte> buf(sizeof(Rec));

    EXPECT_FALSE(by_n.find(by_n.key(21), buf));
    EXPECT_FALSE(by_n.find<Rec>(by_n.key(21)));
    EXPECT_FALSE(by_name.find_prefix(by_name.prefix("x"), buf));
    EXPECT_FALSE(by_name.find_prefix<Rec>(by_name.prefix("bz")));
    EXPECT_FALSE(by_n.current(buf)) << "a miss leaves no cursor";
    const auto hit = by_n.find<Rec>(by_n.key(20));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, 3) << "the first of equal keys";
    const auto at = by_n.current(buf);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->as<Rec>().id, 3);

    // Refused duplicates, in both indexes or in one: false, nothing added.
    EXPECT_FALSE(set.file.add(rec("al", 10, 7)));
    EXPECT_FALSE(set.file.add(rec("zed", 10, 7)));
    EXPECT_EQ(set.file.counters().records, 6);
    EXPECT_TRUE(set.file.add(rec("al", 10, 7), zr::duplicates::accept));
    EXPECT_EQ(set.file.counters().records, 7);

    // Each change made twice: true, then false, as it was so already.
    struct Change {
        const char* name;
        std::function<bool()> make;
        int32_t deleted_after;
    };
    const Change changes[] = {
        {"remove(n)", [&] { return set.file.remove(2); }, 1},
        {"restore(n)", [&] { return set.file.restore(2); }, 0}, // record 2 is now current
        {"remove_current()", [&] { return set.file.remove_current(); }, 1},
        {"restore_current()", [&] { return set.file.restore_current(); }, 0},
        {"Index::remove(key)", [&] { return by_n.remove(by_n.key(30)); }, 1},
        {"Index::restore(key)", [&] { return by_n.restore(by_n.key(30)); }, 0}, // cursor on 30
        {"Index::remove_current()", [&] { return by_n.remove_current(); }, 1},
        {"Index::restore_current()", [&] { return by_n.restore_current(); }, 0},
    };
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.name);
        EXPECT_TRUE(ch.make());
        EXPECT_FALSE(ch.make());
        EXPECT_EQ(set.file.counters().deleted, ch.deleted_after);
    }
    EXPECT_EQ(set.file.current_number(), 2);
    EXPECT_EQ(by_n.sync_data_cursor(), 4);
    EXPECT_EQ(set.file.purge(), 0) << "nothing deleted";
    // A key that no record has is no answer but an error.
    const auto e = caught([&] { by_n.remove(by_n.key(21)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), zr::errc::key_not_found);
}

// ------------------------------------------------ checks before any call

TEST_F(CppTest, ATypeOfTheWrongSizeIsRefusedWithBothSizes) {
    struct Small {
        char b[12];
    };
    struct Big {
        char b[20];
    };
    zr::Client c;
    Set set = make_set(c);
    const zr::Index by_n = set.index.index(1);
    zr::DataFile var = c.create_variable("v.dat");
    zr::IndexFile var_idx = var.create_index("v.ndx", {zr::IndexDef().int32(offsetof(Rec, n))});
    ASSERT_TRUE(var.add(kSet[0]));
    const zr::Index var_n = var_idx.index(0);
    std::vector<std::byte> buf(zr::kMaxRecord);

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* type_size; // as the message gives it
        const char* record_size;
    };
    const Case cases[] = {
        {"add<T>", [&] { set.file.add(Small{}); }, "12 bytes", "of 16"},
        {"add of bytes", [&] { set.file.add(std::span<const std::byte>(buf.data(), 20)); }, "20 bytes", "of 16"},
        {"get<T>", [&] { (void)set.file.get<Big>(1); }, "20 bytes", "of 16"},
        {"update<T>", [&] { (void)set.file.update(1, Small{}); }, "12 bytes", "of 16"},
        {"update_current<T>", [&] { (void)set.file.update_current(Big{}); }, "20 bytes", "of 16"},
        {"Index::find<T>", [&] { (void)by_n.find<Small>(by_n.key(20)); }, "12 bytes", "of 16"},
        {"Index::find_prefix<T>", [&] { (void)by_n.find_prefix<Big>(by_n.key(20)); }, "20 bytes", "of 16"},
        {"Index::update<T>", [&] { (void)by_n.update(by_n.key(20), Small{}); }, "12 bytes", "of 16"},
        {"Record::as<T>", [&] { set.file.get(1, buf).as<Small>(); }, "12 bytes", "of 16"},
        {"get<T>, variable length", [&] { (void)var.get<Rec>(1); }, "16 bytes", "variable-length"},
        {"find<T>, variable length", [&] { (void)var_n.find<Rec>(var_n.key(20)); }, "16 bytes", "variable-length"},
        {"find_prefix<T>, variable length", [&] { (void)var_n.find_prefix<Rec>(var_n.key(20)); }, "16 bytes",
         "variable-length"},
        {"Record::as<T>, variable length", [&] { var.get(1, buf).as<Big>(); }, "20 bytes", "of 16"},
        {"Index::as<T>", [&] { (void)by_n.as<Small>().begin(); }, "12 bytes", "of 16"},
        {"Index::as<T>, variable length", [&] { (void)var_n.as<Rec>().begin(); }, "16 bytes", "variable-length"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const auto e = caught(t.call);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status(), ZR_BAD_RECORD_LENGTH);
        EXPECT_EQ(e->code(), zr::errc::bad_record_length);
        EXPECT_TRUE(contains(e->what(), t.type_size)) << e->what();
        EXPECT_TRUE(contains(e->what(), t.record_size)) << e->what();
        // The sizes are the reason: not a length outside the library's bounds.
        EXPECT_FALSE(contains(e->what(), zr_status_text(ZR_BAD_RECORD_LENGTH))) << e->what();
    }
    // Nothing was written.
    EXPECT_EQ(set.file.counters().records, 6);
    EXPECT_EQ(ids(set.file.records()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ids(by_n), kByN);
    // A type of its own size reads a variable-length record read as bytes.
    EXPECT_EQ(var.get(1, buf).as<Rec>().id, 1);
}

// Key values that do not fit their segments, and keys and buffers of the
// wrong size, are the caller's mistakes: std::invalid_argument, no call.
TEST_F(CppTest, KeysThatDoNotFitAreRefusedBeforeAnyCall) {
#pragma pack(push, 1)
    struct Mixed {
        char name[8];
        char c;
        int16_t i;
        uint16_t u;
        int32_t l;
        uint32_t ul;
        float f;
        double d;
    };
#pragma pack(pop)
    zr::Client c;
    zr::DataFile f = c.create<Mixed>("m.dat");
    zr::IndexFile idx = f.create_index(
        "m.ndx", {zr::IndexDef()
                      .text(offsetof(Mixed, name), 8)
                      .character(offsetof(Mixed, c))
                      .int16(offsetof(Mixed, i))
                      .uint16(offsetof(Mixed, u))
                      .int32(offsetof(Mixed, l))
                      .uint32(offsetof(Mixed, ul))
                      .float32(offsetof(Mixed, f))
                      .float64(offsetof(Mixed, d))});
    const zr::Index ix = idx.index(0);
    ASSERT_EQ(ix.key_size(), sizeof(Mixed));
    // The extremes of each segment fit.
    EXPECT_EQ(ix.key("12345678", 'x', -32768, 65535, INT32_MIN, UINT32_MAX, 3.4e38, 1e300).size(), sizeof(Mixed));
    EXPECT_EQ(ix.key("", 255, 32767, 0, INT32_MAX, 0, -3.4e38, -1e300).size(), sizeof(Mixed));
    EXPECT_EQ(ix.prefix("1234").size(), 4u);

    std::vector<std::byte> small(sizeof(Mixed) - 1), full(sizeof(Mixed));
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"no values", [&] { (void)ix.key(); }},
        {"a string longer than its segment", [&] { (void)ix.key("123456789"); }},
        {"a prefix longer than its segment", [&] { (void)ix.prefix("123456789"); }},
        {"a number for a string", [&] { (void)ix.key(1); }},
        {"a string for a character", [&] { (void)ix.key("a", "b"); }},
        {"a character out of range", [&] { (void)ix.key("a", 256); }},
        {"a 16-bit integer too large", [&] { (void)ix.key("a", 'x', 32768); }},
        {"a 16-bit integer too small", [&] { (void)ix.key("a", 'x', -32769); }},
        {"a fraction for an integer", [&] { (void)ix.key("a", 'x', 1.5); }},
        {"a negative unsigned 16-bit", [&] { (void)ix.key("a", 'x', 1, -1); }},
        {"a 32-bit integer too large", [&] { (void)ix.key("a", 'x', 1, 1, int64_t{1} << 31); }},
        {"a negative unsigned 32-bit", [&] { (void)ix.key("a", 'x', 1, 1, 1, -1); }},
        {"a float out of range", [&] { (void)ix.key("a", 'x', 1, 1, 1, 1, 1e39); }},
        {"a string for a number", [&] { (void)ix.key("a", 'x', "1"); }},
        {"too many values", [&] { (void)ix.key("a", 'x', 1, 1, 1, 1, 1.0, 1.0, 1); }},
        {"a lookup key too short", [&] { (void)ix.find<Mixed>(small); }},
        {"a removal key too long", [&] { ix.remove(bytes("123456789012345678901234567890123456")); }},
        {"a start inside a number", [&] { ix.from(bytes("12345678" "x" "1")); }},
        {"a start longer than a key", [&] { ix.from(bytes("123456789012345678901234567890123456")); }},
        {"an empty start", [&] { ix.from(std::span<const std::byte>()); }},
        {"a buffer too small", [&] { (void)ix.find(full, small); }},
        {"a buffer too small for get", [&] { (void)f.get(1, small); }},
        {"21 key segments",
         [] {
             zr::IndexDef d;
             for (int j = 0; j < 21; ++j) d.int32(0);
         }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_THROW(t.call(), std::invalid_argument);
    }
    EXPECT_EQ(f.counters().current, 0) << "no call moved the cursor";
}

// ------------------------------------------------------------------ locks

class LockTest : public CppTest {
protected:
    void SetUp() override {
        CppTest::SetUp();
        if (!zr::Client::sharing_available())
            ZR_SKIP_OR_FAIL("no byte-range locks on the file system of the temporary directory: set TMPDIR to a local disk");
    }
    // Two clients in multi-user mode, as two programs: a made the set in
    // m.dat and m.ndx, b has them open too.
    struct TwoClients {
        zr::Client a, b;
        Set sa;
        zr::DataFile fb;
        zr::IndexFile ib;
        TwoClients() : sa(shared_set(a, b)), fb(b.open("m.dat")), ib(fb.open_index("m.ndx")) {}
        static Set shared_set(zr::Client& a, zr::Client& b) {
            a.multi_user(true);
            b.multi_user(true);
            return make_set(a, "m.dat", "m.ndx");
        }
    };
};

// Two clients of one process lock each other out as two programs do: the
// other gets zr::locked_error while the guard lives, and succeeds after it
// went (destroyed, unlocked, moved over, or left by an exception). A lock that
// lies inside one held already releases nothing.
TEST_F(LockTest, GuardsHoldTheOtherClientOutUntilTheyGo) {
    zr::Client a, b;
    a.multi_user(true);
    b.multi_user(true);
    Set sa = make_set(a, "m.dat", "m.ndx");
    zr::DataFile fb = b.open("m.dat");
    zr::IndexFile ib = fb.open_index("m.ndx");

    struct Case {
        const char* name;
        std::function<zr::Lock()> mine, theirs;
        const char* call; // of the refusal
    };
    const Case cases[] = {
        {"the data file", [&] { return sa.file.lock(); }, [&] { return fb.lock(); }, "ZRLOCKD"},
        {"the index file", [&] { return sa.index.lock(); }, [&] { return ib.lock(); }, "ZRLOCKI"},
        {"a record", [&] { return sa.file.lock_record(2); }, [&] { return fb.lock_record(2); }, "ZRLOCKDR"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            zr::Lock g = t.mine();
            EXPECT_TRUE(g.owns());
            const auto e = caught<zr::locked_error>(t.theirs);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->code(), zr::errc::locked);
            EXPECT_EQ(std::string(e->call()), t.call);
            EXPECT_TRUE(contains(e->what(), t.call) && contains(e->what(), "m.")) << e->what();
            {
                zr::Lock inner = t.mine();
                EXPECT_FALSE(inner.owns()) << "covered by the lock held";
            }
            EXPECT_TRUE(caught<zr::locked_error>(t.theirs)) << "the inner guard released the lock";
        }
        {
            zr::Lock g = t.theirs();
            EXPECT_TRUE(g.owns());
            EXPECT_TRUE(caught<zr::locked_error>(t.mine)) << "the other way round";
        }
        // unlock(): released now, and not again by the destructor.
        {
            zr::Lock g = t.mine();
            g.unlock();
            EXPECT_FALSE(g.owns());
            zr::Lock other = t.theirs();
            EXPECT_TRUE(other.owns());
            g = zr::Lock();
            EXPECT_TRUE(caught<zr::locked_error>(t.mine)) << "the other client's lock went";
        }
        // An exception leaves the scope of the guard.
        try {
            zr::Lock g = t.mine();
            throw Stop{};
        } catch (const Stop&) {
        }
        EXPECT_TRUE(t.theirs().owns());
    }

    // A record inside the whole file held already.
    {
        zr::Lock whole = sa.file.lock();
        {
            zr::Lock one = sa.file.lock_record(3);
            EXPECT_FALSE(one.owns());
            EXPECT_NO_THROW(one.unlock());
        }
        EXPECT_TRUE(caught<zr::locked_error>([&] { fb.lock_record(1); }));
    }
    // A guard moved over releases what it held; the moved one goes on holding.
    {
        zr::Lock g = sa.file.lock();
        zr::Lock moved = std::move(g);
        EXPECT_FALSE(g.owns());
        g = zr::Lock();
        EXPECT_TRUE(caught<zr::locked_error>([&] { fb.lock(); }));
        moved = sa.index.lock();
        EXPECT_TRUE(fb.lock().owns());
        EXPECT_TRUE(caught<zr::locked_error>([&] { ib.lock(); }));
    }
    EXPECT_TRUE(ib.lock().owns());

    // retry_locked: the refusal thrown after the attempts asked for, the
    // call's result once the lock went.
    {
        zr::Lock g = sa.file.lock();
        int attempts = 0;
        EXPECT_THROW(zr::retry_locked([&] { ++attempts; return fb.lock(); }, 3, std::chrono::microseconds(0)),
                     zr::locked_error);
        EXPECT_EQ(attempts, 3);
        attempts = 0;
        zr::Lock got = zr::retry_locked(
            [&] {
                if (++attempts == 2) g.unlock();
                return fb.lock();
            },
            5, std::chrono::microseconds(0));
        EXPECT_TRUE(got.owns());
        EXPECT_EQ(attempts, 2);
    }
}

// retry_locked makes a call again for every status that means "try again"
// (another program's lock, or its change of the record count), and for no other.
TEST_F(CppTest, RetryLockedMakesAgainWhatAnotherProgramRefusedAndNothingElse) {
    for (const int16_t status : {ZR_LOCKED, ZR_OPEN_LOCKED, ZR_RECORD_COUNT_CHANGED, ZR_KEY_NOT_FOUND}) {
        SCOPED_TRACE(status);
        int attempts = 0;
        auto call = [&] {
            if (++attempts == 1) zr::detail::check(status, "ZRGETI");
            return attempts;
        };
        if (zr::try_again(status)) {
            EXPECT_EQ(zr::retry_locked(call, 3, std::chrono::microseconds(0)), 2);
        } else {
            EXPECT_THROW(zr::retry_locked(call, 3, std::chrono::microseconds(0)), zr::error);
            EXPECT_EQ(attempts, 1);
        }
    }
}

// Records added by the other client while a walk is under way: the step that
// meets the changed count is made again, and the walk goes on from the key it
// gave last, through the records as the file holds them now.
TEST_F(LockTest, AWalkGoesOnAfterTheRecordCountChanged) {
    TwoClients t;
    const zr::Index by_n = t.ib.index(1);
    std::vector<int32_t> seen;
    for (const zr::Record& r : by_n) {
        seen.push_back(r.as<Rec>().id);
        if (seen.size() == 2) {
            ASSERT_TRUE(t.sa.file.add(rec("dan", 50, 7)));
            ASSERT_TRUE(t.sa.file.add(rec("eve", 5, 8))); // before the walk's place: not met
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 1, 5, 4, 6, 7}));
    EXPECT_EQ(ids(by_n), (std::vector<int32_t>{8, 2, 3, 1, 5, 4, 6, 7}));
}

// A record another program holds locked stops a walk at its key: the step
// onto it is refused after the cursor moved there, and the range neither
// passes over the record nor gives the one before it again. Once the lock
// goes, a walk gives every record.
TEST_F(LockTest, AWalkNeverPassesOverARecordAnotherProgramHolds) {
    TwoClients t;
    const zr::Index by_n = t.ib.index(1);
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "backwards" : "forwards");
        std::vector<int32_t> seen;
        {
            zr::Lock held = t.sa.file.lock_record(5); // 25, between 20 (1) and 30 (4)
            const auto e = caught<zr::locked_error>([&] {
                for (const zr::Record& r : back ? by_n.reversed() : by_n.records()) seen.push_back(r.as<Rec>().id);
            });
            EXPECT_TRUE(e) << "the walk ended without record 5";
        }
        EXPECT_EQ(seen, back ? (std::vector<int32_t>{6, 4}) : (std::vector<int32_t>{2, 3, 1}));
        EXPECT_EQ(ids(back ? by_n.reversed() : by_n.records()), back ? reversed(kByN) : kByN);
    }
}

// A walk that reaches an end while another program holds the index file a
// moment, so that the cursor's return to the key at that end is refused
// every time the library tries: the walk ends all the same, with every
// record in order, and the cursor is on that key afterwards.
TEST_F(LockTest, AWalkEndsWhereTheReturnToItsEndIsRefusedAMoment) {
    zr::Client c;
    c.multi_user(true);
    Set set = make_set(c, "m.dat", "m.ndx");
    const zr::Index by_n = set.index.index(1);
    std::vector<int32_t> all;
    for (const zr::Record& rec : by_n.records()) all.push_back(rec.as<Rec>().n);
    ASSERT_GE(all.size(), 2u);
    zrtest::HeldClock clock; // every refused attempt is made back to back
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "backwards" : "forwards");
        // At the end: as many refusals as the library makes attempts.
        zr::os::pause_set(
            zr::os::Pause::edge_reached, 1, [](void*) { zr::os::fault_conflicts(200); }, nullptr);
        std::vector<int32_t> seen;
        for (const zr::Record& rec : back ? by_n.reversed() : by_n.records()) seen.push_back(rec.as<Rec>().n);
        zr::os::pause_clear();
        zr::os::fault_clear();
        if (back) std::reverse(seen.begin(), seen.end());
        EXPECT_EQ(seen, all);
        Rec r{};
        int16_t del = 0;
        ASSERT_EQ(ZRGETCI(set.file.slot(), 0, 1, &r, &del, c.handle()), ZR_OK);
        EXPECT_EQ(r.n, back ? all.front() : all.back());
    }
}

// Walks in both directions beside another program that adds all the while:
// every walk ends, in order, without a refusal reaching the caller.
TEST_F(LockTest, WalksBesideAWritingProgramGoOnToTheirEnd) {
    {
        zr::Client c;
        make_set(c, "m.dat", "m.ndx");
    }
    constexpr int32_t kAdds = 4000;
    zrtest::ChildProcess writer([&](zrtest::ChildProcess& self) {
        try {
            zr::Client w;
            w.multi_user(true);
            // Two opens at once: one may find the other's lock of the whole file.
            zr::DataFile f = zr::retry_locked([&] { return w.open("m.dat"); });
            zr::IndexFile i = zr::retry_locked([&] { return f.open_index("m.ndx"); });
            if (!self.await_go()) return 1;
            for (int32_t n = 0; n < kAdds; ++n)
                zr::retry_locked([&] { return f.add(rec("w", 100 + n, 100 + n), zr::duplicates::accept); });
            return 0;
        } catch (const zr::error& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            return 2;
        }
    });
    ASSERT_TRUE(writer.started());
    zr::Client r;
    r.multi_user(true);
    zr::DataFile f = zr::retry_locked([&] { return r.open("m.dat"); });
    zr::IndexFile i = zr::retry_locked([&] { return f.open_index("m.ndx"); });
    const zr::Index by_n = i.index(1);
    ASSERT_TRUE(writer.go());
    int walks = 0;
    bool all = false;
    // The deadline only ends a test whose writer died: no figure is timed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!all || walks < 4) && std::chrono::steady_clock::now() < deadline) {
        const bool back = walks % 2 == 1;
        std::vector<int32_t> seen;
        for (const zr::Record& rec : back ? by_n.reversed() : by_n.records()) seen.push_back(rec.as<Rec>().n);
        ASSERT_GE(seen.size(), 6u);
        if (back) std::reverse(seen.begin(), seen.end());
        ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "walk " << walks;
        ++walks;
        all = seen.size() >= 6u + kAdds;
    }
    EXPECT_EQ(writer.reap(), 0);
    EXPECT_EQ(ids(by_n).size(), 6u + kAdds);
}

// A walk beside a writer that adds a record between every two calls the walk
// makes, each time the walk lets the header go: a call that the changed count
// refused is made again with the data file held against adds, so that every
// step goes through. The writer's keys sort before the walk's first key, and
// its add made while the walk holds the file is refused.
TEST_F(LockTest, AWalkGoesOnWhereAWriterAddsBetweenEveryTwoOfItsCalls) {
    {
        zr::Client c;
        make_set(c, "m.dat", "m.ndx");
    }
    zrtest::ChildProcess writer([](zrtest::ChildProcess& self) {
        zr::Client w;
        w.multi_user(true);
        zr::DataFile f = zr::retry_locked([&] { return w.open("m.dat"); });
        zr::IndexFile i = zr::retry_locked([&] { return f.open_index("m.ndx"); });
        if (!self.send_value('r')) return 1;
        for (int32_t n = 0; self.receive_value('q') == 'a';) {
            char answer = 'y';
            try {
                f.add(rec("w", -1 - n, 100 + n), zr::duplicates::accept);
                ++n;
            } catch (const zr::locked_error&) {
                answer = 'n';
            }
            if (!self.send_value(answer)) return 1;
        }
        return 0;
    });
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.receive_value('x'), 'r');
    zr::Client r;
    r.multi_user(true);
    zr::DataFile f = zr::retry_locked([&] { return r.open("m.dat"); });
    zr::IndexFile i = zr::retry_locked([&] { return f.open_index("m.ndx"); });
    const zr::Index by_n = i.index(1);
    struct Adds {
        zrtest::ChildProcess* writer;
        int made = 0, refused = 0;
        static void at_bracket(void* p) {
            auto* a = static_cast<Adds*>(p);
            const char answer = a->writer->ask('a', 'x');
            (answer == 'y' ? a->made : a->refused)++;
            zr::os::pause_set(zr::os::Pause::bracket_begun, 1, at_bracket, p);
        }
    } adds{&writer};
    zr::os::pause_set(zr::os::Pause::bracket_begun, 1, Adds::at_bracket, &adds);
    std::vector<int32_t> seen;
    EXPECT_NO_THROW(for (const zr::Record& rec : by_n.records()) seen.push_back(rec.as<Rec>().id));
    zr::os::pause_clear();
    writer.send_value('q');
    EXPECT_EQ(writer.reap(), 0);
    EXPECT_EQ(seen, kByN);
    // Each step (five, and the one that finds the end) met one add that went
    // through and, made again, one refused.
    EXPECT_EQ(adds.made, 6);
    EXPECT_EQ(adds.refused, 6);
}

// ----------------------------------------------------------------- errors

// A failed call's zr::error: what() names the call and the file and gives the
// status's sentence and number; its code is the status in zr::category() and
// compares with zr::errc.
TEST_F(CppTest, ErrorsNameTheCallTheFileAndTheStatus) {
    zr::Client c;
    Set set = make_set(c);
    const zr::Index by_n = set.index.index(1);
    struct Case {
        const char* name;
        std::function<void()> call;
        int16_t status;
        const char* c_call;
        const char* file;
        std::optional<zr::errc> named;
    };
    const Case cases[] = {
        {"open a missing file", [&] { c.open("missing.dat"); }, ZR_NO_DATA_FILE, "ZROPEND", "missing.dat",
         zr::errc::no_data_file},
        {"create an existing file", [&] { c.create<Rec>("t.dat"); }, ZR_FILE_EXISTS, "ZRCRDATA", "t.dat",
         zr::errc::file_exists},
        {"open a missing index file", [&] { set.file.open_index("missing.ndx"); }, ZR_NO_INDEX_FILE, "ZROPENI",
         "missing.ndx", zr::errc::no_index_file},
        {"read past the last record", [&] { (void)set.file.get<Rec>(99); }, ZR_BAD_RECORD_NUMBER, "ZRGETD", "t.dat",
         zr::errc::bad_record_number},
        {"remove a missing key", [&] { by_n.remove(by_n.key(21)); }, ZR_KEY_NOT_FOUND, "ZRDELI", "t.ndx",
         zr::errc::key_not_found},
        {"lock in single-user mode", [&] { set.file.lock(); }, ZR_LOCKD_NOT_MULTI, "ZRLOCKD", "t.dat",
         std::nullopt},
        // A copy: t.dat itself, open in single-user mode, is refused to every other open.
        {"open a data file as an index file", [&] { set.file.open_index("u.dat"); }, ZR_BAD_SIGNATURE, "ZROPENI",
         "u.dat", std::nullopt},
        {"open a file open elsewhere in single-user mode", [&] { set.file.open_index("t.dat"); }, ZR_OPEN_ELSEWHERE,
         "ZROPENI", "t.dat", zr::errc::open_elsewhere},
        // The status's sentence names the call itself; no file is concerned.
        {"multi-user mode switched on twice", [&] {
             zr::Client other;
             other.multi_user(true);
             other.multi_user(true);
         }, ZR_MULTI_ALREADY_ON,
         "ZRMUSER", "", std::nullopt},
    };
    std::filesystem::copy_file("t.dat", "u.dat");
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const auto e = caught(t.call);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status(), t.status);
        EXPECT_EQ(std::string(e->call()), t.c_call);
        EXPECT_EQ(e->file(), t.file);
        EXPECT_EQ(e->code().category(), zr::category());
        EXPECT_EQ(e->code().value(), t.status);
        EXPECT_EQ(e->code(), std::error_code(t.status, zr::category()));
        if (t.named) {
            EXPECT_EQ(e->code(), *t.named);
        }
        EXPECT_NE(e->code(), zr::errc::locked);
        const std::string what = e->what();
        EXPECT_TRUE(contains(what, t.c_call)) << what;
        // Named once, and the file once.
        EXPECT_EQ(what.find(t.c_call), what.rfind(t.c_call)) << what;
        if (*t.file) {
            EXPECT_EQ(what.find(t.file), what.rfind(t.file)) << what;
        }
        EXPECT_TRUE(contains(what, t.file)) << what;
        EXPECT_TRUE(contains(what, zr_status_text(t.status))) << what;
        EXPECT_TRUE(contains(what, "(" + std::to_string(t.status) + ")")) << what;
        EXPECT_EQ(e->code().message(), zr_status_text(t.status));
    }
    // Caught as what it is, a std::system_error.
    try {
        c.open("missing.dat");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), zr::errc::no_data_file);
        EXPECT_TRUE(contains(e.what(), "missing.dat")) << e.what();
    }

    EXPECT_STREQ(zr::category().name(), "zr");
    for (int s : {0, 1, 2, -2, -73, -201, -212, -4001, -12345, INT16_MIN, INT16_MAX})
        EXPECT_EQ(zr::category().message(s), zr_status_text(static_cast<int16_t>(s))) << s;
    EXPECT_FALSE(zr::category().message(100000).empty());
    const std::error_code locked = zr::errc::locked;
    EXPECT_EQ(locked.category(), zr::category());
    EXPECT_EQ(locked.value(), ZR_LOCKED);
}

// A C call made beside the wrapper, on the slots its objects give, fails as
// the wrapper's own calls do: the same class, status, call, file and words; a
// status that is no failure comes back as it is, and a slot number the
// caller got wrong is reported as the C call answered it.
TEST_F(CppTest, CheckedCStatusesThrowAsTheWrappersOwnCallsDo) {
    zr::Client c;
    Set set = make_set(c);
    const int16_t k = set.file.slot(), h = c.handle();
    std::array<std::byte, sizeof(Rec)> buf{};
    int16_t del = 0;

    const auto own = caught([&] { (void)set.file.get<Rec>(99); });
    const auto beside = caught([&] { zr::check(ZRGETD(k, 99, buf.data(), &del, h), "ZRGETD", set.file.path()); });
    ASSERT_TRUE(own && beside);
    EXPECT_EQ(beside->status(), own->status());
    EXPECT_STREQ(beside->call(), own->call());
    EXPECT_EQ(beside->file(), "t.dat");
    EXPECT_STREQ(beside->what(), own->what());

    struct Case {
        const char* name;
        int16_t status;
        const char* call;
        std::string file;
        std::function<bool(const zr::error&)> is_class;
    };
    const auto plain = [](const zr::error& e) {
        return !dynamic_cast<const zr::locked_error*>(&e) && !dynamic_cast<const zr::changed_error*>(&e);
    };
    const Case cases[] = {
        {"a lock another program held", ZR_LOCKED, "ZRLOCKDR", "t.dat",
         [](const zr::error& e) { return dynamic_cast<const zr::locked_error*>(&e) != nullptr; }},
        {"the open's lock of the whole file", ZR_OPEN_LOCKED, "ZROPEND", "t.dat",
         [](const zr::error& e) { return dynamic_cast<const zr::locked_error*>(&e) != nullptr; }},
        {"a count another program changed", ZR_RECORD_COUNT_CHANGED, "ZRGETNI", "t.ndx",
         [](const zr::error& e) { return dynamic_cast<const zr::changed_error*>(&e) != nullptr; }},
        {"a slot no file was opened in", ZRSTATD(7, nullptr, nullptr, nullptr, nullptr, nullptr, h), "ZRSTATD", "",
         plain},
        {"a lock in single-user mode", ZRLOCKDR(k, 1, h), "ZRLOCKDR", "t.dat", plain},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        try {
            zr::check(t.status, t.call, t.file);
            ADD_FAILURE() << "no error";
        } catch (const zr::error& e) {
            EXPECT_TRUE(t.is_class(e));
            EXPECT_EQ(e.status(), t.status);
            EXPECT_STREQ(e.call(), t.call);
            EXPECT_EQ(e.file(), t.file);
            EXPECT_TRUE(contains(e.what(), zr_status_text(t.status))) << e.what();
        }
    }
    EXPECT_EQ(cases[3].status, ZR_BAD_DATA_NUMBER);

    // No failure: the status itself (ZRFIELDS: the count of fields).
    zr::DataFile with_fields = c.create("f.dat", 8, zr::Fields().int32("a").int32("b"));
    std::array<zr::Field, 2> table{};
    EXPECT_EQ(zr::check(ZRFIELDS(with_fields.slot(), table.data(), h), "ZRFIELDS", "f.dat"), 2);
    EXPECT_EQ(zr::check(ZRGETD(k, 1, buf.data(), &del, h), "ZRGETD", "t.dat"), 0);
}

} // namespace
