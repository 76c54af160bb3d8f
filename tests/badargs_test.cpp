// Refused arguments. Every call that takes a data-file number, an index-file
// number, an index number or a client handle is driven with each of them out of
// range (negative ones included), in range but naming nothing open, and with
// handles that were never given out, were given back, or lost their buffers to
// ZRFREE. Each case must give its status and write nothing: the files keep
// their bytes, no file appears, the client tables keep their values (and the
// sanitizers watch every other byte), and the client works on afterwards. Then
// the null names and buffers a caller may pass where a call needs one.
#include "support/fixture.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "os/os.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zrtest::read_file;
using zrtest::TempDirTest;

// A record: an 8-byte text key, a 4-byte number key, filler.
constexpr int32_t kSize = 16;
// Three records give record 2 a neighbour on each side. expect_untouched looks up record 2 after
// each case, and the null-buffer test steps forward from record 1 and back from record 3.
constexpr int kRecords = 3;
const char* const kData = "d";
const char* const kIndex = "i";
// A second index file, in slot 1, with three indexes: an index number is
// checked against the count of its own file.
const char* const kIndex3 = "i3";
// Names a refused call must never create.
const char* const kNewNames[] = {"new", "new.ndx", "x.dbf"};

// Record n as its three keys see it: bytes 0 to 7 the text, bytes 8 to 11 the number n * 10, bytes
// 12 to 15 one letter four times. record(2) is "key00002", 20, "cccc".
Bytes record(int n) {
    Bytes r(kSize, 0);
    // The size of 9 lets all eight characters through and puts the closing zero on byte 8. The
    // number must therefore be stored after the text, since it overwrites that zero. An n of more
    // than five digits would lose its last ones.
    std::snprintf(reinterpret_cast<char*>(r.data()), 9, "key%05d", n);
    zr::put_le32(&r[8], static_cast<int32_t>(n * 10));
    // These four equal letters are filler to index file 0, but the third index of index file 1
    // reads them as a 4-byte number, so they have to differ from record to record.
    std::memset(&r[12], 'a' + n, 4);
    return r;
}

// 0 describes the text key in bytes 0 to 7; other values describe the number key at byte 8. A
// caller's place for it in the array becomes the index number, so index file 1 has the two in the
// opposite order to index file 0.
_zrcrind text_and_number_index(int which) {
    return which == 0 ? zrtest::index_on('s', 8, 0, 2) : zrtest::index_on('l', 0, 8, 2);
}

// The numbers a call receives; a case replaces one of them.
struct Args {
    // The zeros for the first three are good values: SetUp leaves data file 0 open with index file
    // 0 and its index 0. Zero is not a good handle there, having been given back, so run_table
    // puts h_ in its place.
    int16_t k = 0, l = 0, nl = 0, h = 0;
};
using Call = std::function<int16_t(const Args&)>;

// Bits, so that a row can name several numbers at once: kK | kL | kNl is 7. The handle has no bit
// because each row is tried with the bad handles.
enum Takes : unsigned { kNone = 0, kK = 1, kL = 2, kNl = 4 };

// One call of the table. The lambda passes on the numbers in Args and supplies good values for the
// rest, so a refusal can come from the number under test.
struct Row {
    const char* name;
    // A mask of Takes. A bad number whose bit is missing is skipped for this row: ZRVERNUM for a
    // data file is handed an index-file number too, but is not tested with bad ones.
    unsigned takes;
    Call call;
    // Statuses that come before the numbers are looked at: the lock calls in
    // single-user mode, a closing call on a client after ZRFREE (0: none).
    int16_t single_user = 0;
    // Applies to the handle after ZRFREE alone; other bad handles keep their own status even for a
    // closing call.
    int16_t after_free = 0;
};

// One bad argument: which number, its value, the status every call gives for
// it, and for an index number the index file it is given with.
enum class Which { k, l, nl, h };
// The status belongs to the bad value, not to the call, so one Kind serves each row that takes
// that number. Where a call answers otherwise, the exception stands in the Row.
struct Kind {
    const char* name;
    Which which;
    int16_t value;
    int16_t status;
    // Stays 0 except where the index count of another file is the point: 2 is out of range in
    // index file 0 but valid in index file 1, where 3 is the first number refused.
    int16_t l = 0;
};

// The fixture builds one good state, records its bytes and its client tables, and compares them
// after each refused call. A call that wrongly succeeded would thus be caught by what it changed
// as well as by its status.
class BadArgsTest : public TempDirTest {
protected:
    // The order of the ZRINIT calls fixes the handles: 0 and 2 are given back, 1 is the working
    // client, 3 keeps its handle but loses its buffers. The assertions on the numbers guard this,
    // as later tests count on 0 and 1 coming out again.
    void SetUp() override {
        TempDirTest::SetUp();
        // Handles not given out: one never given, one given back, one given back
        // while it still had a data file open, and one whose buffers were released.
        given_back_open_ = ZRINIT();
        ASSERT_EQ(given_back_open_, 0);
        h_ = ZRINIT();
        ASSERT_EQ(h_, 1);
        // One field covering the whole record. Outs::fields has room for just one description, so
        // a second field here would need more room there.
        _zr_field fd[1] = {};
        fd[0].f_type = 's';
        std::strcpy(fd[0].f_desc, "NAME");
        fd[0].f_length = kSize;
        ASSERT_EQ(ZRCRDATA(kData, kSize, 1, fd, h_), 0);
        // The records go in before any index exists, so the index files made next have to take up
        // records already present; the lookups in expect_untouched depend on that.
        for (int n = 1; n <= kRecords; ++n) ASSERT_EQ(ZRADD(0, record(n).data(), kSize, 'n', h_), ZR_OK);
        // In index file 0 the text key is index 0 and the number key index 1.
        _zrcrind c[2] = {text_and_number_index(0), text_and_number_index(1)};
        Bytes work(kSize);
        ASSERT_EQ(ZRCRINDD(0, kIndex, 2, c, work.data(), h_), 0);
        // The third index keys the 4 bytes at offset 12, the repeated letter, which no index of
        // the first file covers.
        _zrcrind c3[3] = {text_and_number_index(1), text_and_number_index(0), zrtest::index_on('l', 4, 12, 2)};
        ASSERT_EQ(ZRCRINDD(0, kIndex3, 3, c3, work.data(), h_), 1);
        // Closing brings the pending counters into the file, so the bytes recorded below are
        // settled ones. It closes the index files too, which is why both are opened again after
        // the data file.
        ASSERT_EQ(ZRCLOSED(0, h_), ZR_OK);
        ASSERT_EQ(ZROPEND(kData, h_), 0);
        // One flag for each index of the file: two here, three for the second file.
        char ret[2] = {'y', 'y'};
        ASSERT_EQ(ZROPENI(0, kIndex, ret, h_), 0);
        char ret3[3] = {'y', 'y', 'y'};
        ASSERT_EQ(ZROPENI(0, kIndex3, ret3, h_), 1);
        buf_.assign(kSize, 0);
        dum_.assign(kSize, 0);
        int16_t del;
        // Puts the cursor of index 0 on an entry, so that a cursor call given a bad number is not
        // refused merely for lack of a current record.
        ASSERT_EQ(ZRGETFI(0, 0, 0, buf_.data(), &del, h_), ZR_OK);

        // A copy: h_ has the data file itself open in single-user mode, which
        // no other open shares.
        zrtest::write_file("given back", read_file(kData));
        ASSERT_EQ(ZROPEND("given back", given_back_open_), 0);
        // Taken after handle 0 has its file open, so these two come out as 2 and 3.
        given_back_ = ZRINIT();
        freed_ = ZRINIT();
        ASSERT_EQ(given_back_, 2);
        ASSERT_EQ(freed_, 3);
        // This handle goes through both steps with no file open, while freed_ stops after ZRFREE.
        // The table tells the two apart: a closing call on freed_ gets past the handle check.
        ZRFREE(given_back_);
        ZRREMWIN(given_back_);
        ZRFREE(freed_);
        ZRFREE(given_back_open_);
        // The slot in __zr still holds an open descriptor at this point, which TearDown closes by
        // hand.
        ZRREMWIN(given_back_open_);
        // Read last, once nothing in SetUp writes any more; a write after this point would show up
        // as a failure in the first case checked.
        data_bytes_ = read_file(kData);
        index_bytes_ = read_file(kIndex);
        index3_bytes_ = read_file(kIndex3);
    }

    void TearDown() override {
        // The handle given back with a file open cannot close it any more: the
        // descriptor goes here, so that nothing is left open.
        _fileman& slot = __zr[given_back_open_][0];
        // ZROPEND gave slot 0, so the descriptor is found there. A negative value means there is
        // none to close.
        if (slot.fdata >= 0) zr::os::os_close(slot.fdata);
        slot.fdata = -1;
        // The table of slots is global and outlives the test, so the slot is marked free by hand
        // for whichever test gives this handle out next.
        slot.update = zr::kSlotFree;
        TempDirTest::TearDown();
    }

    // The table: each call with good values for everything but the numbers.
    std::vector<Row> rows() {
        // Calls that create a file use the names in kNewNames, adds and updates carry record 7,
        // which the file lacks, and deletes name existing records. Had one of them gone through, a
        // new file, changed bytes or changed counters would show it.
        return {
            {"ZRAUTOUP", kNone, [](const Args& a) { return ZRAUTOUP('y', a.h); }},
            {"ZRSPDOUB", kNone, [](const Args& a) { return ZRSPDOUB(5, a.h); }},
            {"ZRMUSER", kNone, [](const Args& a) { return ZRMUSER('y', a.h); }},
            {"ZRCRDATA", kNone, [](const Args& a) { return ZRCRDATA("new", kSize, 0, nullptr, a.h); }},
            {"ZROPEND", kNone, [](const Args& a) { return ZROPEND(kData, a.h); }},
            {"ZRRBDBH", kNone, [this](const Args& a) { return ZRRBDBH(kData, buf_.data(), a.h); }},
            {"ZRIMPDB3", kNone, [this](const Args& a) { return ZRIMPDB3("new", "x.dbf", &out_.n1, &out_.n2, a.h); }},
            {"ZRCLOSED", kK, [](const Args& a) { return ZRCLOSED(a.k, a.h); }, 0, ZR_DATA_NOT_OPEN},
            {"ZRSTATD", kK,
             [this](const Args& a) { return ZRSTATD(a.k, &out_.n1, &out_.n2, &out_.n3, &out_.n4, &out_.n5, a.h); }},
            {"ZRFIELDS", kK, [this](const Args& a) { return ZRFIELDS(a.k, out_.fields, a.h); }},
            {"ZRVERNUM data", kK,
             [this](const Args& a) { return ZRVERNUM(1, &out_.major, &out_.minor, a.k, a.l, a.h); }},
            {"ZRVERNUM index", kK | kL,
             [this](const Args& a) { return ZRVERNUM(2, &out_.major, &out_.minor, a.k, a.l, a.h); }},
            {"ZRGETD", kK, [this](const Args& a) { return ZRGETD(a.k, 1, buf_.data(), &out_.del, a.h); }},
            {"ZRGETFD", kK, [this](const Args& a) { return ZRGETFD(a.k, buf_.data(), &out_.del, a.h); }},
            {"ZRGETLD", kK, [this](const Args& a) { return ZRGETLD(a.k, buf_.data(), &out_.del, a.h); }},
            {"ZRGETND", kK, [this](const Args& a) { return ZRGETND(a.k, buf_.data(), &out_.del, a.h); }},
            {"ZRGETPD", kK, [this](const Args& a) { return ZRGETPD(a.k, buf_.data(), &out_.del, a.h); }},
            {"ZRGETCD", kK, [this](const Args& a) { return ZRGETCD(a.k, buf_.data(), &out_.del, a.h); }},
            {"ZRRECD", kK, [this](const Args& a) { return ZRRECD(a.k, &out_.rec, &out_.del, &out_.len, a.h); }},
            {"ZRCRIND", kK, [this](const Args& a) { return ZRCRIND(a.k, "new.ndx", 1, new_index(), a.h); }},
            {"ZRCRINDD", kK,
             [this](const Args& a) { return ZRCRINDD(a.k, "new.ndx", 1, new_index(), buf_.data(), a.h); }},
            {"ZROPENI", kK,
             [this](const Args& a) {
                 // The flags are set before each call because ZRSTATI is handed the same two bytes
                 // to write to.
                 out_.ret[0] = out_.ret[1] = 'y';
                 return ZROPENI(a.k, kIndex, out_.ret, a.h);
             }},
            {"ZRCLOSEI", kK | kL, [](const Args& a) { return ZRCLOSEI(a.k, a.l, a.h); }, 0, ZR_DATA_NOT_OPEN},
            {"ZRADD", kK, [this](const Args& a) { return ZRADD(a.k, changed_.data(), kSize, 'y', a.h); }},
            {"ZRDELD", kK, [](const Args& a) { return ZRDELD(a.k, 1, a.h); }},
            {"ZRUNDELD", kK, [](const Args& a) { return ZRUNDELD(a.k, 1, a.h); }},
            {"ZRDELCD", kK, [](const Args& a) { return ZRDELCD(a.k, a.h); }},
            {"ZRUDELCD", kK, [](const Args& a) { return ZRUDELCD(a.k, a.h); }},
            {"ZRDELI", kK | kL | kNl, [this](const Args& a) { return ZRDELI(a.k, a.l, a.nl, key2_.data(), a.h); }},
            {"ZRUNDELI", kK | kL | kNl, [this](const Args& a) { return ZRUNDELI(a.k, a.l, a.nl, key2_.data(), a.h); }},
            {"ZRDELCI", kK | kL | kNl, [](const Args& a) { return ZRDELCI(a.k, a.l, a.nl, a.h); }},
            {"ZRUDELCI", kK | kL | kNl, [](const Args& a) { return ZRUDELCI(a.k, a.l, a.nl, a.h); }},
            {"ZRUPD", kK,
             [this](const Args& a) { return ZRUPD(a.k, 1, changed_.data(), kSize, &out_.del, dum_.data(), 2, a.h); }},
            {"ZRUPCD", kK,
             [this](const Args& a) { return ZRUPCD(a.k, changed_.data(), kSize, &out_.del, dum_.data(), 2, a.h); }},
            {"ZRUPI", kK | kL | kNl,
             [this](const Args& a) {
                 return ZRUPI(a.k, a.l, a.nl, key2_.data(), changed_.data(), kSize, &out_.del, dum_.data(), 2, a.h);
             }},
            {"ZRUPCI", kK | kL | kNl,
             [this](const Args& a) {
                 return ZRUPCI(a.k, a.l, a.nl, changed_.data(), kSize, &out_.del, dum_.data(), 2, a.h);
             }},
            {"ZRGETI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETI(a.k, a.l, a.nl, key2_.data(), buf_.data(), &out_.del, a.h); }},
            {"ZRGETCI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETCI(a.k, a.l, a.nl, buf_.data(), &out_.del, a.h); }},
            {"ZRGETFI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETFI(a.k, a.l, a.nl, buf_.data(), &out_.del, a.h); }},
            {"ZRGETLI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETLI(a.k, a.l, a.nl, buf_.data(), &out_.del, a.h); }},
            {"ZRGETNI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETNI(a.k, a.l, a.nl, buf_.data(), &out_.del, a.h); }},
            {"ZRGETPI", kK | kL | kNl,
             [this](const Args& a) { return ZRGETPI(a.k, a.l, a.nl, buf_.data(), &out_.del, a.h); }},
            {"ZRSTATI", kK | kL | kNl,
             [this](const Args& a) {
                 return ZRSTATI(a.k, a.l, a.nl, &out_.order, &out_.nodesize, out_.ret, &out_.keys, a.h);
             }},
            {"ZRGETIP", kK | kL | kNl,
             [this](const Args& a) {
                 return ZRGETIP(a.k, a.l, a.nl, key2_.data(), 1, 5, buf_.data(), &out_.del, a.h);
             }},
            {"ZRGETIPP", kK | kL | kNl,
             [this](const Args& a) {
                 return ZRGETIPP(a.k, a.l, a.nl, key2_.data(), 1, 5, buf_.data(), &out_.del, a.h);
             }},
            {"ZRSETD2I", kK | kL | kNl, [this](const Args& a) { return ZRSETD2I(a.k, a.l, a.nl, &out_.rec, a.h); }},
            {"ZRSETI2D", kK | kL | kNl,
             [this](const Args& a) { return ZRSETI2D(a.k, a.l, a.nl, buf_.data(), dum_.data(), &out_.rec, a.h); }},
            {"ZRLOCKD", kK, [](const Args& a) { return ZRLOCKD(a.k, a.h); }, ZR_LOCKD_NOT_MULTI},
            {"ZRULOCKD", kK, [](const Args& a) { return ZRULOCKD(a.k, a.h); }, ZR_LOCKD_NOT_MULTI},
            {"ZRULALLD", kK, [](const Args& a) { return ZRULALLD(a.k, a.h); }},
            {"ZRLOCKI", kK | kL, [](const Args& a) { return ZRLOCKI(a.k, a.l, a.h); }, ZR_LOCKI_NOT_MULTI},
            {"ZRULOCKI", kK | kL, [](const Args& a) { return ZRULOCKI(a.k, a.l, a.h); }, ZR_LOCKI_NOT_MULTI},
            {"ZRULALLI", kK | kL, [](const Args& a) { return ZRULALLI(a.k, a.l, a.h); }},
            {"ZRLOCKDR", kK, [](const Args& a) { return ZRLOCKDR(a.k, 1, a.h); }, ZR_LOCKDR_NOT_MULTI},
            {"ZRULCKDR", kK, [](const Args& a) { return ZRULCKDR(a.k, 1, a.h); }, ZR_LOCKDR_NOT_MULTI},
            {"ZRPURGE", kK, [this](const Args& a) { return ZRPURGE(a.k, buf_.data(), &out_.n1, a.h); }},
            {"ZREXPDB3", kK, [this](const Args& a) { return ZREXPDB3(a.k, "x.dbf", nullptr, 0, buf_.data(), a.h); }},
        };
    }

    // Each number is tried just below its range, just above it, at both ends of int16_t, and in
    // range with nothing open there. The list is built on each call because three of the handles
    // are known only after SetUp.
    std::vector<Kind> kinds() const {
        return {
            {"data-file number -1", Which::k, -1, ZR_BAD_DATA_NUMBER},
            {"data-file number 5", Which::k, 5, ZR_BAD_DATA_NUMBER},
            {"data-file number -32768", Which::k, -32768, ZR_BAD_DATA_NUMBER},
            {"data-file number 32767", Which::k, 32767, ZR_BAD_DATA_NUMBER},
            {"data-file slot not open", Which::k, 1, ZR_DATA_NOT_OPEN},
            {"index-file number -1", Which::l, -1, ZR_BAD_INDEX_FILE_NUMBER},
            {"index-file number 5", Which::l, 5, ZR_BAD_INDEX_FILE_NUMBER},
            {"index-file number -32768", Which::l, -32768, ZR_BAD_INDEX_FILE_NUMBER},
            {"index-file number 32767", Which::l, 32767, ZR_BAD_INDEX_FILE_NUMBER},
            {"index-file slot not open", Which::l, 2, ZR_INDEX_FILE_NOT_OPEN},
            {"index number -1", Which::nl, -1, ZR_BAD_INDEX_NUMBER},
            {"index number 2 of 2", Which::nl, 2, ZR_BAD_INDEX_NUMBER},
            {"index number 3 of index file 1's three", Which::nl, 3, ZR_BAD_INDEX_NUMBER, 1},
            {"index number 8", Which::nl, 8, ZR_BAD_INDEX_NUMBER},
            {"index number -32768", Which::nl, -32768, ZR_BAD_INDEX_NUMBER},
            {"index number 32767", Which::nl, 32767, ZR_BAD_INDEX_NUMBER},
            {"handle -1", Which::h, -1, ZR_BAD_CLIENT},
            {"handle 10", Which::h, 10, ZR_BAD_CLIENT},
            {"handle -32768", Which::h, -32768, ZR_BAD_CLIENT},
            {"handle 32767", Which::h, 32767, ZR_BAD_CLIENT},
            {"handle never given out", Which::h, 9, ZR_CLIENT_NOT_INIT},
            {"handle given back", Which::h, given_back_, ZR_CLIENT_NOT_INIT},
            {"handle given back with a file open", Which::h, given_back_open_, ZR_CLIENT_NOT_INIT},
            {"handle after ZRFREE", Which::h, freed_, ZR_CLIENT_NOT_INIT},
        };
    }

    // Whether the bytes, files and tables are as they were, and the client still works.
    void expect_untouched(const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(read_file(kData), data_bytes_);
        EXPECT_EQ(read_file(kIndex), index_bytes_);
        EXPECT_EQ(read_file(kIndex3), index3_bytes_);
        // A refused call may not leave even an empty file behind.
        for (const char* n : kNewNames) EXPECT_FALSE(exists(n)) << n;
        // All clients are compared, not just the one called with: a bad handle used as an index
        // unchecked could land in another client's entry.
        for (int16_t c = 0; c < zr::kClients; ++c) {
            EXPECT_EQ(__bthandle[c], handles_[c]) << "client " << c;
            EXPECT_EQ(__zrautup[c], autup_[c]) << "client " << c;
            EXPECT_EQ(__zrdelup[c], delup_[c]) << "client " << c;
            EXPECT_EQ(__zrprec[c], prec_[c]) << "client " << c;
            EXPECT_EQ(__zrmuser[c], muser_[c]) << "client " << c;
            // The pointer is compared for being null or not, which tells whether buffers were
            // released or allocated, but not whether they were replaced.
            EXPECT_EQ(__zrms[c] != nullptr, table_[c]) << "client " << c;
        }
        // Both start at 0, so a ZRSTATD that wrote nothing would fail on numrec.
        int32_t numrec = 0, delrec = 0;
        EXPECT_EQ(ZRSTATD(0, &numrec, &delrec, nullptr, nullptr, nullptr, h_), ZR_OK);
        EXPECT_EQ(numrec, kRecords);
        EXPECT_EQ(delrec, 0);
        Bytes got(kSize);
        int16_t del = -1;
        // The whole record can serve as its own text key, as that key is its first eight bytes.
        const Bytes want = record(2);
        EXPECT_EQ(ZRGETI(0, 0, 0, want.data(), got.data(), &del, h_), ZR_OK);
        EXPECT_EQ(got, want);
        EXPECT_EQ(del, 0);
        // Record 2 has the number 2 * 10, so the second index must lead to the same record as the
        // text key did.
        int32_t n = 20;
        EXPECT_EQ(ZRGETI(0, 0, 1, &n, got.data(), &del, h_), ZR_OK);
        EXPECT_EQ(got, want);
        // Index number 2, refused on index file 0, is index file 1's third.
        const int32_t fill = zr::get_le32(&want[12]);
        EXPECT_EQ(ZRGETI(0, 1, 2, &fill, got.data(), &del, h_), ZR_OK);
        EXPECT_EQ(got, want);
    }

    // To be called after the test has set its modes and opened its files, and before its first
    // refused call. Taken earlier, it would report the test's own changes as damage.
    void snapshot_tables() {
        for (int16_t c = 0; c < zr::kClients; ++c) {
            handles_[c] = __bthandle[c];
            autup_[c] = __zrautup[c];
            delup_[c] = __zrdelup[c];
            prec_[c] = __zrprec[c];
            muser_[c] = __zrmuser[c];
            table_[c] = __zrms[c] != nullptr;
        }
    }

    // Every call with every bad argument it takes.
    void run_table(bool multi) {
        // The caller has already switched the mode, so the multi-user flag recorded here is the
        // one the cases run under.
        snapshot_tables();
        for (const Row& row : rows()) {
            for (const Kind& kind : kinds()) {
                Args a;
                a.h = h_;
                switch (kind.which) {
                case Which::k:
                    // Inside the switch this continues the loop over kinds, so the pair is left
                    // out without a call or a check.
                    if (!(row.takes & kK)) continue;
                    a.k = kind.value;
                    break;
                case Which::l:
                    if (!(row.takes & kL)) continue;
                    a.l = kind.value;
                    break;
                case Which::nl:
                    if (!(row.takes & kNl)) continue;
                    // The index file is set along with the index number, because the number is
                    // judged against that file's own count.
                    a.l = kind.l;
                    a.nl = kind.value;
                    break;
                case Which::h: a.h = kind.value; break;
                }
                int16_t want = kind.status;
                // In single-user mode ZRLOCKD with data-file number -1 answers ZR_LOCKD_NOT_MULTI,
                // and in multi-user mode ZR_BAD_DATA_NUMBER. A bad handle comes before either,
                // hence the first condition.
                if (kind.which != Which::h && !multi && row.single_user) want = row.single_user;
                // ZRCLOSED still accepts a client after ZRFREE, looks for data file 0 and finds
                // none, since freed_ never opened one: ZR_DATA_NOT_OPEN. The other rows without
                // such an entry answer ZR_CLIENT_NOT_INIT.
                if (kind.which == Which::h && kind.value == freed_ && row.after_free) want = row.after_free;
                const std::string what = std::string(row.name) + ", " + kind.name + (multi ? ", multi-user" : "");
                EXPECT_EQ(row.call(a), want) << what;
                // Checked after each case rather than at the end, so damage is reported under the
                // call that did it.
                expect_untouched(what.c_str());
            }
        }
    }

    // Fills the description anew for each call, so nothing an earlier call may have written there
    // carries over. The pointer leads into the fixture and stays good for the whole test.
    _zrcrind* new_index() {
        out_.crind = text_and_number_index(0);
        return &out_.crind;
    }

    // What the calls of the table write through their pointers.
    struct Outs {
        int16_t del, major, minor;
        int32_t n1, n2, n3, n4, n5, rec;
        uint16_t len, order, nodesize;
        // Two bytes because ZROPENI and ZRSTATI are given this array for index file 0, which has
        // two indexes; index file 1 would need three.
        char ret[2];
        _zrkeys keys;
        _zr_field fields[1];
        _zrcrind crind;
    } out_{};
    // key2_ names a record that exists, so a lookup with good numbers would succeed. changed_ has
    // keys that no record in the file has.
    const Bytes key2_ = record(2), changed_ = record(7);
    int16_t h_ = -1, given_back_ = -1, given_back_open_ = -1, freed_ = -1;
    Bytes buf_, dum_, data_bytes_, index_bytes_, index3_bytes_;
    std::array<int16_t, zr::kClients> handles_{}, prec_{};
    std::array<char, zr::kClients> autup_{}, delup_{}, muser_{};
    std::array<bool, zr::kClients> table_{};
};

// SetUp never calls ZRMUSER, so h_ is in single-user mode here and the lock calls answer with
// their single_user status.
TEST_F(BadArgsTest, EveryNumberedCallRefusesEveryBadNumber) { run_table(false); }

TEST_F(BadArgsTest, EveryNumberedCallRefusesEveryBadNumberInMultiUserMode) {
    if (CHECK_SHARE_LOADED() != 255) ZR_SKIP_OR_FAIL("no byte-range locks on the file system of the temporary directory: set TMPDIR to a local disk");
    // Comes before run_table, which records the mode as part of the state to be kept.
    ASSERT_EQ(ZRMUSER('y', h_), ZR_OK);
    run_table(true);
    // Nothing stays locked: every refusal came before a lock.
    EXPECT_EQ(ZRULALLD(0, h_), 0);
    EXPECT_EQ(ZRULALLI(0, 0, h_), 0);
    EXPECT_EQ(ZRULALLI(0, 1, h_), 0);
}

// With all five data-file slots taken, every call that would take one more is
// refused before it touches a file.
TEST_F(BadArgsTest, CallsThatTakeADataSlotAreRefusedWhenAllFiveAreTaken) {
    // SetUp holds slot 0, so four more opens fill slots 1 to 4. Each needs a file of its own name,
    // as a single-user open is not shared.
    for (int16_t k = 1; k < 5; ++k) {
        const std::string name = "copy" + std::to_string(k);
        zrtest::write_file(name, data_bytes_);
        ASSERT_EQ(ZROPEND(name.c_str(), h_), k);
    }
    // A complete data file that nobody has open: with a free slot it could be opened, so the
    // refusal can only be for want of one.
    zrtest::write_file("spare", data_bytes_);
    const Bytes spare = read_file("spare");
    snapshot_tables();
    const struct {
        const char* name;
        std::function<int16_t()> call;
    } cases[] = {
        {"ZRCRDATA", [&] { return ZRCRDATA("new", kSize, 0, nullptr, h_); }},
        {"ZROPEND", [&] { return ZROPEND("spare", h_); }},
        {"ZRRBDBH", [&] { return ZRRBDBH("spare", buf_.data(), h_); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), ZR_NO_FREE_SLOT) << c.name;
        // The status kept for the client must agree with the one returned. It is asked for before
        // expect_untouched makes calls of its own on the same client.
        EXPECT_EQ(_ZRGETST(h_), ZR_NO_FREE_SLOT) << c.name;
        EXPECT_EQ(read_file("spare"), spare) << c.name;
        expect_untouched(c.name);
    }
}

// The calls without a status, and the library's own version, which needs no
// client: a bad handle changes nothing.
TEST_F(BadArgsTest, CallsThatNeedNoClientIgnoreBadHandles) {
    snapshot_tables();
    // Four values outside the range, one in range that was never given out, and one given back.
    // The braces make all of them int16_t, which the list needs to agree with given_back_.
    for (int16_t bad : {int16_t{-1}, int16_t{10}, int16_t{-32768}, int16_t{32767}, int16_t{9}, given_back_}) {
        ZRDELOW('y', bad);
        ZRFREE(bad);
        ZRREMWIN(bad);
        // Starting values that differ from the expected 2 and 0, so both have to be written for
        // the test to pass.
        int16_t major = 0, minor = -1;
        EXPECT_EQ(ZRVERNUM(0, &major, &minor, 0, 0, bad), ZR_OK);
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 0);
    }
    expect_untouched("void calls");
    // ZRINIT gives the lowest free handle again, with fresh defaults.
    EXPECT_EQ(ZRINIT(), given_back_open_);
    // The ZRDELOW calls above asked for 'y' on bad handles; a handle newly given out must still
    // start with 'n'.
    EXPECT_EQ(__zrdelup[given_back_open_], 'n');
}

TEST_F(BadArgsTest, ClosingStillWorksAfterFree) {
    // A client that released its buffers before closing its files can still
    // close them: the pending counters reach the file.
    ASSERT_EQ(ZRADD(0, record(9).data(), kSize, 'n', h_), ZR_OK);
    ZRFREE(h_);
    int16_t del;
    // Reading and adding are refused after ZRFREE, unlike the two closing calls below. The add of
    // record 10 must not count: the file ends with 3 + 1 records.
    EXPECT_EQ(ZRGETFI(0, 0, 0, buf_.data(), &del, h_), ZR_CLIENT_NOT_INIT);
    EXPECT_EQ(ZRADD(0, record(10).data(), kSize, 'n', h_), ZR_CLIENT_NOT_INIT);
    // Index file 0 is closed by its own call and index file 1 is left open for ZRCLOSED, so both
    // ways of closing run without the buffers.
    EXPECT_EQ(ZRCLOSEI(0, 0, h_), ZR_OK);
    EXPECT_EQ(ZRCLOSED(0, h_), ZR_OK);
    // The record count is the 4-byte number at offset 4 of the data file. It is read from disk
    // because the memory copy would not prove that the counters were written.
    EXPECT_EQ(zrtest::le32_at(read_file(kData), 4), kRecords + 1);
    ZRREMWIN(h_);
    // The handle is given out again with fresh buffers and works.
    EXPECT_EQ(ZRINIT(), 0);
    // Handle 0 was free since SetUp and went out first, so the one just given back comes second.
    const int16_t h = ZRINIT();
    ASSERT_EQ(h, 1);
    ASSERT_EQ(ZROPEND(kData, h), 0);
    char ret[2] = {'y', 'y'};
    ASSERT_EQ(ZROPENI(0, kIndex, ret, h), 0);
    Bytes got(kSize);
    // Record 9 was added before the buffers were released; finding it by key shows that its index
    // entry reached the file as well as its data.
    EXPECT_EQ(ZRGETI(0, 0, 0, record(9).data(), got.data(), &del, h), ZR_OK);
    EXPECT_EQ(got, record(9));
}

// Null names and buffers where a call needs them: a status, never a crash, and
// nothing written.
TEST_F(BadArgsTest, NullNamesAndBuffersAreRefused) {
    int16_t del;
    int32_t n1, rec;
    uint16_t len;
    const Bytes r2 = record(2);
    const Bytes nr = record(7);
    // b takes the record a call returns and d is the work buffer. Apart from the pointer under
    // test, a case passes good ones.
    Bytes b(kSize), d(kSize);
    _zrcrind c = text_and_number_index(0);
    struct Case {
        const char* name;
        std::function<int16_t()> call;
        int16_t status;
    };
    const int16_t h = h_;
    // Where a call works from a cursor, the cursor is set first: the case
    // then reaches the buffer.
    auto at_record = [&](int32_t n) { ASSERT_EQ(ZRGETD(0, n, b.data(), &del, h), ZR_OK); };
    auto at_key = [&](int n) { ASSERT_EQ(ZRGETI(0, 0, 0, record(n).data(), b.data(), &del, h), ZR_OK); };
    // A null list is a fault only where the count says it has entries: ZRCRDATA with 2 fields is
    // refused for it, while ZREXPDB3 with 0 columns gets past the null list and is refused for its
    // record buffer.
    const Case cases[] = {
        {"ZRCRDATA name", [&] { return ZRCRDATA(nullptr, kSize, 0, nullptr, h); }, ZR_CREATE_DATA},
        {"ZRCRDATA fields", [&] { return ZRCRDATA("new", kSize, 2, nullptr, h); }, ZR_WRITE_FIELD},
        {"ZROPEND name", [&] { return ZROPEND(nullptr, h); }, ZR_NO_DATA_FILE},
        {"ZRFIELDS table", [&] { return ZRFIELDS(0, nullptr, h); }, ZR_READ_FIELDS_FIRST},
        {"ZRGETD data", [&] { return ZRGETD(0, 1, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETFD data", [&] { return ZRGETFD(0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETLD data", [&] { return ZRGETLD(0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETND data", [&] { return at_record(1), ZRGETND(0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETPD data", [&] { return at_record(3), ZRGETPD(0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETCD data", [&] { return at_record(2), ZRGETCD(0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRCRIND name", [&] { return ZRCRIND(0, nullptr, 1, &c, h); }, ZR_CREATE_INDEX},
        {"ZRCRIND descriptions", [&] { return ZRCRIND(0, "new.ndx", 1, nullptr, h); }, ZR_BAD_SEGMENT_COUNT},
        {"ZRCRINDD data", [&] { return ZRCRINDD(0, "new.ndx", 1, &c, nullptr, h); }, ZR_CREATE_INDEX},
        {"ZROPENI name", [&] { return ZROPENI(0, nullptr, nullptr, h); }, ZR_NO_INDEX_FILE},
        {"ZROPENI flags", [&] { return ZROPENI(0, kIndex, nullptr, h); }, ZR_BAD_CURSOR_FLAG},
        {"ZRADD data", [&] { return ZRADD(0, nullptr, kSize, 'y', h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRDELI key", [&] { return ZRDELI(0, 0, 0, nullptr, h); }, ZR_KEY_NOT_FOUND},
        {"ZRUNDELI key", [&] { return ZRUNDELI(0, 0, 0, nullptr, h); }, ZR_KEY_NOT_FOUND},
        {"ZRUPD data", [&] { return ZRUPD(0, 1, nullptr, kSize, &del, d.data(), 2, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRUPCD data", [&] { return at_record(2), ZRUPCD(0, nullptr, kSize, &del, d.data(), 2, h); },
         ZR_BAD_RECORD_LENGTH},
        {"ZRUPI key", [&] { return ZRUPI(0, 0, 0, nullptr, nr.data(), kSize, &del, d.data(), 2, h); },
         ZR_KEY_NOT_FOUND},
        {"ZRUPI data", [&] { return ZRUPI(0, 0, 0, r2.data(), nullptr, kSize, &del, d.data(), 2, h); },
         ZR_BAD_RECORD_LENGTH},
        {"ZRUPCI data", [&] { return at_key(2), ZRUPCI(0, 0, 0, nullptr, kSize, &del, d.data(), 2, h); },
         ZR_BAD_RECORD_LENGTH},
        {"ZRGETI key", [&] { return ZRGETI(0, 0, 0, nullptr, b.data(), &del, h); }, ZR_KEY_NOT_FOUND},
        {"ZRGETI data", [&] { return ZRGETI(0, 0, 0, r2.data(), nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETCI data", [&] { return at_key(2), ZRGETCI(0, 0, 0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETFI data", [&] { return ZRGETFI(0, 0, 0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETLI data", [&] { return ZRGETLI(0, 0, 0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETNI data", [&] { return at_key(1), ZRGETNI(0, 0, 0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETPI data", [&] { return at_key(3), ZRGETPI(0, 0, 0, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETIP key", [&] { return ZRGETIP(0, 0, 0, nullptr, 1, 5, b.data(), &del, h); }, ZR_PARTIAL_NOT_FOUND},
        {"ZRGETIP data", [&] { return ZRGETIP(0, 0, 0, r2.data(), 1, 5, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRGETIPP key", [&] { return ZRGETIPP(0, 0, 0, nullptr, 1, 5, b.data(), &del, h); }, ZR_IPP_BAD_LENGTH},
        {"ZRGETIPP data", [&] { return ZRGETIPP(0, 0, 0, r2.data(), 1, 5, nullptr, &del, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRSETI2D data", [&] { return at_record(2), ZRSETI2D(0, 0, 0, nullptr, d.data(), &rec, h); }, ZR_NO_CURRENT},
        {"ZRSETI2D work", [&] { return ZRSETI2D(0, 0, 0, b.data(), nullptr, &rec, h); }, ZR_NO_CURRENT},
        {"ZRPURGE data", [&] { return ZRPURGE(0, nullptr, &n1, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRRBDBH name", [&] { return ZRRBDBH(nullptr, b.data(), h); }, ZR_REBUILD_NO_FILE},
        {"ZRRBDBH data", [&] { return ZRRBDBH(kData, nullptr, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZREXPDB3 name", [&] { return ZREXPDB3(0, nullptr, nullptr, 0, b.data(), h); }, ZR_DB3_CREATE},
        {"ZREXPDB3 columns", [&] { return ZREXPDB3(0, "x.dbf", nullptr, 2, b.data(), h); }, ZR_DB3_BAD_COLUMNS},
        {"ZREXPDB3 data", [&] { return ZREXPDB3(0, "x.dbf", nullptr, 0, nullptr, h); }, ZR_BAD_RECORD_LENGTH},
        {"ZRIMPDB3 names", [&] { return ZRIMPDB3(nullptr, nullptr, &n1, &n1, h); }, ZR_DB3_OPEN},
    };
    (void)len;
    // The cases move cursors but change no entry of the client tables, so one snapshot serves them
    // all.
    snapshot_tables();
    for (const Case& cs : cases) {
        EXPECT_EQ(cs.call(), cs.status) << cs.name;
        expect_untouched(cs.name);
        // The status's sentence tells the caller that a NULL may be the cause.
        EXPECT_NE(std::string(zr_status_text(cs.status)).find("NULL"), std::string::npos)
            << cs.name << ": " << zr_status_text(cs.status);
    }
    // Out-values a caller does not want may be null everywhere.
    EXPECT_EQ(ZRSTATD(0, nullptr, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    EXPECT_EQ(ZRVERNUM(1, nullptr, nullptr, 0, 0, h), ZR_OK);
    EXPECT_EQ(ZRGETD(0, 2, b.data(), nullptr, h), ZR_OK);
    // Asks about the data cursor, which the ZRGETD just above has put on record 2.
    EXPECT_EQ(ZRRECD(0, nullptr, nullptr, nullptr, h), ZR_OK);
    EXPECT_EQ(ZRSTATI(0, 0, 0, nullptr, nullptr, nullptr, nullptr, h), ZR_OK);
    EXPECT_EQ(ZRGETFI(0, 0, 0, b.data(), nullptr, h), ZR_OK);
    EXPECT_EQ(ZRSETD2I(0, 0, 0, nullptr, h), ZR_OK);
    expect_untouched("null out-values");
    // The value utilities do nothing with a null buffer.
    ZRSTRCVT(nullptr, "abc", 255);
    // Three letters and the closing zero; the null source must leave them as they are.
    char out[4] = "xyz";
    ZRSTRCVT(out, nullptr, 255);
    EXPECT_STREQ(out, "xyz");
    // With a null buffer there is nothing to compare afterwards, so returning at all is the test.
    ZRINITBF(10, 'a', nullptr);
}

} // namespace
