// Data files: the bytes on disk, creating and opening, record-order reads,
// adding records, damaged files, and every call with the system failing under it.
#include "support/fixture.h"
#include "support/layout.h"
#include "support/sweep.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "data/data.h"
#include "os/os.h"
#include "os/test_hooks.h"

namespace {

using zr::os::Op;
using zrtest::write_file;
using zrtest::header_bytes;
using zrtest::le16_bytes;
using zrtest::stamp_bytes;
using zrtest::TempDirTest;
using Bytes = std::vector<uint8_t>;

// The literal offsets in the tests below agree with these two only while they are 24 and 36: three
// descriptors put the first record at 24 + 3 * 36 = 132. A change in the layout header therefore
// has to be followed by hand through the numbers written out in the tests.
constexpr int32_t kFirst = zrtest::layout::kFieldTable; // stamp and counters
constexpr int32_t kFd = zrtest::layout::kFieldBytes;    // bytes of one field descriptor

// The two arguments must be different vectors, because inserting a vector's own range into itself
// is undefined. Returning the reference lets a lambda append and return the result in one
// expression.
Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Record contents that differ from record to record and along a record, with a
// period that no 32500-byte piece boundary shares.
Bytes content(int r, size_t len) {
    Bytes b(len);
    // Since 251 is prime, a record repeats only after 251 bytes, and 32500 = 129 * 251 + 121, so a
    // piece read from or written to the wrong place by one piece is off by 121 positions and
    // shows. The first byte of record 1 is 38, that of record 2 is 75.
    for (size_t j = 0; j < len; ++j) b[j] = static_cast<uint8_t>((r * 37 + j * 11 + 1) % 251);
    return b;
}

// A record on disk is one mark byte, a 16-bit little-endian length and the data, so ten bytes of
// data take 13. The length is cast to 16 bits, and data longer than 65535 bytes would get a
// wrapped prefix without any complaint from here.
Bytes record_image(const Bytes& data, bool deleted = false) {
    Bytes b{static_cast<uint8_t>(deleted ? 'd' : ' ')};
    b += le16_bytes(static_cast<uint16_t>(data.size()));
    b += data;
    return b;
}

// A data file put together byte by byte, independently of the library's writer.
struct Image {
    int32_t size = 10; // -1: variable-length records
    int nfields = 0;
    std::vector<Bytes> recs;
    std::vector<int> deleted; // numbers of the records marked deleted

    // Bytes, not descriptors, as the header counter holds them: two descriptors give 72.
    int32_t fields() const { return nfields * kFd; }
    int32_t numrec() const { return static_cast<int32_t>(recs.size()); }
    // Records are numbered from 1. The argument may go one past the last record, which yields the
    // end of the data; anything higher would index outside recs. With ten-byte records and no
    // fields, record 3 stands at 24 + 2 * 13 = 50.
    int32_t pos(int r) const {
        int32_t p = kFirst + fields();
        for (int i = 1; i < r; ++i) p += 3 + static_cast<int32_t>(recs[i - 1].size());
        return p;
    }
    int32_t nextdata() const { return pos(numrec() + 1); }
    bool is_deleted(int r) const { return std::find(deleted.begin(), deleted.end(), r) != deleted.end(); }
    // The deleted counter is taken from the length of the list while the marks come from looking
    // each record up, so a number listed twice or beyond the last record would make a file whose
    // counter and marks disagree.
    Bytes bytes() const {
        Bytes b = stamp_bytes("QND");
        b += header_bytes(numrec(), static_cast<int32_t>(deleted.size()), size, nextdata(), fields());
        // The table is filler from 'a' to 'g', not real descriptors. Opening accepts it, but a
        // test that compares descriptors has to create its file through ZRCRDATA instead.
        for (int i = 0; i < fields(); ++i) b.push_back(static_cast<uint8_t>(i % 7 + 'a'));
        for (int r = 1; r <= numrec(); ++r) b += record_image(recs[r - 1], is_deleted(r));
        return b;
    }
};

// With the default size of 10 each record occupies 13 bytes, so eight records without fields end
// at 24 + 8 * 13 = 128. The deleted numbers count from 1, like the records.
Image fixed_image(int n, std::vector<int> deleted = {}, int nfields = 0, int32_t size = 10) {
    Image img;
    img.size = size;
    img.nfields = nfields;
    img.deleted = std::move(deleted);
    for (int r = 1; r <= n; ++r) img.recs.push_back(content(r, static_cast<size_t>(size)));
    return img;
}

// Lengths are given in record order, and the content of a record depends on its number, so two
// records of equal length still differ. Lengths of 5 and 7 put the second record at 32 and the end
// of the data at 42.
Image variable_image(const std::vector<size_t>& lens, std::vector<int> deleted = {}, int nfields = 0) {
    Image img;
    img.size = -1;
    img.nfields = nfields;
    img.deleted = std::move(deleted);
    for (size_t i = 0; i < lens.size(); ++i) img.recs.push_back(content(static_cast<int>(i) + 1, lens[i]));
    return img;
}

using zrtest::read_file;

// Bytes from..to of a file image; what lies beyond its end is left out.
Bytes slice(const Bytes& b, int32_t from, int32_t to) {
    const auto end = static_cast<size_t>(std::max(0, to));
    // The start is held at or below the clamped end, so a reversed or fully outside range gives an
    // empty vector rather than an invalid pair of iterators. From 24 to 37 of a 30-byte file gives
    // six bytes, which then fail to match a 13-byte record in the comparison.
    const auto begin = std::min(static_cast<size_t>(std::max(0, from)), std::min(end, b.size()));
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(begin),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(end, b.size())));
}

// Overwrites bytes of a file in place (the library may have it open).
void patch(const std::string& path, int32_t off, const Bytes& b) { zrtest::write_range(path, off, b); }

void patch32(const std::string& path, int32_t off, int32_t v) {
    patch(path, off, zrtest::le32_bytes(v));
}

// The header counters as they stand on disk.
struct Counters {
    // The order is that of the five 32-bit values at offsets 4, 8, 12, 16 and 20 of the file, and
    // the aggregate initialisers below depend on it. The last one counts bytes of the field table,
    // unlike the number ZRSTATD reports.
    int32_t numrec, delrec, size, nextdata, fields;
    bool operator==(const Counters&) const = default;
};
// The test framework uses this to print both sides of a failed comparison by counter name instead
// of as raw bytes.
std::ostream& operator<<(std::ostream& o, const Counters& c) {
    return o << "{numrec " << c.numrec << ", delrec " << c.delrec << ", size " << c.size << ", nextdata "
              << c.nextdata << ", fields " << c.fields << "}";
}
Counters disk_counters(const std::string& path) {
    Bytes b = read_file(path);
    // A file too short to hold the header gives -9 throughout. No valid header has a negative
    // record count, so the comparison in the test fails visibly instead of reading past the
    // buffer.
    if (b.size() < 24) return {-9, -9, -9, -9, -9};
    return {zrtest::le32_at(b, 4), zrtest::le32_at(b, 8), zrtest::le32_at(b, 12), zrtest::le32_at(b, 16),
            zrtest::le32_at(b, 20)};
}
// Brings the library's in-memory header into the same form as the one read from disk, so that the
// two can be compared directly.
Counters counters_of(const _zrdata& d) { return {d.numrec, d.delrec, d.size, d.nextdata, d.fields}; }

// Descriptors this process holds: a failing call must not keep one.
size_t open_fds() {
    // Listing the directory opens a descriptor of its own, which is counted too. Since that
    // happens in each call alike, only the comparison of two results means anything, not the
    // number itself.
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A descriptor whose name is followed by filler, which the file keeps as given.
_zr_field field(char type, const char* name, uint16_t len) {
    _zr_field f;
    f.f_type = type;
    std::memset(f.f_desc, 0x5A, sizeof f.f_desc);
    // The terminator is copied along if it fits; a name as long as the array or longer is cut and
    // left without one. The filler behind a short name makes it visible if the library cleared or
    // shortened the name on its way to disk and back.
    std::memcpy(f.f_desc, name, std::min(std::strlen(name) + 1, sizeof f.f_desc));
    f.f_length = len;
    return f;
}

// Put together member by member, because the struct in memory may contain padding between the name
// and the length that the file does not have. One type byte, the name array and two length bytes
// make up the 36 bytes on disk.
Bytes field_image(const _zr_field& f) {
    Bytes b(1 + sizeof f.f_desc);
    b[0] = static_cast<uint8_t>(f.f_type);
    std::memcpy(b.data() + 1, f.f_desc, sizeof f.f_desc);
    b += le16_bytes(f.f_length);
    return b;
}

bool same_field(const _zr_field& a, const _zr_field& b) {
    // The whole name array is compared, filler included. Comparing the names as strings would miss
    // a change behind the terminator, and comparing whole structs would take in padding.
    return a.f_type == b.f_type && std::memcmp(a.f_desc, b.f_desc, sizeof a.f_desc) == 0 &&
           a.f_length == b.f_length;
}

// Types go round s, c, i, L, d and lengths run from 1 to 300. Creation replaces the length for
// every letter here but s: descriptor 1 is a c supplied with length 2 and comes back with 1.
// Compare against the array after ZRCRDATA has been given it, not against a newly built one.
std::vector<_zr_field> many_fields(size_t n) {
    static const char kTypes[] = "sciLd";
    std::vector<_zr_field> fds;
    for (size_t i = 0; i < n; ++i) {
        std::string name = "field" + std::to_string(i);
        fds.push_back(field(kTypes[i % 5], name.c_str(), static_cast<uint16_t>(i % 300 + 1)));
    }
    return fds;
}

// The record-order reads, named so that tables can list them.
enum class Read { get, first, last, next, prev, current, recd };
const char* read_name(Read r) {
    switch (r) {
    case Read::get: return "ZRGETD";
    case Read::first: return "ZRGETFD";
    case Read::last: return "ZRGETLD";
    case Read::next: return "ZRGETND";
    case Read::prev: return "ZRGETPD";
    case Read::current: return "ZRGETCD";
    case Read::recd: return "ZRRECD";
    }
    return "?";
}
// The record number matters to ZRGETD alone. ZRRECD transfers no record data, so it leaves the
// buffer untouched, and its number and length are dropped here; tests that need those call it
// directly.
int16_t do_read(Read r, int16_t k, int32_t rec, void* buf, int16_t* del, int16_t h) {
    int32_t n;
    uint16_t len;
    switch (r) {
    case Read::get: return ZRGETD(k, rec, buf, del, h);
    case Read::first: return ZRGETFD(k, buf, del, h);
    case Read::last: return ZRGETLD(k, buf, del, h);
    case Read::next: return ZRGETND(k, buf, del, h);
    case Read::prev: return ZRGETPD(k, buf, del, h);
    case Read::current: return ZRGETCD(k, buf, del, h);
    case Read::recd: return ZRRECD(k, &n, del, &len, h);
    }
    return -9999;
}

// Tests act through the library's calls as one client, h, and then look into that client's slot
// for state the calls do not report: datapos, owrec and update. The sweeps reset the library again
// and again and therefore carry their own handles in Env.
class DataTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the library would be started even though the directory for the test was not
        // prepared.
        if (HasFatalFailure()) return;
        h = ZRINIT();
        ASSERT_EQ(h, 0);
    }

    // The slot's update letter is what the tests go by: 'u' for a free slot, 'n' for an open file
    // with nothing to write, 'y' for counters that have still to reach the disk. The reference
    // stays bound to one slot, so take it again after the library was reset.
    _fileman& slot(int16_t k) { return __zr[h][k]; }

    // Returns what ZROPEND returned, a slot number or a negative status, and asserts nothing
    // itself. The file is written to the current directory and replaces one of the same name, and
    // the open goes through the fixture's h.
    int16_t open_image(const char* name, const Image& img) {
        write_file(name, img.bytes());
        return ZROPEND(name, h);
    }

    struct Stat {
        int32_t numrec = -9, delrec = -9, size = -9, currec = -9, fields = -9;
    };
    Stat stat(int16_t k) {
        // The -9 defaults remain visible if the call fails or leaves a value unset. The check does
        // not abort, since a fatal assertion cannot be used in a function that returns a value.
        Stat s;
        EXPECT_EQ(ZRSTATD(k, &s.numrec, &s.delrec, &s.size, &s.currec, &s.fields, h), ZR_OK);
        return s;
    }

    // Reads record r of an image through the call and compares it.
    void expect_record(Read how, int16_t k, const Image& img, int r, int32_t getrec = 0) {
        SCOPED_TRACE(std::string(read_name(how)) + " expecting record " + std::to_string(r));
        Bytes buf(img.recs[r - 1].size()); // exactly the record: a longer transfer trips the sanitizer
        // Neither 0 nor 1, so a call that returns success without setting the mark is noticed.
        int16_t del = -1;
        ASSERT_EQ(do_read(how, k, getrec, buf.data(), &del, h), ZR_OK);
        EXPECT_EQ(buf, img.recs[r - 1]);
        EXPECT_EQ(del, img.is_deleted(r) ? 1 : 0);
        // Number and position have to move together: the next relative read starts from the
        // position, while the end and beginning checks go by the number. A read that updated one
        // of them alone would go wrong only one call later.
        EXPECT_EQ(slot(k).currec, r);
        EXPECT_EQ(slot(k).datapos, img.pos(r));
    }

    // Whatever happened to it, a file must open, every record must read back,
    // the deleted ones must be as many as counted, and the last must end at nextdata.
    void expect_consistent(const char* path) {
        SCOPED_TRACE(std::string("consistency of ") + path);
        const int16_t hh = ZRINIT();
        ASSERT_GE(hh, 0);
        const int16_t k = ZROPEND(path, hh);
        ASSERT_GE(k, 0);
        int32_t numrec, delrec, size, cur, nf;
        ASSERT_EQ(ZRSTATD(k, &numrec, &delrec, &size, &cur, &nf, hh), ZR_OK);
        Bytes buf(size > 0 ? static_cast<size_t>(size) : 65000);
        int32_t seen = 0, dels = 0;
        int16_t del = 0;
        // An empty file is not read at all: the status is preset to the one expected after the
        // loop, and the counts seen and dels stay 0, as the header must then say. The cast gives
        // both branches the same type.
        int16_t s = numrec ? ZRGETFD(k, buf.data(), &del, hh) : int16_t{ZR_EMPTY_FIRST};
        while (s == ZR_OK) {
            ++seen;
            dels += del;
            int32_t rec;
            uint16_t len;
            // Asked again for number and length, which the reading calls do not return. The
            // deletion mark was added up before this line, so overwriting it here does no harm.
            ASSERT_EQ(ZRRECD(k, &rec, &del, &len, hh), ZR_OK);
            if (rec == numrec) {
                // The three bytes are the prefix. With three ten-byte records the last stands at
                // 50, and 50 + 3 + 10 = 63 must be the header's nextdata. This catches a header
                // that counts a record but not its bytes, or the reverse.
                EXPECT_EQ(__zr[hh][k].datapos + 3 + len, __zr[hh][k]._dat.nextdata);
            }
            s = ZRGETND(k, buf.data(), &del, hh);
        }
        EXPECT_EQ(s, numrec ? ZR_LAST_RECORD : ZR_EMPTY_FIRST);
        EXPECT_EQ(seen, numrec);
        EXPECT_EQ(dels, delrec);
        // The file may be longer than the counted data: an append puts the record on disk first,
        // and when the header does not follow, the bytes behind nextdata simply do not count. A
        // shorter file would mean that counted data is absent.
        EXPECT_LE(static_cast<size_t>(__zr[hh][k]._dat.nextdata), read_file(path).size());
        EXPECT_EQ(ZRCLOSED(k, hh), ZR_OK);
        ZRFREE(hh);
        ZRREMWIN(hh);
    }

    // Back to a clean library and an empty directory.
    void fresh() {
        // The reset comes first so that the library has let go of its files before they are
        // removed. It also ends the fixture's client, so a test that goes on using h must call
        // ZRINIT again. The removal acts on the current directory, which has to be the test's own.
        zrtest::reset_library();
        for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
    }

    // ---- sweeps of deliberate failures ----
    struct Env {
        // Handles of one round. Each round starts from a reset library, so setup, call and after
        // receive them as arguments instead of capturing values from an earlier round; setup fills
        // in k where the call needs an open file.
        int16_t h = -1;
        int16_t k = -1;
    };
    // Names the status expected when the nth operation of one kind fails, counting from 1 from the
    // start of the call under test. Operations done by the setup are not counted in.
    struct Exact {
        Op op;
        uint32_t nth;
        int16_t status;
    };
    // One scenario, replayed for each planned failure. Setup runs undisturbed, call runs with the
    // failure in force, after looks at the slots while the library is still up, and file is
    // examined once the library has been reset.
    struct Sweep {
        const char* name;
        std::vector<Op> ops;
        std::function<void(Env&)> setup;
        std::function<int16_t(Env&)> call;
        std::vector<Exact> exact = {};
        // Kinds of failure the call is meant to survive (it carries on without the resource).
        std::vector<Op> absorbed = {};
        // State checks, with no failure planned any more.
        std::function<void(Env&, int16_t status, Op op, bool fired)> after = nullptr;
        // A file that must be consistent afterwards whenever it exists.
        const char* file = nullptr;
    };

    // Makes the 1st, 2nd, ... operation of each kind fail, once and from then on,
    // until the call no longer reaches that many.
    void run(const Sweep& sw) {
        // Remembers which exact expectations were met, so that one whose operation no longer
        // occurs is reported at the end rather than skipped in silence.
        std::vector<bool> reached(sw.exact.size());
        zrtest::sweep_failures(sw.ops, 400, [&](zrtest::Injection& in) {
            SCOPED_TRACE(sw.name);
            fresh();
            Env env;
            env.h = ZRINIT();
            EXPECT_GE(env.h, 0);
            if (env.h < 0) return false;
            // Taken before the setup, so files opened by the setup must be gone as well by the
            // time the count is compared. The client exists already, and whatever it holds belongs
            // to both counts.
            const size_t fds = open_fds();
            sw.setup(env);
            // An assertion that fails inside the setup lambda only leaves the lambda. Without this
            // check the call would run on a file that was never opened.
            if (HasFatalFailure()) return false;
            // Only the call itself is under the planned failure; the checks that follow may use
            // the same system operations freely.
            const int16_t st = in.inject([&] { return sw.call(env); });
            const Op op = in.op;
            const bool fired = in.taken;
            const bool absorbed = std::find(sw.absorbed.begin(), sw.absorbed.end(), op) != sw.absorbed.end();
            // When the failure was not reached, the call must have succeeded, possibly with a
            // positive result such as a slot number or a count. When it was reached, the call has
            // to report it, except for the kinds listed as absorbed, where both outcomes pass here
            // and the after check judges them.
            if (!fired) {
                EXPECT_GE(st, 0);
            } else if (!absorbed) {
                EXPECT_LT(st, 0) << "a failed operation went unreported";
            }
            for (size_t i = 0; i < sw.exact.size(); ++i) {
                const Exact& e = sw.exact[i];
                // Both ways of failing, once and from then on, come through here, so the listed
                // status must hold for both.
                if (e.op == op && e.nth == in.nth) {
                    EXPECT_TRUE(fired);
                    EXPECT_EQ(st, e.status);
                    reached[i] = true;
                }
            }
            if (sw.after) sw.after(env, st, op, fired);
            // The order matters from here on: the after check needs the slots, the reset closes
            // whatever is still open, only then can the descriptors be counted, and the
            // consistency check needs the file released.
            zrtest::reset_library();
            EXPECT_EQ(open_fds(), fds) << "a descriptor was left open";
            if (sw.file && exists(sw.file)) expect_consistent(sw.file);
            return true;
        });
        for (size_t i = 0; i < sw.exact.size(); ++i)
            EXPECT_TRUE(reached[i]) << sw.name << ": failure " << sw.exact[i].nth << " of kind "
                                    << static_cast<int>(sw.exact[i].op) << " never made";
    }

    int16_t h = -1;
};

// ---------------------------------------------------------------- layout

TEST_F(DataTest, NewFixedFileHoldsStampCountersAndFieldTable) {
    // The supplied lengths 99 and 7 are wrong on purpose, to show that the letters l and c
    // override them. The two bytes of 0x0123 differ, so a length stored in the wrong byte order
    // would show in the file.
    _zr_field fd[3] = {field('l', "amount", 99), field('s', "name", 0x0123), field('c', "flag", 7)};
    ASSERT_EQ(ZRCRDATA("d", 10, 3, fd, h), 0);
    // The caller's array gets the lengths the letters fix; "s" keeps its own.
    EXPECT_EQ(fd[0].f_length, 4);
    EXPECT_EQ(fd[1].f_length, 0x0123);
    EXPECT_EQ(fd[2].f_length, 1);

    // The stamp is spelled out here instead of being taken from the helper, so that the four bytes
    // themselves are checked: 0x20 for version 2.0, then the signature.
    Bytes want = {0x20, 'Q', 'N', 'D'};
    want += header_bytes(0, 0, 10, 132, 108);
    for (const _zr_field& f : fd) want += field_image(f);
    ASSERT_EQ(want.size(), 132u);
    EXPECT_EQ(read_file("d"), want);

    Bytes rec = content(1, 10);
    ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
    EXPECT_EQ(slot(0).datapos, 132);
    // 132 for the start, 3 for the prefix and 10 for the data.
    EXPECT_EQ(slot(0)._dat.nextdata, 145);
    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);

    // Only the counters differ after the close: one record, and the end of the data moved from 132
    // to 145. They replace the 20 bytes from offset 4 on, so the stamp and the table are required
    // to be unchanged.
    Bytes head = header_bytes(1, 0, 10, 145, 108);
    std::copy(head.begin(), head.end(), want.begin() + 4);
    want += record_image(rec); // bytes 132 to 144
    EXPECT_EQ(read_file("d"), want);
}

TEST_F(DataTest, TypeLettersFixFieldLengthsOnDiskAndInTheCallersArray) {
    struct Case {
        char type;
        uint16_t supplied, stored;
    };
    // The table separates letters that fix a length from those that do not. Letters are
    // case-sensitive: c gives 1 while C keeps what was supplied, even 0, and d gives 8 while D
    // keeps 3. An unknown letter, or a zero byte, is stored as it is and not refused.
    const Case cases[] = {{'c', 9, 1},  {'i', 9, 2},  {'h', 9, 2},   {'H', 9, 2},   {'U', 9, 2},   {'l', 9, 4},
                          {'L', 9, 4},  {'f', 9, 4},  {'d', 9, 8},   {'s', 40, 40}, {'x', 17, 17}, {'C', 0, 0},
                          {'D', 3, 3}, {'\0', 5, 5}};
    std::vector<_zr_field> fds;
    for (const Case& c : cases) fds.push_back(field(c.type, "f", c.supplied));
    const auto n = static_cast<uint16_t>(fds.size());
    ASSERT_EQ(ZRCRDATA("d", -1, n, fds.data(), h), 0);

    Bytes disk = read_file("d");
    // Fourteen descriptors make 24 + 14 * 36 = 528 bytes, with nothing between or behind them.
    ASSERT_EQ(disk.size(), static_cast<size_t>(24 + 36 * n));
    for (size_t i = 0; i < fds.size(); ++i) {
        SCOPED_TRACE(std::string("type letter ") + cases[i].type);
        EXPECT_EQ(fds[i].f_length, cases[i].stored);
        Bytes stored(disk.begin() + 24 + 36 * i, disk.begin() + 24 + 36 * (i + 1));
        EXPECT_EQ(stored, field_image(fds[i]));
    }
    std::vector<_zr_field> back(fds.size());
    EXPECT_EQ(ZRFIELDS(0, back.data(), h), n);
    for (size_t i = 0; i < fds.size(); ++i) EXPECT_TRUE(same_field(back[i], fds[i])) << i;
    EXPECT_EQ(stat(0).fields, n);
}

TEST_F(DataTest, NewFileWithoutFieldsIs24Bytes) {
    // The two ends of the fixed range, an ordinary size and the value for variable length. Each
    // file is closed at the end of its round, which is why creation gets slot 0 every time.
    for (int32_t size : {1, 10, 65499, -1}) {
        SCOPED_TRACE(size);
        const std::string name = "d" + std::to_string(size);
        const int16_t k = ZRCRDATA(name.c_str(), size, 0, nullptr, h);
        ASSERT_EQ(k, 0);
        Bytes want = stamp_bytes("QND");
        want += header_bytes(0, 0, size, 24, 0);
        EXPECT_EQ(read_file(name), want);
        // A new file has no deleted record, so no place is offered for reuse; -1 stands for that,
        // as 0 would be an offset.
        EXPECT_EQ(slot(k).owrec, -1);
        if (size == 10) {
            Bytes rec = content(1, 10);
            ASSERT_EQ(ZRADD(k, rec.data(), 10, 'n', h), ZR_OK);
            EXPECT_EQ(slot(k).datapos, 24);
        }
        ASSERT_EQ(ZRCLOSED(k, h), ZR_OK);
    }
}

TEST_F(DataTest, VariableRecordsFollowOneAnother) {
    for (uint16_t nfd : {0, 2}) {
        SCOPED_TRACE(nfd);
        // Each expected offset is shifted by the size of the table, 0 or 72 bytes. Without fields
        // the first record stands at 24, the second at 24 + 3 + 5 = 32, and the data ends at 32 +
        // 3 + 7 = 42.
        const int32_t f = nfd * kFd;
        const std::string name = "v" + std::to_string(nfd);
        std::vector<_zr_field> fds = many_fields(nfd);
        ASSERT_EQ(ZRCRDATA(name.c_str(), -1, nfd, fds.data(), h), 0);
        Bytes r5 = content(1, 5), r7 = content(2, 7);
        ASSERT_EQ(ZRADD(0, r5.data(), 5, 'n', h), ZR_OK);
        EXPECT_EQ(slot(0).datapos, 24 + f);
        ASSERT_EQ(ZRADD(0, r7.data(), 7, 'n', h), ZR_OK);
        EXPECT_EQ(slot(0).datapos, 32 + f);
        EXPECT_EQ(slot(0).currec, 2);
        EXPECT_EQ(slot(0)._dat.nextdata, 42 + f);
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);

        Bytes want = stamp_bytes("QND");
        want += header_bytes(2, 0, -1, 42 + f, f);
        for (const _zr_field& fd : fds) want += field_image(fd);
        want += record_image(r5);
        want += record_image(r7);
        EXPECT_EQ(read_file(name), want);
    }
}

TEST_F(DataTest, CountersReachTheDiskAtCloseOrAtOnceWithAutoUpdate) {
    for (bool autoup : {false, true}) {
        SCOPED_TRACE(autoup ? "auto-update" : "no auto-update");
        fresh();
        h = ZRINIT();
        ASSERT_EQ(ZRAUTOUP(autoup ? 'y' : 'n', h), ZR_OK);
        ASSERT_EQ(ZRCRDATA("d", 10, 0, nullptr, h), 0);
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
        // Opened afresh so that the adds start from a header known to be on disk, and the old
        // counters below are those written by the creation.
        ASSERT_EQ(ZROPEND("d", h), 0);
        for (int r = 1; r <= 2; ++r) {
            Bytes rec = content(r, 10);
            ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
            // The record itself is on disk either way.
            Bytes disk = read_file("d");
            ASSERT_EQ(disk.size(), static_cast<size_t>(24 + 13 * r));
            EXPECT_EQ(slice(disk, 24 + 13 * (r - 1), 24 + 13 * r), record_image(rec));
            const Counters now{r, 0, 10, 24 + 13 * r, 0};
            // Without auto-update the header on disk still says empty although the records are
            // there already. If the program ended at this point, a later open would not count
            // them.
            const Counters old{0, 0, 10, 24, 0};
            EXPECT_EQ(disk_counters("d"), autoup ? now : old);
            EXPECT_EQ(slot(0).update, autoup ? 'n' : 'y');
        }
        // Clearing also sets the operation counts back to zero, so the count below covers the
        // close alone.
        zr::os::fault_clear();
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
        // The counters are written once, at close, only when they are pending.
        EXPECT_EQ(zr::os::fault_count(Op::write), autoup ? 0u : 1u);
        EXPECT_EQ(disk_counters("d"), (Counters{2, 0, 10, 50, 0}));

        // Opened and closed without a change: nothing is written.
        ASSERT_EQ(ZROPEND("d", h), 0);
        zr::os::fault_clear();
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
        EXPECT_EQ(zr::os::fault_count(Op::write), 0u);
    }
}

// ---------------------------------------------------------------- creation

TEST_F(DataTest, CreateRefusesAnExistingName) {
    // The content has a zero byte in the middle, so a comparison that stopped there could not hide
    // a changed tail. Creation must refuse before touching the file, and a directory of that name
    // counts as existing too.
    const Bytes mine = {'m', 'i', 'n', 'e', 0, 1, 2};
    write_file("taken", mine);
    std::filesystem::create_directory("dir");
    EXPECT_EQ(ZRCRDATA("taken", 10, 0, nullptr, h), ZR_FILE_EXISTS);
    EXPECT_EQ(ZRCRDATA("dir", -1, 0, nullptr, h), ZR_FILE_EXISTS);
    EXPECT_EQ(read_file("taken"), mine);
    EXPECT_EQ(slot(0).update, 'u');
}

TEST_F(DataTest, CreateChecksTheRecordSizeBeforeMakingAFile) {
    // Valid sizes are -1 and 1 to 65499. The list takes the neighbours of those limits and the
    // extremes of the type; the size has to be refused before the file is made, or an empty file
    // would be left behind and block the next attempt with ZR_FILE_EXISTS.
    for (int32_t bad : {0, -2, 65500, 65501, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(ZRCRDATA("d", bad, 0, nullptr, h), ZR_BAD_RECORD_SIZE) << bad;
        EXPECT_FALSE(exists("d")) << bad;
        EXPECT_EQ(slot(0).update, 'u');
    }
    for (int32_t good : {1, 65499, -1}) {
        EXPECT_EQ(ZRCRDATA("d", good, 0, nullptr, h), 0) << good;
        EXPECT_EQ(stat(0).size, good);
        EXPECT_EQ(ZRCLOSED(0, h), ZR_OK);
        std::filesystem::remove("d");
    }
}

TEST_F(DataTest, CreateWithAllSlotsTakenMakesNoFile) {
    // A client has five data slots, numbered 0 to 4 and given out in order. The next creation must
    // find that out before it makes a file.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ZRCRDATA(("f" + std::to_string(i)).c_str(), 4, 0, nullptr, h), i);
    EXPECT_EQ(ZRCRDATA("sixth", 4, 0, nullptr, h), ZR_NO_FREE_SLOT);
    EXPECT_FALSE(exists("sixth"));
}

TEST_F(DataTest, FieldTableLimitIs1805Descriptors) {
    // The table may take up to 65000 bytes: 1805 descriptors are 64980, and one more would be
    // 65016.
    std::vector<_zr_field> too_many = many_fields(1806);
    const size_t fds = open_fds();
    EXPECT_EQ(ZRCRDATA("d", 10, 1806, too_many.data(), h), ZR_TOO_MANY_FIELDS);
    EXPECT_FALSE(exists("d"));
    EXPECT_EQ(slot(0).update, 'u');
    EXPECT_EQ(open_fds(), fds);

    std::vector<_zr_field> fds1805 = many_fields(1805);
    fds1805[1804].f_type = 'd'; // the last one lies in the second piece
    ASSERT_EQ(ZRCRDATA("d", 10, 1805, fds1805.data(), h), 0);
    // Descriptor 1804 was supplied with length 1804 % 300 + 1 = 5, so an 8 here shows that the
    // lengths are corrected up to the end of the table and not just in its first piece.
    EXPECT_EQ(fds1805[1804].f_length, 8);
    EXPECT_EQ(read_file("d").size(), static_cast<size_t>(24 + 64980));
    EXPECT_EQ(stat(0).fields, 1805);
    EXPECT_EQ(slot(0)._dat.fields, 64980);
    EXPECT_EQ(slot(0)._dat.nextdata, 24 + 64980);

    std::vector<_zr_field> back(1805);
    zr::os::fault_clear();
    EXPECT_EQ(ZRFIELDS(0, back.data(), h), 1805);
    EXPECT_EQ(zr::os::fault_count(Op::read), 2u) << "902 descriptors, then the rest";
    for (size_t i = 0; i < back.size(); ++i) ASSERT_TRUE(same_field(back[i], fds1805[i])) << i;

    // And after reopening, with a record behind the table.
    Bytes rec = content(1, 10);
    ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    ASSERT_EQ(ZROPEND("d", h), 0);
    // Emptied first, so that the descriptors left from the earlier read cannot make this
    // comparison pass.
    std::fill(back.begin(), back.end(), _zr_field{});
    EXPECT_EQ(ZRFIELDS(0, back.data(), h), 1805);
    EXPECT_TRUE(same_field(back[1804], fds1805[1804]));
    Bytes buf(10);
    int16_t del;
    EXPECT_EQ(ZRGETFD(0, buf.data(), &del, h), ZR_OK);
    EXPECT_EQ(buf, rec);
}

TEST_F(DataTest, ShortFieldTablesAreReported) {
    struct Case {
        uint16_t n;
        size_t cut; // bytes of the table left on disk
        int16_t status;
        uint64_t reads;
    };
    // A piece holds at most 32500 bytes, and 902 descriptors of 36 bytes are 32472 while 903 would
    // be 32508. A short read in the first of two pieces has its own status; a table that fits one
    // piece reports the status of the last. On success the status is the number of descriptors.
    const Case cases[] = {
        {1000, 36000, 1000, 2},                // 902 and then 98
        {1000, 32472 + 100, ZR_READ_FIELDS, 2}, // the second piece is short
        {1000, 100, ZR_READ_FIELDS_FIRST, 1},   // the first piece is short
        {902, 32472, 902, 1},                  // 32472 bytes fit one piece
        {903, 32508, 903, 2},                  // 32508 do not
        {3, 108, 3, 1},
        {3, 50, ZR_READ_FIELDS, 1}, // a single piece counts as the last
        {0, 0, 0, 0},               // nothing is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " descriptors, " + std::to_string(c.cut) + " bytes left");
        fresh();
        h = ZRINIT();
        std::vector<_zr_field> fds = many_fields(c.n);
        ASSERT_EQ(ZRCRDATA("d", 10, c.n, fds.data(), h), 0);
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
        // The open that follows still succeeds, since it does not compare the header with the
        // length of the file. The missing part shows only when the table is read.
        zrtest::set_length("d", 24 + c.cut);
        ASSERT_EQ(ZROPEND("d", h), 0);
        // One element more than needed, so that the case without descriptors still passes a valid
        // pointer.
        std::vector<_zr_field> back(c.n + 1);
        zr::os::fault_clear();
        EXPECT_EQ(ZRFIELDS(0, back.data(), h), c.status);
        EXPECT_EQ(zr::os::fault_count(Op::read), c.reads);
        if (c.status == c.n) {
            for (size_t i = 0; i < c.n; ++i) ASSERT_TRUE(same_field(back[i], fds[i])) << i;
        }
    }
}

// ---------------------------------------------------------------- opening

TEST_F(DataTest, OpenOfAMissingFile) {
    EXPECT_EQ(ZROPEND("nothing", h), ZR_NO_DATA_FILE);
    // Opening must not create the file as a side effect, or a mistyped name would turn up as an
    // empty file.
    EXPECT_FALSE(exists("nothing"));
    EXPECT_EQ(slot(0).update, 'u');
}

TEST_F(DataTest, OpenRefusesFilesThatAreNoDataFilesAndFreesTheSlot) {
    // Builds a header without checking it, so that a case can break one rule at a time while the
    // other counters stay plausible.
    auto head = [](int32_t numrec, int32_t delrec, int32_t size, int32_t nextdata, int32_t fields) {
        Bytes b = stamp_bytes("QND");
        b += header_bytes(numrec, delrec, size, nextdata, fields);
        return b;
    };
    auto with = [](Bytes b, const Bytes& more) { return b += more; };
    const Bytes one = record_image(content(1, 10));
    Bytes index_file = stamp_bytes("QNI");
    index_file += Bytes(1100, 0);
    Bytes negative_version = head(0, 0, 10, 24, 0);
    // Read as a signed byte this is -96, and divided by 16 it gives major version -6. It must be
    // refused for its version, because the signature behind it is right.
    negative_version[0] = 0xA0;
    auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };

    struct Case {
        const char* what;
        Bytes bytes;
        int16_t status;
    };
    // The expected statuses fix an order: first a signature of this library, data or index, then
    // the version, then the file kind, then the counters. Hence an index file of version 3.0 fails
    // on its version, one of 2.0 on its signature. For counters, a fixed file must end exactly at
    // 24 + fields + numrec * (size + 3), while a variable one needs at least 4 bytes a record, so
    // three records cannot end at 24 + 11.
    const Case cases[] = {
        {"index file", index_file, ZR_BAD_SIGNATURE},
        // Files of other programs are no files of this library, whatever their
        // first byte would read as a version.
        {"text", text("Hello, world\n"), ZR_BAD_SIGNATURE},
        {"text, first byte of a minor version", text("!important\n"), ZR_BAD_SIGNATURE},
        {"text starting with a blank", text("   indented\n"), ZR_BAD_SIGNATURE},
        {"CSV", text("name,born\nAda,1815\n"), ZR_BAD_SIGNATURE},
        {"dBase III file", with(Bytes{0x03, 0x7E, 0x01, 0x04, 1, 0, 0, 0, 0x41, 0, 12, 0}, Bytes(20, 0)),
         ZR_BAD_SIGNATURE},
        {"empty file", {}, ZR_BAD_SIGNATURE},
        {"only the version byte", {0x20}, ZR_BAD_SIGNATURE},
        {"the version byte and half a signature", {0x20, 'Q', 'N'}, ZR_BAD_SIGNATURE},
        // A file of this library of another version says so.
        {"negative version byte", negative_version, ZR_BAD_MAJOR_VERSION},
        {"version 3.0", with(Bytes{0x30, 'Q', 'N', 'D'}, Bytes(20, 0)), ZR_BAD_MAJOR_VERSION},
        {"version 2.1", with(Bytes{0x21, 'Q', 'N', 'D'}, Bytes(20, 0)), ZR_BAD_MINOR_VERSION},
        {"index file of version 3.0", with(Bytes{0x30, 'Q', 'N', 'I'}, Bytes(20, 0)), ZR_BAD_MAJOR_VERSION},
        {"only the stamp", stamp_bytes("QND"), ZR_READ_HEADER},
        {"half a header", with(stamp_bytes("QND"), Bytes(10, 0)), ZR_READ_HEADER},
        {"negative numrec", head(-1, 0, 10, 24, 0), ZR_READ_HEADER},
        {"negative delrec", head(0, -1, 10, 24, 0), ZR_READ_HEADER},
        {"delrec above numrec", with(head(1, 2, 10, 37, 0), one), ZR_READ_HEADER},
        {"size 0", head(0, 0, 0, 24, 0), ZR_READ_HEADER},
        {"size -2", head(0, 0, -2, 24, 0), ZR_READ_HEADER},
        {"size 65500", head(0, 0, 65500, 24, 0), ZR_READ_HEADER},
        {"negative fields", head(0, 0, 10, -12, -36), ZR_READ_HEADER},
        {"fields above 65000", head(0, 0, 10, 24 + 65036, 65036), ZR_READ_HEADER},
        {"nextdata inside the header", head(0, 0, 10, 23, 0), ZR_READ_HEADER},
        {"nextdata inside the field table", head(0, 0, 10, 24 + 35, 36), ZR_READ_HEADER},
        {"fixed, nextdata one past the records", with(head(1, 0, 10, 38, 0), one), ZR_READ_HEADER},
        {"fixed, nextdata one short of the records", with(head(1, 0, 10, 36, 0), one), ZR_READ_HEADER},
        {"fixed, records the counters cannot hold", head(INT32_MAX, 0, 65499, 24, 0), ZR_READ_HEADER},
        {"variable, nextdata too close for numrec", head(3, 0, -1, 24 + 11, 0), ZR_READ_HEADER},
    };

    write_file("good", fixed_image(2).bytes());
    // Another good file shows slot 1 free again: "good" itself, open in
    // single-user mode, is refused to every other open.
    write_file("good too", fixed_image(2).bytes());
    ASSERT_EQ(ZROPEND("good", h), 0); // the failing opens use slot 1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("bad", c.bytes);
        const size_t fds = open_fds();
        EXPECT_EQ(ZROPEND("bad", h), c.status);
        EXPECT_EQ(slot(1).update, 'u');
        EXPECT_EQ(open_fds(), fds);
        // A refused file may belong to another program, so not a single byte of it may change.
        EXPECT_EQ(read_file("bad"), c.bytes) << "the file was changed";
        // The letter 'u' alone does not prove that the slot can be used again, so a valid file is
        // opened into it after each refusal.
        ASSERT_EQ(ZROPEND("good too", h), 1);
        ASSERT_EQ(ZRCLOSED(1, h), ZR_OK);
    }
    std::filesystem::create_directory("dir");
    // A directory is refused as something that cannot be opened, before any signature is looked
    // for.
    EXPECT_EQ(ZROPEND("dir", h), ZR_OPEN_DATA);
    EXPECT_EQ(slot(1).update, 'u');
}

TEST_F(DataTest, OpenAcceptsCountersAtTheirLimits) {
    auto head = [](int32_t numrec, int32_t size, int32_t nextdata, int32_t fields) {
        Bytes b = stamp_bytes("QND");
        b += header_bytes(numrec, 0, size, nextdata, fields);
        return b;
    };
    // Each image sits on a limit that must still pass: the largest size, the largest table, three
    // variable records of the minimum 4 bytes, and as many deleted records as there are records.
    // The second is only 24 bytes long although its header puts the data at 65004, so opening does
    // not check the length.
    const Bytes cases[] = {
        head(0, 65499, 24, 0),
        head(0, 1, 24 + 64980, 64980),
        variable_image({1, 1, 1}).bytes(),
        fixed_image(3, {1, 2, 3}, 1, 1).bytes(),
    };
    for (const Bytes& b : cases) {
        write_file("d", b);
        ASSERT_EQ(ZROPEND("d", h), 0);
        EXPECT_EQ(counters_of(slot(0)._dat), disk_counters("d"));
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    }
}

TEST_F(DataTest, EmptyFileAfterOpenStandsBehindItsTable) {
    std::vector<_zr_field> fds = many_fields(2);
    ASSERT_EQ(ZRCRDATA("d", 10, 2, fds.data(), h), 0);
    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    ASSERT_EQ(ZROPEND("d", h), 0);
    // After an open the cursor stands on record 1 even if there is none, whereas after a creation
    // it is 0. This is why the reads below run into the end of the file and report the prefix,
    // while a newly created file reports ZR_NO_CURRENT.
    EXPECT_EQ(stat(0).currec, 1);
    EXPECT_EQ(slot(0).datapos, 24 + 72);
    EXPECT_EQ(slot(0).datapos, slot(0)._dat.nextdata);
    EXPECT_EQ(slot(0).owrec, -1);
    Bytes buf(10);
    int16_t del;
    int32_t rec;
    uint16_t len;
    EXPECT_EQ(ZRGETCD(0, buf.data(), &del, h), ZR_READ_PREFIX);
    EXPECT_EQ(ZRGETND(0, buf.data(), &del, h), ZR_READ_PREFIX);
    EXPECT_EQ(ZRRECD(0, &rec, &del, &len, h), ZR_READ_PREFIX);
    EXPECT_EQ(ZRGETLD(0, buf.data(), &del, h), ZR_EMPTY_LAST);
    EXPECT_EQ(ZRGETFD(0, buf.data(), &del, h), ZR_EMPTY_FIRST);
    // The backward read goes by the record number: the cursor says 1, so it is at the beginning
    // and nothing is read.
    EXPECT_EQ(ZRGETPD(0, buf.data(), &del, h), ZR_FIRST_RECORD);
    EXPECT_EQ(ZRGETD(0, 1, buf.data(), &del, h), ZR_BAD_RECORD_NUMBER);
    EXPECT_EQ(slot(0).currec, 1);
}

TEST_F(DataTest, OpenLooksForTheFirstDeletedRecordWhenReuseIsOn) {
    struct Case {
        const char* what;
        Image img;
        bool reuse;
        int32_t delrec_on_disk; // -1: as the image counts
        int cursor;             // record the cursor stands on after the open
        int candidate;          // record whose place is offered, 0: none
    };
    // The search at open runs only with reuse on, a fixed size and a deleted count above 0, and it
    // moves the cursor along. In the first case it stops on record 4 at 24 + 108 + 3 * 13 = 171.
    // If the count promises more than the marks hold, it ends on the last record without a
    // candidate, and the open still succeeds.
    const Case cases[] = {
        {"reuse on", fixed_image(12, {4, 9}, 3), true, -1, 4, 4},
        {"reuse off", fixed_image(12, {4, 9}, 3), false, -1, 1, 0},
        {"first record deleted", fixed_image(5, {1}), true, -1, 1, 1},
        {"variable-length records", variable_image({5, 6, 7, 8, 9}, {2}), true, -1, 1, 0},
        {"no deleted record counted", fixed_image(6, {3}), true, 0, 1, 0},
        {"counted but none marked: the scan ends on the last record", fixed_image(6), true, 2, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        h = ZRINIT();
        ZRDELOW(c.reuse ? 'y' : 'n', h);
        write_file("d", c.img.bytes());
        // Offset 8 holds the number of deleted records. Changing it behind the image's back makes
        // counter and marks disagree, which the last two cases need.
        if (c.delrec_on_disk >= 0) patch32("d", 8, c.delrec_on_disk);
        ASSERT_EQ(ZROPEND("d", h), 0);
        EXPECT_EQ(stat(0).currec, c.cursor);
        EXPECT_EQ(slot(0).datapos, c.img.pos(c.cursor));
        // owrec is a position in the file, not a record number, hence the conversion through pos.
        EXPECT_EQ(slot(0).owrec, c.candidate ? c.img.pos(c.candidate) : -1);
    }
}

// ---------------------------------------------------------------- record-order reads

TEST_F(DataTest, FixedFileIsReadInStorageOrder) {
    const Image img = fixed_image(6, {3}, 2);
    const int16_t k = open_image("d", img);
    ASSERT_EQ(k, 0);

    // Goes to the deleted record on purpose: reads in storage order do not skip deleted records,
    // they return them with the mark set.
    expect_record(Read::get, k, img, 3, 3);
    {
        int32_t rec;
        int16_t del;
        uint16_t len;
        ASSERT_EQ(ZRRECD(k, &rec, &del, &len, h), ZR_OK);
        EXPECT_EQ(rec, 3);
        EXPECT_EQ(del, 1);
        EXPECT_EQ(len, 10);
    }
    expect_record(Read::next, k, img, 4);
    expect_record(Read::get, k, img, 3, 3);
    expect_record(Read::prev, k, img, 2);

    // Forwards, deleted records included, then the end.
    expect_record(Read::first, k, img, 1);
    for (int r = 2; r <= 6; ++r) expect_record(Read::next, k, img, r);
    Bytes buf(10);
    int16_t del;
    EXPECT_EQ(ZRGETND(k, buf.data(), &del, h), ZR_LAST_RECORD);
    // Running into the end, or into the beginning further down, must leave the cursor on the
    // record it was on, so the same record can be read again.
    expect_record(Read::current, k, img, 6);

    // Backwards, then the beginning.
    expect_record(Read::last, k, img, 6);
    for (int r = 5; r >= 1; --r) expect_record(Read::prev, k, img, r);
    EXPECT_EQ(ZRGETPD(k, buf.data(), &del, h), ZR_FIRST_RECORD);
    expect_record(Read::current, k, img, 1);

}

TEST_F(DataTest, RecordNumbersOutsideTheFileAreRefused) {
    const Image imgs[] = {fixed_image(5), variable_image({3, 8, 1, 9, 4})};
    for (const Image& img : imgs) {
        SCOPED_TRACE(img.size);
        fresh();
        h = ZRINIT();
        const int16_t k = open_image("d", img);
        ASSERT_EQ(k, 0);
        expect_record(Read::get, k, img, 3, 3);
        Bytes buf(10);
        int16_t del;
        // Record 6 is the first number past the end of five records. The extremes of the type
        // would overflow a position computed from them, so the number has to be checked before any
        // arithmetic, and the cursor must stay on record 3.
        for (int32_t bad : {0, -1, 6, INT32_MAX, INT32_MIN}) {
            EXPECT_EQ(ZRGETD(k, bad, buf.data(), &del, h), ZR_BAD_RECORD_NUMBER) << bad;
            EXPECT_EQ(slot(k).currec, 3);
            EXPECT_EQ(slot(k).datapos, img.pos(3));
        }
        expect_record(Read::get, k, img, 5, 5);
        expect_record(Read::get, k, img, 1, 1);
    }
}

TEST_F(DataTest, NoCurrentRecordRightAfterCreate) {
    ASSERT_EQ(ZRCRDATA("d", 10, 0, nullptr, h), 0);
    Bytes buf(10);
    int16_t del;
    // With the cursor at 0 there is nothing to be relative to. Even the jump to the last record
    // reports this, while the first record and a read by number give their own statuses below.
    for (Read r : {Read::last, Read::next, Read::prev, Read::current, Read::recd})
        EXPECT_EQ(do_read(r, 0, 0, buf.data(), &del, h), ZR_NO_CURRENT) << read_name(r);
    EXPECT_EQ(ZRGETFD(0, buf.data(), &del, h), ZR_EMPTY_FIRST);
    EXPECT_EQ(ZRGETD(0, 1, buf.data(), &del, h), ZR_BAD_RECORD_NUMBER);
    EXPECT_EQ(slot(0).currec, 0);

    Bytes rec = content(1, 10);
    ASSERT_EQ(ZRADD(0, rec.data(), 0, 'n', h), ZR_OK);
    EXPECT_EQ(ZRGETLD(0, buf.data(), &del, h), ZR_OK);
    EXPECT_EQ(buf, rec);
}

TEST_F(DataTest, VariableFileIsWalkedForwardsOnly) {
    // Pieces: 40000 is 32500 and 7500; 32500 is a single piece; 65000 two full ones.
    const Image img = variable_image({5, 7, 9, 40000, 32500, 65000, 32501, 1}, {2, 6}, 2);
    const int16_t k = open_image("d", img);
    ASSERT_EQ(k, 0);
    EXPECT_EQ(img.pos(2), 32 + 72);
    EXPECT_EQ(img.pos(3), 42 + 72);

    Bytes big(65000);
    int16_t del;
    // Stepping back needs a known record size, since a record does not say how long the one before
    // it is. The last record cannot be computed either, so both calls are refused for
    // variable-length files.
    EXPECT_EQ(ZRGETLD(k, big.data(), &del, h), ZR_NEED_FIXED);
    EXPECT_EQ(ZRGETPD(k, big.data(), &del, h), ZR_NEED_FIXED);

    expect_record(Read::first, k, img, 1);
    for (int r = 2; r <= img.numrec(); ++r) {
        expect_record(Read::next, k, img, r);
        int32_t rec;
        uint16_t len;
        ASSERT_EQ(ZRRECD(k, &rec, &del, &len, h), ZR_OK);
        EXPECT_EQ(rec, r);
        EXPECT_EQ(len, img.recs[r - 1].size());
        EXPECT_EQ(del, img.is_deleted(r) ? 1 : 0);
        // Refused in the middle of the walk as well, and without moving the cursor, or the next
        // forward read would arrive at the wrong record.
        EXPECT_EQ(ZRGETPD(k, big.data(), &del, h), ZR_NEED_FIXED);
    }
    EXPECT_EQ(ZRGETND(k, big.data(), &del, h), ZR_LAST_RECORD);
    EXPECT_EQ(slot(k).currec, img.numrec());

    // The order jumps back and forth, so the position must be found anew for each number and
    // cannot just be carried on from the previous read.
    for (int r : {3, 6, 1, 4, 8, 5, 7, 2}) expect_record(Read::get, k, img, r, r);
    expect_record(Read::current, k, img, 2);
}

TEST_F(DataTest, BadDataFileNumbersAreRefusedByEveryCall) {
    ASSERT_EQ(open_image("d", fixed_image(3)), 0);
    Bytes buf(10);
    int16_t del, major, minor;
    int32_t n;
    uint16_t len;
    _zr_field fd[1];
    // The same three statuses are asked of each call: -1 and 5 lie outside the slots 0 to 4, and 1
    // is a valid slot with no file in it. The output variables are shared because none of these
    // calls is expected to fill them.
    const std::vector<std::pair<const char*, std::function<int16_t(int16_t)>>> calls = {
        {"ZRGETD", [&](int16_t k) { return ZRGETD(k, 1, buf.data(), &del, h); }},
        {"ZRGETFD", [&](int16_t k) { return ZRGETFD(k, buf.data(), &del, h); }},
        {"ZRGETLD", [&](int16_t k) { return ZRGETLD(k, buf.data(), &del, h); }},
        {"ZRGETND", [&](int16_t k) { return ZRGETND(k, buf.data(), &del, h); }},
        {"ZRGETPD", [&](int16_t k) { return ZRGETPD(k, buf.data(), &del, h); }},
        {"ZRGETCD", [&](int16_t k) { return ZRGETCD(k, buf.data(), &del, h); }},
        {"ZRRECD", [&](int16_t k) { return ZRRECD(k, &n, &del, &len, h); }},
        {"ZRSTATD", [&](int16_t k) { return ZRSTATD(k, &n, &n, &n, &n, &n, h); }},
        {"ZRFIELDS", [&](int16_t k) { return ZRFIELDS(k, fd, h); }},
        {"ZRVERNUM", [&](int16_t k) { return ZRVERNUM(1, &major, &minor, k, 0, h); }},
        {"ZRADD", [&](int16_t k) { return ZRADD(k, buf.data(), 10, 'n', h); }},
        {"ZRCLOSED", [&](int16_t k) { return ZRCLOSED(k, h); }},
    };
    const Bytes before = read_file("d");
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(-1), ZR_BAD_DATA_NUMBER) << name;
        EXPECT_EQ(call(5), ZR_BAD_DATA_NUMBER) << name;
        EXPECT_EQ(call(1), ZR_DATA_NOT_OPEN) << name;
    }
    EXPECT_EQ(read_file("d"), before);
    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    // After the close slot 0 is treated like one that was never used. This includes closing it a
    // second time.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(0), ZR_DATA_NOT_OPEN) << name << " after close";
}

// ---------------------------------------------------------------- damaged files

TEST_F(DataTest, DamagedRecordsAreRefusedNotTrusted) {
    const Image fixed = fixed_image(3);
    const Image var = variable_image({65000, 1000, 40000});
    auto cut = [](int32_t at) { return [at](const char* p) { zrtest::set_length(p, at); }; };
    // One byte past the record's start, so the length changes and the deletion mark stays as it
    // was.
    auto length = [](int32_t pos, uint16_t len) { return [=](const char* p) { patch(p, pos + 1, le16_bytes(len)); }; };
    struct Step {
        Read how;
        int32_t rec;
        int16_t status;
    };
    struct Case {
        const char* what;
        const Image& img;
        int before;                        // record made current before the damage, 0: none
        std::function<void(const char*)> damage;
        std::vector<Step> steps;           // each failing one leaves the cursor on `before`
    };
    // A fixed file needs a prefix equal to its record size, so 9 and 11 are both refused for 10; a
    // variable one allows 1 to 65000. ZRGETD in a variable file walks the prefixes from record 1
    // even when the cursor is further on, so damage to record 1 also stops the read of record 3. A
    // cut 35000 bytes into a 40000-byte record leaves the first 32500 whole, and only the last
    // piece fails.
    const std::vector<Case> cases = {
        {"fixed, the last record is missing", fixed, 2, cut(fixed.pos(3)),
         {{Read::get, 3, ZR_READ_PREFIX}, {Read::last, 0, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"fixed, cut inside a prefix", fixed, 2, cut(fixed.pos(3) + 2), {{Read::get, 3, ZR_READ_PREFIX}}},
        {"fixed, cut inside the data", fixed, 2, cut(fixed.pos(3) + 7),
         {{Read::get, 3, ZR_READ_RECORD_LAST}, {Read::next, 0, ZR_READ_RECORD_LAST}}},
        {"fixed, a prefix longer than the record size", fixed, 1, length(fixed.pos(2), 11),
         {{Read::get, 2, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"fixed, a prefix shorter than the record size", fixed, 3, length(fixed.pos(2), 9),
         {{Read::get, 2, ZR_READ_PREFIX}, {Read::prev, 0, ZR_READ_PREFIX}}},
        {"fixed, the current record's prefix", fixed, 2, length(fixed.pos(2), 0),
         {{Read::current, 0, ZR_READ_PREFIX}, {Read::recd, 0, ZR_READ_PREFIX}}},
        {"variable, a prefix above 65000", var, 2, length(var.pos(1), 65535),
         {{Read::get, 1, ZR_READ_PREFIX}, {Read::get, 3, ZR_READ_PREFIX}, {Read::first, 0, ZR_READ_PREFIX}}},
        {"variable, a prefix of 65001", var, 1, length(var.pos(2), 65001),
         {{Read::get, 2, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"variable, a prefix of 0", var, 1, length(var.pos(2), 0),
         {{Read::get, 3, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"variable, the current record's prefix", var, 2, length(var.pos(2), 0),
         {{Read::current, 0, ZR_READ_PREFIX}, {Read::recd, 0, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"variable, the last record is missing", var, 2, cut(var.pos(3)),
         {{Read::get, 3, ZR_READ_PREFIX}, {Read::next, 0, ZR_READ_PREFIX}}},
        {"variable, cut in the first piece", var, 2, cut(var.pos(3) + 3 + 20000),
         {{Read::get, 3, ZR_READ_RECORD_FIRST}, {Read::next, 0, ZR_READ_RECORD_FIRST}}},
        {"variable, cut in the last piece", var, 2, cut(var.pos(3) + 3 + 35000),
         {{Read::get, 3, ZR_READ_RECORD_LAST}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        h = ZRINIT();
        const int16_t k = open_image("d", c.img);
        ASSERT_EQ(k, 0);
        if (c.before) expect_record(Read::get, k, c.img, c.before, c.before);
        c.damage("d");
        const int32_t cur = slot(k).currec, pos = slot(k).datapos;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(read_name(s.how));
            // Exactly the largest record the file may hold: a transfer trusting the
            // damaged prefix would run past it.
            Bytes buf(c.img.size > 0 ? static_cast<size_t>(c.img.size) : 65000);
            int16_t del;
            EXPECT_EQ(do_read(s.how, k, s.rec, buf.data(), &del, h), s.status);
            // ZRGETFD and ZRGETPD move the cursor to their target before they read, so after a
            // failure it no longer stands where it was. The other reads move it only on success.
            if (s.how != Read::first && s.how != Read::prev) {
                EXPECT_EQ(slot(k).currec, cur);
                EXPECT_EQ(slot(k).datapos, pos);
            }
            // Put back by hand, so that each step starts from the same record whatever the
            // previous one did to the cursor.
            slot(k).currec = cur;
            slot(k).datapos = pos;
        }
    }
}

TEST_F(DataTest, DamagedRecordStopsTheReuseScanAndTheOpen) {
    Image img = fixed_image(6, {4});
    write_file("d", img.bytes());
    // Record 2 lies before the deleted record 4, so the search has to pass it and meets a length
    // of 11 in a file of ten-byte records.
    patch("d", img.pos(2) + 1, le16_bytes(11));
    ZRDELOW('y', h);
    const size_t fds = open_fds();
    EXPECT_EQ(ZROPEND("d", h), ZR_READ_PREFIX);
    EXPECT_EQ(slot(0).update, 'u');
    EXPECT_EQ(open_fds(), fds);
    // Without the scan the same file opens: only record 2 is unreadable.
    ZRDELOW('n', h);
    EXPECT_EQ(ZROPEND("d", h), 0);
}

// ---------------------------------------------------------------- adding

TEST_F(DataTest, AppendCountsTheRecordAndMovesTheCursor) {
    // The temporary array lives until the call returns, which is enough: the corrected lengths
    // written into it are not needed here.
    ASSERT_EQ(ZRCRDATA("d", 10, 1, many_fields(1).data(), h), 0);
    const int32_t first = 24 + 36;
    // A fixed-length file takes its own size whatever length the caller gives.
    const int32_t lengths[] = {0, 99999, -5, 10};
    for (int r = 1; r <= 4; ++r) {
        Bytes rec = content(r, 10);
        ASSERT_EQ(ZRADD(0, rec.data(), lengths[r - 1], 'n', h), ZR_OK);
        Stat s = stat(0);
        EXPECT_EQ(s.numrec, r);
        EXPECT_EQ(s.delrec, 0);
        EXPECT_EQ(s.currec, r);
        // Record r starts at 60 + 13 * (r - 1), so the fourth is at 99 and the data ends at 112.
        // That is also the length of the file, checked at the end.
        EXPECT_EQ(slot(0).datapos, first + 13 * (r - 1));
        EXPECT_EQ(slot(0)._dat.nextdata, first + 13 * r);
        EXPECT_EQ(slot(0).update, 'y');
        Bytes back(10);
        int16_t del;
        ASSERT_EQ(ZRGETCD(0, back.data(), &del, h), ZR_OK);
        EXPECT_EQ(back, rec);
    }
    EXPECT_EQ(read_file("d").size(), static_cast<size_t>(first + 52));
}

TEST_F(DataTest, LongVariableRecordsAreWrittenWhole) {
    const Image img = variable_image({40000, 32500, 65000, 32501, 1}, {}, 1);
    ASSERT_EQ(ZRCRDATA("v", -1, 1, many_fields(1).data(), h), 0);
    for (int r = 1; r <= img.numrec(); ++r) {
        const Bytes& rec = img.recs[r - 1];
        ASSERT_EQ(ZRADD(0, rec.data(), static_cast<int32_t>(rec.size()), 'n', h), ZR_OK);
        EXPECT_EQ(slot(0).datapos, img.pos(r));
        // Read back at once through the cursor that the add has just set, which tests the position
        // along with the pieces.
        expect_record(Read::current, 0, img, r);
    }
    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    Bytes want = img.bytes();
    const Bytes disk = read_file("v");
    ASSERT_EQ(disk.size(), want.size());
    // The field table of the image is filler; everything else must match.
    std::copy(disk.begin() + 24, disk.begin() + 60, want.begin() + 24);
    EXPECT_TRUE(disk == want);
}

TEST_F(DataTest, RecordLengthsOutsideTheLimitsWriteNothing) {
    ASSERT_EQ(ZRCRDATA("v", -1, 0, nullptr, h), 0);
    Bytes rec = content(1, 65001);
    // Only five bytes of the large buffer are written, which puts the end of the data at 24 + 3 +
    // 5 = 32. The same buffer then serves the refused lengths without being read beyond its end.
    ASSERT_EQ(ZRADD(0, rec.data(), 5, 'n', h), ZR_OK);
    for (int32_t bad : {0, -1, 65001, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(ZRADD(0, rec.data(), bad, 'n', h), ZR_BAD_RECORD_LENGTH) << bad;
        EXPECT_EQ(counters_of(slot(0)._dat), (Counters{1, 0, -1, 32, 0}));
        EXPECT_EQ(slot(0).currec, 1);
        EXPECT_EQ(slot(0).datapos, 24);
        // The file length shows that not even the prefix was written before the length was
        // refused.
        EXPECT_EQ(read_file("v").size(), 32u);
    }
    ASSERT_EQ(ZRADD(0, rec.data(), 65000, 'n', h), ZR_OK);
    EXPECT_EQ(slot(0)._dat.nextdata, 32 + 65003);

    // A record size above 65000 is accepted at creation, but no record of it fits.
    ASSERT_EQ(ZRCRDATA("big", 65499, 0, nullptr, h), 1);
    Bytes huge(65499, 7);
    EXPECT_EQ(ZRADD(1, huge.data(), 65499, 'n', h), ZR_BAD_RECORD_LENGTH);
    EXPECT_EQ(stat(1).numrec, 0);
    EXPECT_EQ(read_file("big").size(), 24u);
}

TEST_F(DataTest, ReuseTakesTheFirstDeletedPlace) {
    const Image img = fixed_image(8, {3, 7});
    const size_t length = img.bytes().size();
    ZRDELOW('y', h);
    ASSERT_EQ(open_image("d", img), 0);
    // Record 3 is at 24 + 2 * 13 = 50 and record 7 at 102; the data ends at 128. These are the
    // three places the adds below take, in this order.
    ASSERT_EQ(slot(0).owrec, img.pos(3));

    const Bytes a = content(50, 10), b = content(51, 10), c = content(52, 10);
    ASSERT_EQ(ZRADD(0, a.data(), 10, 'n', h), ZR_OK);
    Stat s = stat(0);
    EXPECT_EQ(s.numrec, 8);
    EXPECT_EQ(s.delrec, 1);
    EXPECT_EQ(s.currec, 3);
    EXPECT_EQ(slot(0).datapos, img.pos(3));
    // Having filled a place, the add looks for the next deleted record behind it and offers that
    // to the next add. The cursor nevertheless stays on the record just written.
    EXPECT_EQ(slot(0).owrec, img.pos(7));
    EXPECT_EQ(slot(0)._dat.nextdata, img.nextdata());
    Bytes disk = read_file("d");
    EXPECT_EQ(disk.size(), length);
    EXPECT_EQ(slice(disk, img.pos(3), img.pos(4)), record_image(a));

    ASSERT_EQ(ZRADD(0, b.data(), 10, 'n', h), ZR_OK);
    s = stat(0);
    EXPECT_EQ(s.numrec, 8);
    EXPECT_EQ(s.delrec, 0);
    EXPECT_EQ(s.currec, 7);
    EXPECT_EQ(slot(0).owrec, -1);
    EXPECT_EQ(read_file("d").size(), length);

    // No candidate is left, so this add appends: the record count goes from 8 to 9 for the first
    // time, while both reuses only lowered the deleted count.
    ASSERT_EQ(ZRADD(0, c.data(), 10, 'n', h), ZR_OK);
    s = stat(0);
    EXPECT_EQ(s.numrec, 9);
    EXPECT_EQ(s.currec, 9);
    EXPECT_EQ(slot(0).datapos, img.nextdata());

    ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
    EXPECT_EQ(disk_counters("d"), (Counters{9, 0, 10, img.nextdata() + 13, 0}));
    // The expected file is the original image with records 3 and 7 replaced, one record appended
    // and no marks left. Comparing whole files also covers the records no add was meant to touch.
    // Indices are one below the record numbers.
    Image now = img;
    now.recs[2] = a;
    now.recs[6] = b;
    now.recs.push_back(c);
    now.deleted.clear();
    EXPECT_EQ(read_file("d"), now.bytes());
}

TEST_F(DataTest, ReuseNeverOverwritesALiveCandidate) {
    struct Case {
        const char* what;
        std::vector<int> revived; // deleted at open, live again before the add
        int placed;               // record number the add takes
    };
    const Case cases[] = {
        {"the first candidate is live again", {3}, 7},
        {"every candidate is live again", {3, 7}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        h = ZRINIT();
        const Image img = fixed_image(8, {3, 7});
        ZRDELOW('y', h);
        ASSERT_EQ(open_image("d", img), 0);
        ASSERT_EQ(slot(0).owrec, img.pos(3));
        // The slot still offers record 3 and still counts two deleted records, as nothing told the
        // library about the change. The add therefore has to read the mark again just before it
        // writes, or it would destroy a live record.
        for (int r : c.revived) patch("d", img.pos(r), {' '}); // as another program would
        const Bytes rec = content(60, 10);
        ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
        EXPECT_EQ(stat(0).currec, c.placed);
        // If no candidate is really deleted the add falls back to appending: with both revived it
        // becomes record 9 at the old end of the data, and the record count rises from 8 to 9.
        EXPECT_EQ(slot(0).datapos, c.placed <= 8 ? img.pos(c.placed) : img.nextdata());
        Bytes disk = read_file("d");
        for (int r : c.revived)
            EXPECT_EQ(slice(disk, img.pos(r), img.pos(r + 1)), record_image(img.recs[r - 1]))
                << "record " << r << " was overwritten";
        const int32_t at = c.placed <= 8 ? img.pos(c.placed) : img.nextdata();
        EXPECT_EQ(slice(disk, at, at + 13), record_image(rec));
        EXPECT_EQ(stat(0).numrec, c.placed <= 8 ? 8 : 9);
    }
}

TEST_F(DataTest, ReuseSwitchedOnAfterOpenHasNoCandidate) {
    const Image img = fixed_image(5, {2});
    ASSERT_EQ(open_image("d", img), 0);
    // The search for a candidate belongs to the open, so switching reuse on later changes nothing
    // for a file already open. The add appends although record 2 is deleted.
    ZRDELOW('y', h);
    const Bytes rec = content(9, 10);
    ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
    EXPECT_EQ(stat(0).numrec, 6);
    EXPECT_EQ(stat(0).delrec, 1);
    EXPECT_EQ(slot(0).owrec, -1);
}

TEST_F(DataTest, FailedRecordWriteLeavesTheCountersAsTheyWere) {
    struct Case {
        const char* what;
        bool reuse;
        int adds_before; // successful adds before the failing one
        Op op;
        uint32_t nth;    // a reuse add positions once to read the candidate first
        int16_t status;
    };
    // In the last case the first seek goes to the candidate to read its mark and the second goes
    // there to write, so failing the second tests the write itself. Cases without an earlier add
    // check that a failed first change does not leave the slot marked as having counters to write.
    const Case cases[] = {
        {"append as the first change, write", false, 0, Op::write, 1, ZR_WRITE_RECORD_LAST},
        {"append as the first change, seek", false, 0, Op::seek, 1, ZR_SEEK_RECORD_WRITE},
        {"append after an add, write", false, 1, Op::write, 1, ZR_WRITE_RECORD_LAST},
        {"reuse, write", true, 0, Op::write, 1, ZR_WRITE_RECORD_LAST},
        {"reuse after a reuse, seek", true, 1, Op::seek, 2, ZR_SEEK_RECORD_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        h = ZRINIT();
        const Image img = fixed_image(8, {3, 7});
        ZRDELOW(c.reuse ? 'y' : 'n', h);
        ASSERT_EQ(open_image("d", img), 0);
        for (int i = 0; i < c.adds_before; ++i) ASSERT_EQ(ZRADD(0, content(70 + i, 10).data(), 10, 'n', h), ZR_OK);
        // A copy of the whole slot, not a reference, because the comparison needs the values from
        // before the failing add.
        const _fileman before = slot(0);
        const Stat sbefore = stat(0);

        const Bytes rec = content(80, 10);
        zr::os::fault_set(c.op, c.nth);
        EXPECT_EQ(ZRADD(0, rec.data(), 10, 'n', h), c.status);
        zr::os::fault_clear();
        const Stat safter = stat(0);
        EXPECT_EQ(safter.numrec, sbefore.numrec);
        EXPECT_EQ(safter.delrec, sbefore.delrec);
        EXPECT_EQ(safter.currec, sbefore.currec);
        EXPECT_EQ(counters_of(slot(0)._dat), counters_of(before._dat));
        EXPECT_EQ(slot(0).datapos, before.datapos);
        EXPECT_EQ(slot(0).owrec, before.owrec);
        // Restoring the counters is not enough: an update letter left at 'y' would make the close
        // write a header although nothing was changed.
        EXPECT_EQ(slot(0).update, before.update);

        // Closing writes what was really written, no phantom record.
        ASSERT_EQ(ZRCLOSED(0, h), ZR_OK);
        EXPECT_EQ(disk_counters("d"), counters_of(before._dat));
        expect_consistent("d");

        // And the place is still the one to take.
        ASSERT_EQ(ZROPEND("d", h), 0);
        ASSERT_EQ(ZRADD(0, rec.data(), 10, 'n', h), ZR_OK);
        // With reuse the place is record 3, or record 7 if an add before the failure took record
        // 3. Without reuse it is the end at 128, or 141 after one successful append.
        EXPECT_EQ(slot(0).datapos, c.reuse ? img.pos(c.adds_before ? 7 : 3) : img.nextdata() + 13 * c.adds_before);
    }
}

// ---------------------------------------------------------------- the reuse locator

TEST_F(DataTest, LocatorLeavesTheCursorWhereItWas) {
    const Image img = fixed_image(8, {3, 7});
    ZRDELOW('y', h);
    ASSERT_EQ(open_image("d", img), 0);
    ASSERT_EQ(slot(0).owrec, img.pos(3));
    expect_record(Read::get, 0, img, 5, 5);
    auto cursor_kept = [&] {
        EXPECT_EQ(slot(0).currec, 5);
        EXPECT_EQ(slot(0).datapos, img.pos(5));
    };

    // Returns 0 when it finds a deleted record behind the one in owrec, 1 when there is none and a
    // negative status on failure. It walks the file with the slot's own cursor and has to put that
    // back, or an add would leave the client on some other record.
    EXPECT_EQ(_ZRDELOC(0, h), 0);
    EXPECT_EQ(slot(0).owrec, img.pos(7));
    cursor_kept();

    EXPECT_EQ(_ZRDELOC(0, h), 1) << "nothing deleted after record 7";
    EXPECT_EQ(slot(0).owrec, -1);
    cursor_kept();

    struct Failure {
        const char* what;
        Op op;
        int16_t status;
    };
    // Lack of memory counts as finding no candidate, since an add can always append instead, while
    // a failed read is reported. The -1 stands for any negative status. Either way owrec must
    // become -1, so that no stale place is offered.
    for (const Failure& f : {Failure{"a failing read", Op::read, int16_t{-1}}, Failure{"no memory", Op::alloc, 1}}) {
        SCOPED_TRACE(f.what);
        slot(0).owrec = img.pos(3);
        zr::os::fault_set(f.op, 1);
        const int16_t s = _ZRDELOC(0, h);
        zr::os::fault_clear();
        if (f.status < 0) {
            EXPECT_LT(s, 0);
        } else {
            EXPECT_EQ(s, f.status);
        }
        EXPECT_EQ(slot(0).owrec, -1);
        cursor_kept();
    }

    // A damaged record on the way.
    slot(0).owrec = img.pos(3);
    // Record 5 lies between the starting point, record 3, and the next deleted one, record 7, so
    // the walk has to cross it.
    patch("d", img.pos(5) + 1, le16_bytes(12));
    EXPECT_EQ(_ZRDELOC(0, h), ZR_READ_PREFIX);
    EXPECT_EQ(slot(0).owrec, -1);
    cursor_kept();

    // Nothing counted as deleted: no walk at all.
    slot(0).owrec = img.pos(3);
    // Changed only in memory; record 7 is still marked on disk. The count alone decides whether a
    // walk is worth doing, which the absence of any read shows.
    slot(0)._dat.delrec = 0;
    zr::os::fault_clear();
    EXPECT_EQ(_ZRDELOC(0, h), 1);
    EXPECT_EQ(zr::os::fault_count(Op::read), 0u);
    EXPECT_EQ(slot(0).owrec, -1);
    cursor_kept();
}

// ---------------------------------------------------------------- version and status

TEST_F(DataTest, VersionOfTheLibraryAndOfAFile) {
    int16_t major = -9, minor = -9;
    // The library's own version needs no client at all.
    for (int16_t hh : {int16_t{9}, int16_t{-1}}) {
        EXPECT_EQ(ZRVERNUM(0, &major, &minor, -7, -7, hh), ZR_OK);
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 0);
    }
    ASSERT_EQ(open_image("d", fixed_image(2)), 0);
    for (int16_t bad : {3, -1, 100}) EXPECT_EQ(ZRVERNUM(bad, &major, &minor, 0, 0, h), ZR_BAD_VERSION_TYPE) << bad;
    EXPECT_EQ(ZRVERNUM(1, &major, &minor, 1, 0, h), ZR_DATA_NOT_OPEN);
    EXPECT_EQ(ZRVERNUM(1, &major, &minor, 5, 0, h), ZR_BAD_DATA_NUMBER);
    EXPECT_EQ(ZRVERNUM(2, &major, &minor, 0, 0, h), ZR_INDEX_FILE_NOT_OPEN);

    // The byte is taken as signed and split with truncating division.
    struct Case {
        uint8_t byte;
        int16_t major, minor;
    };
    // As a signed byte 0xF5 is -11: divided by 16 that is 0 with remainder -11, whereas an
    // unsigned reading would give 15 and 5. 0xE0 is -32 and gives -2 and 0.
    for (const Case& c : {Case{0x20, 2, 0}, Case{0x31, 3, 1}, Case{0x0F, 0, 15}, Case{0xE0, -2, 0},
                          Case{0xF5, 0, -11}, Case{0x80, -8, 0}}) {
        // Patched while the file is open, so the answer must come from the disk each time and not
        // from something remembered at open. The index number 4 passed along has no file behind it
        // and plays no part for a data file.
        patch("d", 0, {c.byte});
        EXPECT_EQ(ZRVERNUM(1, &major, &minor, 0, 4, h), ZR_OK);
        EXPECT_EQ(major, c.major) << int{c.byte};
        EXPECT_EQ(minor, c.minor) << int{c.byte};
    }
}

TEST_F(DataTest, StatusReportsDescriptorsNotBytes) {
    _zr_field fd[3] = {field('i', "a", 0), field('s', "b", 20), field('d', "c", 0)};
    ASSERT_EQ(ZRCRDATA("d", 30, 3, fd, h), 0);
    Stat s = stat(0);
    EXPECT_EQ(s.fields, 3);
    EXPECT_EQ(s.numrec, 0);
    EXPECT_EQ(s.delrec, 0);
    EXPECT_EQ(s.size, 30);
    EXPECT_EQ(s.currec, 0);
    // Three descriptors to the caller, but 3 * 36 = 108 bytes in the slot and in the header.
    EXPECT_EQ(slot(0)._dat.fields, 108);
}

// ---------------------------------------------------------------- failing system

TEST_F(DataTest, CreateUnderFailures) {
    auto call = [](uint16_t n) {
        return [n](Env& e) {
            // Built anew for each round, because creation writes corrected lengths into the array.
            std::vector<_zr_field> fds = many_fields(n);
            return ZRCRDATA("new", 10, n, fds.data(), e.h);
        };
    };
    auto after = [](uint16_t n) {
        return [n](Env& e, int16_t st, Op, bool) {
            if (st < 0) {
                // A file left half made would block the next attempt, since creation refuses an
                // existing name. It must therefore be removed at whichever step the failure came.
                EXPECT_FALSE(exists("new")) << "a failed creation left its file";
                EXPECT_EQ(__zr[e.h][0].update, 'u');
            } else {
                EXPECT_EQ(st, 0);
                EXPECT_EQ(__zr[e.h][0].update, 'n');
                EXPECT_EQ(read_file("new").size(), static_cast<size_t>(24 + 36 * n));
            }
        };
    };
    // The list follows the order of creation: open, stamp, header, field table. The table is
    // written without a seek that has a status of its own listed here.
    run({"create with three descriptors",
         {Op::open, Op::seek, Op::write, Op::close, Op::alloc, Op::read},
         [](Env&) {},
         call(3),
         {{Op::open, 1, ZR_CREATE_DATA},
          {Op::seek, 1, ZR_SEEK_STAMP},
          {Op::seek, 2, ZR_SEEK_HEADER_WRITE},
          {Op::write, 1, ZR_WRITE_STAMP},
          {Op::write, 2, ZR_WRITE_HEADER},
          {Op::write, 3, ZR_WRITE_FIELD}},
         {},
         after(3),
         "new"});
    run({"create with auto-update", {Op::flush}, [](Env& e) { ZRAUTOUP('y', e.h); }, call(3),
         {{Op::flush, 1, ZR_FLUSH}}, {}, after(3), "new"});
    // A thousand descriptors are 36000 bytes, more than one piece, so writes 3 and 4 both belong
    // to the table and a failure in either must remove the file.
    run({"create with 1000 descriptors", {Op::write}, [](Env&) {}, call(1000),
         {{Op::write, 3, ZR_WRITE_FIELD}, {Op::write, 4, ZR_WRITE_FIELD}}, {}, after(1000), "new"});
}

TEST_F(DataTest, OpenUnderFailures) {
    const Image img = fixed_image(10, {4, 9}, 1);
    // The images are captured by value, because the returned lambda is kept in the sweep and runs
    // after this one has returned.
    auto setup = [img](bool reuse) {
        return [img, reuse](Env& e) {
            write_file("other", fixed_image(1).bytes());
            write_file("good", img.bytes());
            ASSERT_EQ(ZROPEND("other", e.h), 0); // the open under test goes to slot 1
            ZRDELOW(reuse ? 'y' : 'n', e.h);
        };
    };
    auto after = [img](bool reuse) {
        return [img, reuse](Env& e, int16_t st, Op op, bool fired) {
            _fileman& f = __zr[e.h][1];
            if (st < 0) {
                EXPECT_EQ(f.update, 'u') << "a failed open kept its slot";
                // Opening the same file again shows that the slot is free and that the failed
                // attempt did not leave the file locked.
                ASSERT_EQ(ZROPEND("good", e.h), 1);
                return;
            }
            EXPECT_EQ(st, 1);
            // With reuse on, the search leaves the cursor on record 4 and offers its place. If
            // memory for it was refused, the file opens as though reuse were off: cursor on record
            // 1 and nothing offered.
            const bool scanned = reuse && !(fired && op == Op::alloc);
            EXPECT_EQ(f.currec, scanned ? 4 : 1);
            EXPECT_EQ(f.datapos, img.pos(scanned ? 4 : 1));
            EXPECT_EQ(f.owrec, scanned ? img.pos(4) : -1);
        };
    };
    // Version byte, signature and counters are each reached by a seek and a read of their own, so
    // each has its own pair of statuses.
    run({"open",
         {Op::open, Op::seek, Op::read, Op::alloc, Op::close},
         setup(false),
         [](Env& e) { return ZROPEND("good", e.h); },
         {{Op::open, 1, ZR_OPEN_DATA},
          {Op::seek, 1, ZR_SEEK_VERSION},
          {Op::read, 1, ZR_READ_VERSION},
          {Op::seek, 2, ZR_SEEK_SIGNATURE},
          {Op::read, 2, ZR_READ_SIGNATURE},
          {Op::seek, 3, ZR_SEEK_HEADER_READ},
          {Op::read, 3, ZR_READ_HEADER}},
         {},
         after(false),
         "good"});
    // Without memory for the scan the open goes on, with no candidate.
    run({"open with the reuse scan", {Op::read, Op::seek, Op::alloc}, setup(true),
         [](Env& e) { return ZROPEND("good", e.h); }, {}, {Op::alloc}, after(true), "good"});
}

TEST_F(DataTest, AddUnderFailures) {
    const Image img = fixed_image(3);
    const Image reuse_img = fixed_image(8, {3, 7});
    auto opened = [](const Image& im, bool reuse, bool autoup) {
        return [im, reuse, autoup](Env& e) {
            write_file("d", im.bytes());
            ZRDELOW(reuse ? 'y' : 'n', e.h);
            ZRAUTOUP(autoup ? 'y' : 'n', e.h);
            e.k = ZROPEND("d", e.h);
            ASSERT_EQ(e.k, 0);
        };
    };
    auto add = [](size_t len) {
        return [len](Env& e) {
            Bytes rec = content(90, len);
            return ZRADD(e.k, rec.data(), static_cast<int32_t>(len), 'n', e.h);
        };
    };
    // The add either counted its record or left every counter as it was.
    auto counted_or_not = [](const Image& im, bool reuse) {
        return [im, reuse](Env& e, int16_t st, Op op, bool fired) {
            const _fileman& f = __zr[e.h][e.k];
            // An append raises the record count by one; a reuse lowers the deleted count by one
            // and leaves the record count alone. With neither, the counters in memory must still
            // equal those on disk from before the add.
            const bool appended = f._dat.numrec == im.numrec() + 1;
            const bool reused = reuse && f._dat.delrec == static_cast<int32_t>(im.deleted.size()) - 1;
            if (st == 0) {
                EXPECT_TRUE(appended || reused);
            }
            if (!appended && !reused) {
                EXPECT_EQ(counters_of(f._dat), disk_counters("d"));
                // In the reuse image the open already moved the cursor to the first deleted
                // record, 3; otherwise it stands on record 1.
                EXPECT_EQ(f.currec, reuse ? 3 : 1); // where the open left it
            }
            // Without memory the add appends, or finds no next candidate.
            if (reuse && st == 0 && fired && op == Op::alloc) {
                EXPECT_EQ(f.owrec, -1);
            }
        };
    };
    // With auto-update the header follows the record immediately, so a failed flush is reported
    // even though the record may already have been counted. This is why a negative status alone
    // does not mean that nothing was added.
    run({"append with auto-update", {Op::seek, Op::write, Op::flush, Op::alloc, Op::read}, opened(img, false, true),
         add(10),
         {{Op::seek, 1, ZR_SEEK_RECORD_WRITE}, {Op::write, 1, ZR_WRITE_RECORD_LAST}, {Op::flush, 1, ZR_FLUSH}}, {},
         counted_or_not(img, false), "d"});
    run({"append a long variable-length record", {Op::seek, Op::write},
         opened(variable_image({5, 40000}), false, false), add(40000),
         {{Op::seek, 1, ZR_SEEK_RECORD_WRITE}, {Op::write, 1, ZR_WRITE_RECORD_LAST}}, {},
         counted_or_not(variable_image({5, 40000}), false), "d"});
    // A read or seek that fails before the record is written is reported and
    // nothing changes; one that fails after it, in the search for the next
    // record to offer, is no failure of the add: the offer stays on the place
    // just taken (record 3), which the next add passes over.
    auto reuse_checks = [counted = counted_or_not(reuse_img, true), &reuse_img](Env& e, int16_t st, Op op,
                                                                                 bool fired) {
        counted(e, st, op, fired);
        // Writes must always be reported and refused memory is handled by the common check, so
        // only failing reads and seeks need to be told apart by whether the record was already
        // written.
        if (!fired || (op != Op::read && op != Op::seek)) return;
        const _fileman& f = __zr[e.h][e.k];
        const bool reused = f._dat.delrec == static_cast<int32_t>(reuse_img.deleted.size()) - 1;
        if (st == 0) {
            EXPECT_TRUE(reused);
            EXPECT_EQ(f.owrec, 24 + 2 * 13);
        } else {
            EXPECT_LT(st, 0);
            EXPECT_FALSE(reused);
        }
    };
    // No exact statuses are listed, because the outcome of a failed read or seek depends on
    // whether it comes before or after the record is written.
    run({"reuse", {Op::read, Op::seek, Op::write, Op::alloc}, opened(reuse_img, true, false), add(10), {},
         {Op::alloc, Op::read, Op::seek}, reuse_checks, "d"});
}

TEST_F(DataTest, CloseUnderFailures) {
    run({"close with counters pending",
         {Op::seek, Op::write, Op::close},
         [](Env& e) {
             write_file("d", fixed_image(3).bytes());
             e.k = ZROPEND("d", e.h);
             ASSERT_EQ(e.k, 0);
             // The add leaves the slot with one more record than the header on disk, 4 against 3,
             // so the close has something to write.
             ASSERT_EQ(ZRADD(e.k, content(9, 10).data(), 10, 'n', e.h), ZR_OK);
         },
         [](Env& e) { return ZRCLOSED(e.k, e.h); },
         {{Op::seek, 1, ZR_SEEK_HEADER_WRITE}, {Op::write, 1, ZR_WRITE_HEADER}, {Op::close, 1, ZR_CLOSE_DATA}},
         {},
         [](Env& e, int16_t st, Op, bool) {
             if (st == ZR_SEEK_HEADER_WRITE || st == ZR_WRITE_HEADER) {
                 // The header did not go out: the file stays open with it pending.
                 EXPECT_EQ(__zr[e.h][e.k].update, 'y');
                 EXPECT_EQ(disk_counters("d").numrec, 3);
                 // The planned failure is over, so a second close must succeed and bring the
                 // header up to date. Had the first one released the slot, the fourth record would
                 // be lost to the counters.
                 EXPECT_EQ(ZRCLOSED(e.k, e.h), ZR_OK);
             } else {
                 // The counters went out before the handle; a handle the system has
                 // released in any case is not kept in the slot.
                 EXPECT_EQ(__zr[e.h][e.k].update, 'u');
             }
             EXPECT_EQ(disk_counters("d").numrec, 4);
         },
         "d"});
}

TEST_F(DataTest, ReadsUnderFailures) {
    const Image fixed = fixed_image(10, {3}, 3);
    const Image var = variable_image({40000, 5, 7, 32500, 9});
    // The two cursor columns show which reads move the cursor before they succeed: ZRGETFD and
    // ZRGETPD have the same record in both, the others stay on the starting record when they fail.
    struct Case {
        const char* what;
        const Image& img;
        std::function<int16_t(Env&, Bytes&)> call;
        int on_success; // record current afterwards
        int on_failure;
        std::vector<Exact> exact = {};
    };
    int16_t del, major, minor;
    int32_t n;
    uint16_t len;
    std::vector<_zr_field> fds(3);
    // The output variables and the descriptor array are shared by the lambdas and live as long as
    // the table. Only the record buffer is new for each call.
    const std::vector<Case> cases = {
        {"ZRGETD", fixed, [&](Env& e, Bytes& b) { return ZRGETD(e.k, 7, b.data(), &del, e.h); }, 7, 5},
        {"ZRGETFD", fixed, [&](Env& e, Bytes& b) { return ZRGETFD(e.k, b.data(), &del, e.h); }, 1, 1},
        {"ZRGETLD", fixed, [&](Env& e, Bytes& b) { return ZRGETLD(e.k, b.data(), &del, e.h); }, 10, 5},
        {"ZRGETND", fixed, [&](Env& e, Bytes& b) { return ZRGETND(e.k, b.data(), &del, e.h); }, 6, 5},
        {"ZRGETPD", fixed, [&](Env& e, Bytes& b) { return ZRGETPD(e.k, b.data(), &del, e.h); }, 4, 4},
        {"ZRGETCD", fixed, [&](Env& e, Bytes& b) { return ZRGETCD(e.k, b.data(), &del, e.h); }, 5, 5},
        {"ZRRECD", fixed, [&](Env& e, Bytes&) { return ZRRECD(e.k, &n, &del, &len, e.h); }, 5, 5},
        {"ZRFIELDS", fixed, [&](Env& e, Bytes&) { return ZRFIELDS(e.k, fds.data(), e.h); }, 5, 5},
        {"ZRVERNUM", fixed, [&](Env& e, Bytes&) { return ZRVERNUM(1, &major, &minor, e.k, 0, e.h); }, 5, 5},
        {"ZRSTATD", fixed, [&](Env& e, Bytes&) { return ZRSTATD(e.k, &n, &n, &n, &n, &n, e.h); }, 5, 5},
        // Located by its prefix, then read: prefix again, 32500 bytes, 7500 bytes.
        {"ZRGETD of a two-piece record", var, [&](Env& e, Bytes& b) { return ZRGETD(e.k, 1, b.data(), &del, e.h); },
         1, 4,
         {{Op::seek, 1, ZR_SEEK_RECORD},
          {Op::seek, 2, ZR_SEEK_RECORD},
          {Op::read, 1, ZR_READ_PREFIX},
          {Op::read, 2, ZR_READ_PREFIX},
          {Op::read, 3, ZR_READ_RECORD_FIRST},
          {Op::read, 4, ZR_READ_RECORD_LAST}}},
        {"ZRGETND, variable", var, [&](Env& e, Bytes& b) { return ZRGETND(e.k, b.data(), &del, e.h); }, 5, 4},
    };
    for (const Case& c : cases) {
        // The cursor starts on record 5 (4 in the variable-length file).
        const int start = c.img.size > 0 ? 5 : 4;
        run({c.what,
             {Op::read, Op::seek, Op::alloc},
             [this, &c, start](Env& e) {
                 // This helper opens through the fixture's h, not e.h, so it depends on the
                 // round's client having the same number 0 as the one from SetUp.
                 e.k = open_image("d", c.img);
                 ASSERT_EQ(e.k, 0);
                 Bytes b(65000);
                 int16_t d;
                 ASSERT_EQ(ZRGETD(e.k, start, b.data(), &d, e.h), ZR_OK);
             },
             [&c](Env& e) {
                 // Exactly one record for the fixed file, so a transfer longer than the record
                 // size leaves the buffer and is caught when the tests run under a sanitizer.
                 Bytes b(c.img.size > 0 ? static_cast<size_t>(c.img.size) : 65000);
                 return c.call(e, b);
             },
             c.exact,
             {},
             [&c](Env& e, int16_t st, Op, bool) {
                 const _fileman& f = __zr[e.h][e.k];
                 // ZRFIELDS returns its count, 3, and not 0 on success, so it lands in the failure
                 // column. That works because both its columns say 5; a call with a positive
                 // result and differing columns would need another test here.
                 const int want = st == 0 ? c.on_success : c.on_failure;
                 EXPECT_EQ(f.currec, want);
                 EXPECT_EQ(f.datapos, c.img.pos(want));
             },
             "d"});
    }
}

} // namespace
