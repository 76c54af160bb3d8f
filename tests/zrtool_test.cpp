// The zrtool command, run as a program on files the library wrote: records
// dumped and loaded back bit for bit, the numbers info reports, check and
// repair on damaged files, refused command lines and refused input lines, the
// maintenance subcommands, the tree and the lock list.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <tuple>

#include "inspect/inspect.h"
#include "os/os.h"
#include "os/test_hooks.h"
#include "support/damage.h"
#include "support/fixture.h"
#include "support/layout.h"
#include "support/proc.h"

namespace {

using nlohmann::json;
using zrtest::read_file;
using zrtest::read_text;
using zrtest::TempDirTest;
using zrtest::write_file;
using zrtest::write_text;

struct Outcome {
    int rc = -1;
    std::string out, err;
};

// Runs the command with its output in files of the case's directory, so that no
// pipe can fill up; `input` becomes its standard input.
// `file_limit`, when not 0, is the largest file in bytes the command may
// write: a write past it fails as on a full disk.
// With `reader`, the command runs as a user who may read the files of the case
// but write none of them ("nobody", where the tests run as root).
Outcome zrtool(const std::vector<std::string>& args, const std::string& input = {}, rlim_t file_limit = 0,
               bool reader = false) {
    write_text(".in", input);
    std::vector<char*> argv;
    std::string prog = ZRTOOL_PATH;
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(".in", O_RDONLY);
        const int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        if (file_limit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{file_limit, file_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        constexpr uid_t kNobody = 65534;
        if (reader && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(".out");
    r.err = read_text(".err");
    return r;
}

std::string show(const Outcome& r) {
    return "exit " + std::to_string(r.rc) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

struct Rec {
    std::vector<uint8_t> bytes;
    bool deleted = false;
    bool operator==(const Rec&) const = default;
};

// A record being put together field by field.
class Bytes {
public:
    explicit Bytes(size_t n) : b_(n, 0) {}
    template <typename T>
    Bytes& put(size_t at, T v) {
        std::memcpy(b_.data() + at, &v, sizeof v);
        return *this;
    }
    Bytes& text(size_t at, const std::string& s) {
        std::memcpy(b_.data() + at, s.data(), s.size());
        return *this;
    }
    Rec rec(bool deleted = false) const { return {b_, deleted}; }

private:
    std::vector<uint8_t> b_;
};

struct FieldSpec {
    char type;
    const char* name;
    uint16_t length; // for "s" and unknown letters
};

class ZrtoolTest : public TempDirTest {
protected:
    // A data file with the given field table and records (deleted ones marked).
    static void make_file(const std::string& path, int32_t size, const std::vector<FieldSpec>& fields,
                          const std::vector<Rec>& recs, int16_t* keep_open = nullptr, int16_t* handle = nullptr) {
        const int16_t h = ZRINIT();
        ASSERT_GE(h, 0);
        std::vector<_zr_field> fd(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            std::memset(&fd[i], 0, sizeof fd[i]);
            fd[i].f_type = fields[i].type;
            std::strncpy(fd[i].f_desc, fields[i].name, sizeof fd[i].f_desc - 1);
            fd[i].f_length = fields[i].length;
        }
        const int16_t k = ZRCRDATA(path.c_str(), size, static_cast<uint16_t>(fd.size()), fd.data(), h);
        ASSERT_GE(k, 0);
        for (const Rec& r : recs) {
            ASSERT_EQ(ZRADD(k, r.bytes.data(), static_cast<int32_t>(r.bytes.size()), 'y', h), 0);
            if (r.deleted) {
                ASSERT_EQ(ZRDELCD(k, h), 0);
            }
        }
        if (keep_open) {
            *keep_open = k;
            *handle = h;
            return;
        }
        ASSERT_EQ(ZRCLOSED(k, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
    }

    static std::vector<Rec> records_of(const std::string& path) {
        std::vector<Rec> out;
        const int16_t h = ZRINIT();
        const int16_t k = ZROPEND(path.c_str(), h);
        EXPECT_GE(k, 0) << path;
        if (k < 0) return out;
        std::vector<uint8_t> buf(65536);
        int16_t del = 0;
        for (int16_t s = ZRGETFD(k, buf.data(), &del, h); s == 0; s = ZRGETND(k, buf.data(), &del, h)) {
            int32_t rec;
            int16_t d;
            uint16_t len = 0;
            EXPECT_EQ(ZRRECD(k, &rec, &d, &len, h), 0);
            out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + len), del != 0});
        }
        EXPECT_EQ(ZRCLOSED(k, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
        return out;
    }

    static std::vector<json> json_lines(const std::string& text) {
        std::vector<json> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
            out.push_back(j);
        }
        return out;
    }
};

// ---- Records out and back ----

// Every field type with the values at its edges: strings with commas, quotes,
// line breaks and no room for a zero byte, the integer limits, the floats that
// a printed number easily gets wrong.
const std::vector<FieldSpec> kAllTypes = {{'s', "name", 10},  {'c', "initial", 0}, {'i', "small", 0}, {'h', "short", 0},
                                          {'U', "ushort", 0}, {'H', "uhalf", 0},   {'l', "long", 0},  {'L', "ulong", 0},
                                          {'f', "ratio", 0},  {'d', "amount", 0},  {'x', "blob", 3}};
constexpr int32_t kAllTypesSize = 42;

struct TypedRow {
    std::string name;
    char initial;
    int16_t small, shrt;
    uint16_t ushort, uhalf;
    int32_t lng;
    uint32_t ulong;
    float ratio;
    double amount;
    uint8_t blob[3];
    bool deleted;
};

Rec typed(const TypedRow& r) {
    Bytes b(kAllTypesSize);
    b.text(0, r.name).put(10, r.initial).put(11, r.small).put(13, r.shrt).put(15, r.ushort).put(17, r.uhalf);
    b.put(19, r.lng).put(23, r.ulong).put(27, r.ratio).put(31, r.amount);
    b.put(39, r.blob[0]).put(40, r.blob[1]).put(41, r.blob[2]);
    return b.rec(r.deleted);
}

std::vector<Rec> typed_records(bool utf8_only) {
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    const std::vector<TypedRow> rows = {
        {"plain", 'a', INT16_MIN, INT16_MAX, 0, UINT16_MAX, INT32_MIN, 0, 0.1f, 0.1, {1, 2, 3}, false},
        {"a,b \"q\"", 0, 0, -1, UINT16_MAX, 1, INT32_MAX, UINT32_MAX, -0.0f, -0.0, {0, 0, 0}, true},
        {"line\nnext", 'z', 1, 2, 3, 4, 5, 6, finf, -dinf, {0xff, 0, 0x80}, false},
        {utf8_only ? "\xc3\xa9t\xc3\xa9" : "\xe9t\xe9 ok", ',', -7, 7, 7, 7, -7, 7, fnan, 5e-324, {9, 9, 9}, false},
        {"", '"', 0, 0, 0, 0, 0, 0, FLT_MAX, DBL_MAX, {0, 0, 1}, true},
        {"0123456789",
         ' ',
         12345,
         -12345,
         54321,
         12345,
         123456789,
         3000000000u,
         std::numeric_limits<float>::denorm_min(),
         -1.0 / 3,
         {7, 7, 7},
         false},
        {"  spaced ", '\n', -1, 1, 1, 1, -1, 1, -finf, 1e308, {0, 1, 0}, false},
    };
    std::vector<Rec> out;
    for (const TypedRow& r : rows) out.push_back(typed(r));
    return out;
}

struct Shape {
    const char* name;
    int32_t size;
    std::vector<FieldSpec> fields;
    std::vector<Rec> recs;
};

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    // Text that is no UTF-8 among them: JSON carries its bytes too.
    out.push_back({"every field type", kAllTypesSize, kAllTypes, typed_records(false)});
    // Variable-length records over a field table: shorter than the fields (a
    // field cut in the middle), exactly as long, and longer.
    const std::vector<FieldSpec> vf = {{'s', "tag", 4}, {'l', "n", 0}};
    out.push_back({"variable-length records with fields",
                   -1,
                   vf,
                   {Bytes(3).text(0, "abc").rec(), Bytes(6).text(0, "wxyz").put<uint16_t>(4, 0xbeef).rec(true),
                    Bytes(8).text(0, "k").put<int32_t>(4, -5).rec(),
                    Bytes(11).text(0, "long").put<int32_t>(4, 9).text(8, "xyz").rec()}});
    // Fixed-length records longer than their fields.
    out.push_back({"records longer than the fields",
                   9,
                   {{'l', "n", 0}},
                   {Bytes(9).put<int32_t>(0, 1).text(4, "tail!").rec(), Bytes(9).put<int32_t>(0, 2).rec(true)}});
    // No field table: whole records in hex.
    out.push_back(
        {"no field table, fixed", 5, {}, {Bytes(5).text(0, "\x01\x02\x03\x04\x05").rec(), Bytes(5).rec(true)}});
    out.push_back(
        {"no field table, variable", -1, {}, {Bytes(1).text(0, "A").rec(), Bytes(300).text(299, "Z").rec(true)}});
    return out;
}

TEST_F(ZrtoolTest, DumpThenLoadIntoANewFileGivesTheSameRecords) {
    for (const char* format : {"csv", "json"}) {
        int n = 0;
        for (const Shape& sh : shapes()) {
            SCOPED_TRACE(std::string(format) + ", " + sh.name);
            const std::string tag = std::string(format) + std::to_string(++n);
            const std::string src = "src-" + tag + ".dat", dst = "dst-" + tag + ".dat";
            make_file(src, sh.size, sh.fields, sh.recs);
            ASSERT_EQ(records_of(src), sh.recs);
            const Outcome d = zrtool({"dump", src, "--deleted", "--format", format});
            ASSERT_EQ(d.rc, 0) << show(d);
            write_text("dump.out", d.out);
            const Outcome c = zrtool({"create", dst, "--like", src});
            ASSERT_EQ(c.rc, 0) << show(c);
            const Outcome l = zrtool({"load", dst, std::string("--") + format, "dump.out"});
            ASSERT_EQ(l.rc, 0) << show(l);
            EXPECT_EQ(records_of(dst), sh.recs);
            // Through standard input too, into a third file.
            const std::string third = "in-" + tag + ".dat";
            ASSERT_EQ(zrtool({"create", third, "--like", src}).rc, 0);
            const Outcome s = zrtool({"load", third, std::string("--") + format, "-", "--quiet"}, d.out);
            ASSERT_EQ(s.rc, 0) << show(s);
            EXPECT_EQ(s.err, "");
            EXPECT_EQ(records_of(third), sh.recs);
        }
    }
}

TEST_F(ZrtoolTest, JsonDumpParsesLineByLineWithTheValuesAsNumbersAndText) {
    make_file("t.dat", kAllTypesSize, kAllTypes, typed_records(true));
    const Outcome d = zrtool({"dump", "t.dat", "--format", "json"});
    ASSERT_EQ(d.rc, 0) << show(d);
    const std::vector<json> lines = json_lines(d.out);
    ASSERT_EQ(lines.size(), 5u); // two of the seven are deleted
    const json& a = lines[0];
    EXPECT_EQ(a["@rec"], 1);
    EXPECT_EQ(a["name"], "plain");
    EXPECT_EQ(a["initial"], "a");
    EXPECT_EQ(a["small"], INT16_MIN);
    EXPECT_EQ(a["uhalf"], UINT16_MAX);
    EXPECT_EQ(a["long"], INT32_MIN);
    EXPECT_TRUE(a["ratio"].is_number_float());
    EXPECT_EQ(a["blob"], "010203");
    EXPECT_FALSE(a.contains("@deleted"));
    // A float is written in its own shortest form, not as the double it widens to.
    EXPECT_NE(d.out.find("\"ratio\":0.1,"), std::string::npos) << d.out;
    const json& c = lines[1];
    EXPECT_EQ(c["@rec"], 3);
    EXPECT_EQ(c["name"], "line\nnext");
    EXPECT_EQ(c["ratio"], "inf");
    EXPECT_EQ(c["amount"], "-inf");
    EXPECT_EQ(c["blob"], "ff0080");
    EXPECT_EQ(lines[2]["ratio"], "nan");
    EXPECT_EQ(lines[2]["name"], "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(lines[2]["amount"].get<double>(), 5e-324);
    EXPECT_EQ(lines[3]["name"], "0123456789"); // a string filling its field
    EXPECT_EQ(lines[3]["ulong"], 3000000000u);
    // With --deleted every record is there, each with its mark.
    const Outcome all = zrtool({"dump", "t.dat", "--format", "json", "--deleted"});
    const std::vector<json> every = json_lines(all.out);
    ASSERT_EQ(every.size(), 7u);
    EXPECT_EQ(every[1]["@deleted"], true);
    EXPECT_EQ(every[0]["@deleted"], false);
    // Text that is no UTF-8 goes as its bytes, which JSON could not carry as text.
    make_file("l.dat", kAllTypesSize, kAllTypes, typed_records(false));
    const std::vector<json> latin = json_lines(zrtool({"dump", "l.dat", "--format", "json"}).out);
    ASSERT_EQ(latin.size(), 5u);
    EXPECT_EQ(latin[2]["name"], json({{"@hex", "e974e9206f6b"}}));
    write_text("bad.json", "{\"name\": {\"@hex\": \"e9\", \"x\": 1}}\n{\"name\": {\"@hex\": \"e9e9e9e9e9e9e9e9e9e9e9\"}}\n");
    ASSERT_EQ(zrtool({"create", "m.dat", "--like", "l.dat"}).rc, 0);
    const Outcome refused = zrtool({"load", "m.dat", "--json", "bad.json"});
    EXPECT_EQ(refused.rc, 1) << show(refused);
    EXPECT_NE(refused.err.find("bad.json:1: name: expects a string, or {\"@hex\""), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("bad.json:2: name: text of 11 bytes, the field holds 10"), std::string::npos)
        << refused.err;
}

// An index over a name and a second one over an id, the ids in another order.
class IndexedTest : public ZrtoolTest {
protected:
    static constexpr int32_t kSize = 16;
    void SetUp() override {
        ZrtoolTest::SetUp();
        names_ = {"kiwi", "apple", "pear", "fig", "banana", "cherry", "date", "lime"};
        std::vector<Rec> recs;
        for (size_t i = 0; i < names_.size(); ++i)
            recs.push_back(Bytes(kSize).text(0, names_[i]).put<int32_t>(12, static_cast<int32_t>(100 - 7 * i)).rec());
        int16_t k, h;
        make_file("fruit.dat", kSize, {{'s', "name", 12}, {'l', "id", 0}}, recs, &k, &h);
        _zrcrind ci[2] = {zrtest::index_on('s', 12, 0, 2), zrtest::index_on('l', 0, 12, 0)};
        std::vector<uint8_t> buf(kSize);
        ASSERT_GE(ZRCRINDD(k, "fruit.idx", 2, ci, buf.data(), h), 0);
        ASSERT_EQ(ZRDELD(k, 3, h), 0); // pear
        ASSERT_EQ(ZRCLOSED(k, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
    }
    std::vector<std::string> names_;
};

// Files this user may read but not write: every subcommand that only reads
// works on them, and one that would change them says the files are open for
// reading only and changes nothing.
TEST_F(IndexedTest, ReadingSubcommandsWorkOnFilesThatMayNotBeWritten) {
    ASSERT_EQ(chmod(".", 0755), 0);
    for (const char* f : {"fruit.dat", "fruit.idx"}) ASSERT_EQ(chmod(f, geteuid() == 0 ? 0644 : 0444), 0);
    ASSERT_EQ(mkdir("out", 0777), 0);
    ASSERT_EQ(chmod("out", 0777), 0);
    const std::vector<uint8_t> data = read_file("fruit.dat"), index = read_file("fruit.idx");
    const std::vector<std::vector<std::string>> reading = {
        {"info", "fruit.dat"},
        {"dump", "fruit.dat"},
        {"dump", "fruit.dat", "--index", "fruit.idx"},
        {"get", "fruit.dat", "fruit.idx", "fig"},
        {"check", "fruit.dat", "fruit.idx"},
        {"tree", "fruit.idx"},
        {"export", "fruit.dat", "out/fruit.dbf"},
    };
    for (const auto& args : reading) {
        const Outcome r = zrtool(args, {}, 0, true);
        EXPECT_EQ(r.rc, 0) << args[0] << ": " << show(r);
    }
    const Outcome d = zrtool({"delete", "fruit.dat", "--record", "1"}, {}, 0, true);
    EXPECT_EQ(d.rc, 1) << show(d);
    EXPECT_NE(d.err.find("reading only"), std::string::npos) << show(d);
    EXPECT_EQ(read_file("fruit.dat"), data);
    EXPECT_EQ(read_file("fruit.idx"), index);
}

TEST_F(IndexedTest, DumpWalksAnIndexInKeyOrderWithRecordNumbers) {
    const Outcome d = zrtool({"dump", "fruit.dat", "--index", "fruit.idx", "--nl", "0", "--format", "json"});
    ASSERT_EQ(d.rc, 0) << show(d);
    std::vector<std::string> got;
    for (const json& j : json_lines(d.out)) {
        got.push_back(j["name"]);
        // The record number names the record that holds this name.
        EXPECT_EQ(names_[j["@rec"].get<size_t>() - 1], j["name"]);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"apple", "banana", "cherry", "date", "fig", "kiwi", "lime"}));
    // By id, which falls as the record number rises, the deleted one included.
    const Outcome ids =
        zrtool({"dump", "fruit.dat", "--index", "fruit.idx", "--nl", "1", "--format", "csv", "--deleted"});
    ASSERT_EQ(ids.rc, 0) << show(ids);
    EXPECT_EQ(ids.out,
              "@rec,name,id,@deleted\n8,lime,51,n\n7,date,58,n\n6,cherry,65,n\n5,banana,72,n\n"
              "4,fig,79,n\n3,pear,86,y\n2,apple,93,n\n1,kiwi,100,n\n");
    // The text form, one line a record.
    const Outcome t = zrtool({"dump", "fruit.dat"});
    EXPECT_EQ(t.out.substr(0, t.out.find('\n')), "#1 name=\"kiwi\" id=100");
    EXPECT_EQ(std::count(t.out.begin(), t.out.end(), '\n'), 7);
}

TEST_F(IndexedTest, InfoReportsTheCountersFieldsAndTrees) {
    const Outcome r = zrtool({"info", "fruit.dat", "fruit.idx", "--json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const json j = json::parse(r.out);
    const json& d = j["data"];
    EXPECT_EQ(d["stamp"], "QND");
    EXPECT_EQ(d["version"], "2.0");
    EXPECT_EQ(d["numrec"], 8);
    EXPECT_EQ(d["delrec"], 1);
    EXPECT_EQ(d["size"], kSize);
    EXPECT_EQ(d["fields"], 72);
    EXPECT_EQ(d["nextdata"], 24 + 72 + 8 * (kSize + 3));
    EXPECT_EQ(d["file_length"], 24 + 72 + 8 * (kSize + 3));
    ASSERT_EQ(d["field_table"].size(), 2u);
    EXPECT_EQ(d["field_table"][1]["name"], "id");
    EXPECT_EQ(d["field_table"][1]["type"], "l");
    EXPECT_EQ(d["field_table"][1]["length"], 4);
    EXPECT_EQ(d["field_table"][1]["offset"], 12);
    const json& x = j["indexes"][0];
    EXPECT_EQ(x["stamp"], "QNI");
    ASSERT_EQ(x["indexes"].size(), 2u);
    const json& i0 = x["indexes"][0];
    // Order 2 given: four entries a node, each slot a child field and a key image of 12 + 4 bytes.
    EXPECT_EQ(i0["order"], 4);
    EXPECT_EQ(i0["nodesize"], 4 * 20 + 3);
    EXPECT_EQ(i0["tkeysize"], 16);
    EXPECT_EQ(i0["entries"], 8);
    EXPECT_GE(i0["height"], 2);
    EXPECT_EQ(i0["segments"][0]["type"], "s");
    EXPECT_EQ(i0["segments"][0]["size"], 12);
    // Order left to the library: one node of at most about 4 KiB holds all.
    const json& i1 = x["indexes"][1];
    EXPECT_EQ(i1["order"], 340);
    EXPECT_EQ(i1["height"], 1);
    EXPECT_EQ(i1["nodes"], 1);
    EXPECT_EQ(i1["entries"], 8);
    EXPECT_EQ(i1["root"], zrtest::layout::kFirstNode + (4 * 20 + 3));
    // The text form carries the same figures.
    const Outcome t = zrtool({"info", "fruit.dat", "fruit.idx"});
    ASSERT_EQ(t.rc, 0) << show(t);
    EXPECT_NE(t.out.find("records      8 (1 deleted)"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("order 340, node size 4083"), std::string::npos) << t.out;
}

TEST_F(IndexedTest, TreeDrawsEveryLevelWithItsNodes) {
    const Outcome info = zrtool({"info", "fruit.dat", "fruit.idx", "--json"});
    const json i0 = json::parse(info.out)["indexes"][0]["indexes"][0];
    const Outcome r = zrtool({"tree", "fruit.idx", "--nl", "0", "--json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const json t = json::parse(r.out);
    ASSERT_EQ(t["levels"].size(), i0["height"].get<size_t>());
    EXPECT_EQ(t["levels"][0].size(), 1u);
    EXPECT_EQ(t["levels"][0][0]["addr"], i0["root"]);
    // The leaves hold every entry, the first key of the first leaf the least.
    const json& leaves = t["levels"].back();
    int entries = 0;
    for (const json& n : leaves) {
        EXPECT_EQ(n["type"], "l");
        entries += n["count"].get<int>();
    }
    EXPECT_EQ(entries, 8);
    EXPECT_EQ(leaves[0]["first"].get<std::string>().rfind("apple", 0), 0u) << leaves[0];
    const Outcome text = zrtool({"tree", "fruit.idx", "--nl", "0", "--depth", "1"});
    ASSERT_EQ(text.rc, 0) << show(text);
    EXPECT_NE(text.out.find("level 0: 1 node"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("level 1"), std::string::npos) << text.out;
    // Without --nl: the first index.
    const Outcome first = zrtool({"tree", "fruit.idx", "--json"});
    EXPECT_EQ(first.rc, 0) << show(first);
    EXPECT_EQ(first.out, r.out);
}

// What zrtool says where a new user trips: the help without a word, each file
// named once, a directory named as such, the byte counts of info --json, and a
// load that fills the disk.
TEST_F(IndexedTest, MessagesNameEachFileOnceAndTheNextStep) {
    const Outcome bare = zrtool({});
    EXPECT_EQ(bare.rc, 2) << show(bare);
    EXPECT_NE(bare.err.find("Usage: zrtool"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("dump"), std::string::npos) << bare.err;
    ASSERT_EQ(mkdir("adir", 0755), 0);
    const struct {
        std::vector<std::string> args;
        std::string said, file; // `file` is named exactly once
    } cases[] = {
        {{"info", "fruit.idx"}, "fruit.idx: ", "fruit.idx"},
        {{"info", "fruit.dat", "fruit.dat"}, "fruit.dat: ", "fruit.dat"},
        {{"tree", "fruit.dat"}, "fruit.dat: index 0: ", "fruit.dat"},
        {{"info", "adir"}, "adir: a directory, not a file", "adir"},
        {{"check", "adir"}, "adir: a directory, not a file", "adir"},
        {{"dump", "adir"}, "adir: a directory, not a data file", "adir"},
        {{"dump", "fruit.dat", "--index", "adir"}, "adir: a directory, not an index file", "adir"},
        {{"load", "fruit.dat", "--csv", "adir"}, "adir: a directory, not a file", "adir"},
    };
    for (const auto& c : cases) {
        const Outcome r = zrtool(c.args);
        EXPECT_EQ(r.rc, 1) << c.args[0] << " " << c.args[1] << "\n" << show(r);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        const size_t first = r.err.find(c.file);
        EXPECT_EQ(r.err.find(c.file, first + 1), std::string::npos) << "named twice: " << r.err;
    }
    const Outcome info = zrtool({"info", "fruit.dat", "fruit.idx", "--json"});
    ASSERT_EQ(info.rc, 0) << show(info);
    const json j = json::parse(info.out);
    EXPECT_EQ(j["data"]["file_bytes"], j["data"]["file_length"]);
    EXPECT_EQ(j["data"]["record_bytes"], kSize);
    EXPECT_EQ(j["data"]["field_table_bytes"], 72);
    EXPECT_EQ(j["data"]["field_table"][0]["length_bytes"], 12);
    EXPECT_EQ(j["indexes"][0]["file_bytes"], std::filesystem::file_size("fruit.idx"));
    EXPECT_EQ(j["indexes"][0]["indexes"][0]["node_bytes"], j["indexes"][0]["indexes"][0]["nodesize"]);
    EXPECT_EQ(j["indexes"][0]["indexes"][0]["key_bytes"], j["indexes"][0]["indexes"][0]["tkeysize"]);

    // A load that the disk cannot take says how far it got and what to do.
    std::string csv = "name,id\n";
    for (int i = 0; i < 3000; ++i) csv += "n" + std::to_string(i) + "," + std::to_string(1000 + i) + "\n";
    const Outcome full = zrtool({"load", "fruit.dat", "fruit.idx", "--csv", "-", "--dup"}, csv, 16384);
    EXPECT_EQ(full.rc, 1) << show(full);
    EXPECT_NE(full.err.find("the file is as large as this program may make it"), std::string::npos) << full.err;
    EXPECT_TRUE(std::regex_search(full.err, std::regex("[0-9]+ records (were added|added before this line)")))
        << full.err;
    EXPECT_NE(full.err.find("run zrtool repair fruit.dat fruit.idx, then zrtool info fruit.dat"), std::string::npos)
        << full.err;
}

// tree shows the UTF-8 text of keys as text, and info names each segment by
// the field it takes.
TEST_F(ZrtoolTest, TreeAndInfoShowKeysAsTextAndSegmentsByTheirFields) {
    ASSERT_EQ(zrtool({"create", "u.dat", "--field", "name:s:8", "--field", "n:l"}).rc, 0);
    Outcome r = zrtool({"load", "u.dat", "--csv", "-", "-q"}, "name,n\ncaf\xc3\xa9,1\n\xc3\xb1u,2\n");
    ASSERT_EQ(r.rc, 0) << show(r);
    ASSERT_EQ(zrtool({"index", "create", "u.dat", "u.idx", "--key", "name", "--key", "n+name", "-q"}).rc, 0);
    r = zrtool({"tree", "u.idx"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.out.find("\xc3\xb1u .. caf\xc3\xa9"), std::string::npos) << r.out;
    r = zrtool({"tree", "u.idx", "--nl", "1", "--json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(json::parse(r.out)["levels"][0][0]["first"], "1|caf\xc3\xa9") << r.out;
    EXPECT_EQ(json::parse(r.out)["segments"], "l@8 s(8)@0") << r.out;
    // With the data file, tree names the segments by their fields too.
    r = zrtool({"tree", "u.idx", "--nl", "1", "--data", "u.dat"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "u.idx: index 1, segments n:l@8 name:s(8)@0") << r.out;
    r = zrtool({"info", "u.dat", "u.idx"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.out.find("index 0: segments name:s(8)@0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("index 1: segments n:l@8 name:s(8)@0\n"), std::string::npos) << r.out;
    r = zrtool({"info", "u.dat", "u.idx", "--json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const json segs = json::parse(r.out)["indexes"][0]["indexes"][1]["segments"];
    EXPECT_EQ(segs[0]["field"], "n");
    EXPECT_EQ(segs[1]["field"], "name");
}

// ---- Load: lines refused one by one ----

TEST_F(IndexedTest, LoadReportsEachRefusedLineByNumberAndWritesNothingOfIt) {
    struct Case {
        const char* flag;
        std::string input;
        std::vector<std::string> refused; // "LINE: words of the reason"
        std::vector<std::string> added;
    };
    const std::vector<Case> cases = {
        {"--csv",
         "name,id\n"
         "melon,1\n"
         "grape,one\n"          // 3: not an integer
         "quince,99999999999\n" // 4: beyond a long
         "a name too long,2\n"  // 5: longer than its field
         "plum\n"               // 6: a value short
         "apple,5\n"            // 7: the name is in index 0 already
         "\"open,3\n",          // 8: the quote never closes
         {"3: \"one\" is not an integer", "4: out of range", "5: the field holds 12",
          "6: 1 values where the header names 2", "7: same key", "8: never closed"},
         {"melon"}},
        {"--json",
         "{\"name\":\"mango\",\"id\":11}\n"
         "{\"name\":\"grape\",\"id\":\"1\"}\n" // 2: a string for a number
         "\n"
         "{\"name\":\"sloe\",\"colour\":2}\n" // 4: no such field
         "{\"name\":\"date\",\"id\":7\n"      // 5: not JSON
         "[1,2]\n"                            // 6: not an object
         "{\"name\":\"yuzu\",\"id\":2.5}\n"   // 7: not an integer
         "{\"name\":\"ugli\",\"id\":13}\n",
         {"2: id: expects an integer", "4: \"colour\" names no field", "5: not valid JSON", "6: not a JSON object",
          "7: id: expects an integer"},
         {"mango", "ugli"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const std::vector<Rec> before = records_of("fruit.dat");
        write_text("in.txt", c.input);
        const Outcome r = zrtool({"load", "fruit.dat", c.flag, "in.txt", "fruit.idx"});
        EXPECT_EQ(r.rc, 1) << show(r);
        for (const std::string& line : c.refused) {
            const std::string where = "in.txt:" + line.substr(0, line.find(':')) + ":";
            const size_t at = r.err.find(where);
            ASSERT_NE(at, std::string::npos) << "no report of line " << where << "\n" << r.err;
            const std::string report = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_NE(report.find(line.substr(line.find(':') + 2)), std::string::npos) << report;
        }
        // Exactly the good lines were added, each once, and both indexes have them.
        const std::vector<Rec> after = records_of("fruit.dat");
        ASSERT_EQ(after.size(), before.size() + c.added.size());
        for (size_t i = 0; i < c.added.size(); ++i)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(after[before.size() + i].bytes.data())), c.added[i]);
        const Outcome check = zrtool({"check", "fruit.dat", "fruit.idx"});
        EXPECT_EQ(check.rc, 0) << show(check);
    }
    // --stop ends at the first refused line.
    write_text("in.txt", "name,id\nx,bad\ny,1\n");
    const size_t n = records_of("fruit.dat").size();
    const Outcome r = zrtool({"load", "fruit.dat", "--csv", "in.txt", "--stop"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(records_of("fruit.dat").size(), n);
    // A header naming a column the file does not have refuses the whole input.
    write_text("in.txt", "name,weight\nx,1\n");
    const Outcome h = zrtool({"load", "fruit.dat", "--csv", "in.txt"});
    EXPECT_EQ(h.rc, 1);
    EXPECT_NE(h.err.find("in.txt:1: column \"weight\" names no field"), std::string::npos) << h.err;
    EXPECT_EQ(records_of("fruit.dat").size(), n);
}

// ---- The command line ----

TEST_F(IndexedTest, WrongCommandLinesExitWithTwoAndHelpWithZero) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "fruit.dat", "--colour"},
        {"dump", "fruit.dat", "--format", "xml"},
        {"dump", "fruit.dat", "--nl", "0"},
        {"dump", "fruit.dat", "--nl", "9", "--index", "fruit.idx"},
        {"load", "fruit.dat"},
        {"load", "fruit.dat", "--csv", "a", "--json", "b"},
        {"check", "fruit.dat", "--precision", "-1"},
        {"tree", "fruit.idx", "--nl", "x"},
        {"export", "fruit.dat"},
        {"import", "only.dbf"},
        {"create", "new.dat", "--field", "name"},
        {"create", "new.dat", "--field", "n:l:8"},
        {"create", "new.dat", "--field", "n:s"},
        {"create", "new.dat", "--like", "fruit.dat", "--size", "4"},
        {"index", "create", "fruit.dat", "new.idx"},
        {"index", "create", "fruit.dat", "new.idx", "--key", "s:0"},
        {"index", "fruit.dat"},
        {"get", "fruit.dat", "fruit.idx"},
    };
    for (const auto& args : wrong) {
        const Outcome r = zrtool(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.rc, 2) << line << "\n" << show(r);
        EXPECT_EQ(r.out, "") << line;
        EXPECT_FALSE(r.err.empty()) << line;
    }
    EXPECT_FALSE(exists("new.dat"));
    EXPECT_FALSE(exists("new.idx"));
    const Outcome unknown = zrtool({"frobnicate"});
    EXPECT_NE(unknown.err.find("unknown subcommand frobnicate"), std::string::npos) << unknown.err;
    for (const char* sub : {"info", "dump", "create", "load", "check", "repair", "purge", "export", "import", "tree",
                            "locks", "index", "get", "delete", "undelete", "update"}) {
        const Outcome r = zrtool({sub, "--help"});
        EXPECT_EQ(r.rc, 0) << sub;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << "\n" << r.out;
    }
    // A file that is not there, or an index the file does not hold, is a
    // failure, not a wrong command line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> failing = {
        {{"dump", "none.dat"}, "none.dat: no such file"},
        {{"info", "none.dat"}, "none.dat: no such file"},
        {{"check", "none.dat"}, "none.dat: no such file"},
        {{"load", "fruit.dat", "--csv", "none.csv"}, "none.csv: no such file"},
        {{"dump", "fruit.dat", "--index", "fruit.idx", "--nl", "2"}, "fruit.idx holds 2 indexes"},
        {{"tree", "fruit.idx", "--nl", "2"}, "fruit.idx"},
        {{"tree", "none.idx", "--nl", "0"}, "none.idx: no such file"},
        {{"locks", "none.dat"}, "none.dat: no such file"},
        {{"repair", "none.dat"}, "none.dat: no such file"},
        {{"import", "none.dbf", "x.dat"}, "none.dbf: no such file"},
        {{"get", "none.dat", "x.idx", "1"}, "none.dat: no such file"}};
    for (const auto& [args, text] : failing) {
        const Outcome r = zrtool(args);
        EXPECT_EQ(r.rc, 1) << args[0] << " " << args[1] << "\n" << show(r);
        EXPECT_NE((r.out + r.err).find(text), std::string::npos) << show(r);
    }
}

// index create makes an index file over the records there are (keys of
// fields by name or by type and offset, several indexes in one file), refuses
// equal keys unless asked to take them, and get finds records through it by a
// whole key or its start, in key order, in the dump's forms.
TEST_F(ZrtoolTest, IndexCreateAndGetFindRecordsByTheirKeys) {
    auto person = [](const char* last, int32_t born, int32_t id) {
        std::vector<uint8_t> b(20, 0);
        std::memcpy(b.data(), last, std::strlen(last));
        std::memcpy(b.data() + 12, &born, 4);
        std::memcpy(b.data() + 16, &id, 4);
        return Rec{b, false};
    };
    make_file("p.dat", 20, {{'s', "last", 12}, {'l', "born", 0}, {'l', "id", 0}},
              {person("Hopper", 1906, 2), person("Knuth", 1938, 6), person("Hopper", 1870, 4),
               person("Turing", 1912, 5), person("Hopper", 1906, 7)});
    Outcome r = zrtool({"index", "create", "p.dat", "p.idx", "--key", "last+born", "--key", "l:16"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("records 5 and 1 have the same key in index 0"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("p.idx"));
    r = zrtool({"index", "create", "p.dat", "p.idx", "--key", "last+born", "--key", "l:16", "--duplicates"});
    ASSERT_EQ(r.rc, 0) << show(r);
    r = zrtool({"check", "p.dat", "p.idx"});
    EXPECT_EQ(r.rc, 0) << show(r);
    r = zrtool({"index", "create", "p.dat", "p.idx", "--key", "id"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
    r = zrtool({"index", "create", "p.dat", "q.idx", "--key", "height"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("no field height"), std::string::npos) << r.err;

    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string out;
    } cases[] = {
        {{"Hopper", "1906"}, 0, "#5 last=\"Hopper\" born=1906 id=7\n#1 last=\"Hopper\" born=1906 id=2\n"},
        {{"--prefix", "Hop"}, 0,
         "#3 last=\"Hopper\" born=1870 id=4\n#5 last=\"Hopper\" born=1906 id=7\n#1 last=\"Hopper\" born=1906 id=2\n"},
        {{"--prefix", "Hopper", "1870"}, 0, "#3 last=\"Hopper\" born=1870 id=4\n"},
        {{"--nl", "1", "5", "--format", "json"}, 0, "{\"@rec\":4,\"last\":\"Turing\",\"born\":1912,\"id\":5}\n"},
        {{"--nl", "1", "5", "--format", "csv"}, 0, "@rec,last,born,id\n4,Turing,1912,5\n"},
        {{"Nobody", "1"}, 1, ""},
        {{"--prefix", "Z"}, 1, ""},
        {{"Hopper"}, 2, ""},
        {{"Hopper", "x"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"get", "p.dat", "p.idx"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = zrtool(args);
        EXPECT_EQ(r.rc, c.rc) << show(r);
        EXPECT_EQ(r.out, c.out) << show(r);
    }

    // dump in key order from a key, to a key, at most so many.
    auto ids = [](const std::string& out) {
        std::string got;
        for (size_t at = out.find(" id="); at != std::string::npos; at = out.find(" id=", at + 1))
            got += out.substr(at + 4, out.find('\n', at) - at - 4) + " ";
        return got;
    };
    const struct {
        std::vector<std::string> args;
        std::string ids;
    } walks[] = {
        {{"--nl", "0"}, "4 7 2 6 5 "},
        {{"--nl", "0", "--from", "Hopper", "--from", "1900"}, "7 2 6 5 "},
        {{"--nl", "0", "--from", "I", "--to", "Tu"}, "6 5 "},
        {{"--nl", "0", "--to", "Hopper"}, "4 7 2 "},
        {{"--nl", "0", "--from", "Hop", "--limit", "2"}, "4 7 "},
        {{"--nl", "1", "--from", "3", "--to", "5"}, "4 5 "},
        {{"--nl", "1", "--from", "9"}, ""},
        {{"--nl", "1", "--to", "1"}, ""},
        // No --nl: the first index of the file.
        {{}, "4 7 2 6 5 "},
        // Backwards, between the same keys.
        {{"--reverse"}, "5 6 2 7 4 "},
        {{"--reverse", "--from", "I", "--to", "Tu"}, "5 6 "},
        {{"--reverse", "--to", "Hopper"}, "2 7 4 "},
        {{"--reverse", "--to", "Hop", "--limit", "2"}, "2 7 "},
        {{"--reverse", "--to", "Hopper", "--to", "1900"}, "4 "},
        {{"--reverse", "--to", "Knuth", "--to", "1938"}, "6 2 7 4 "},
        {{"--reverse", "--to", "Zuse"}, "5 6 2 7 4 "},
        {{"--reverse", "--to", "A"}, ""},
        {{"--reverse", "--from", "Hopper", "--from", "1900"}, "5 6 2 7 "},
        {{"--nl", "1", "--reverse", "--from", "3", "--to", "5"}, "5 4 "},
        {{"--nl", "1", "--reverse", "--from", "9"}, ""},
        {{"--nl", "1", "--reverse", "--to", "1"}, ""},
        // Fields without an index, in key order.
        {{"--where", "born<1910"}, "4 7 2 "},
        {{"--reverse", "--where", "born>=1912", "--where", "last!=Knuth"}, "5 "},
        {{"--nl", "1", "--where", "last^=Hop", "--limit", "2"}, "2 4 "},
    };
    for (const auto& wk : walks) {
        std::vector<std::string> args = {"dump", "p.dat", "--index", "p.idx"};
        args.insert(args.end(), wk.args.begin(), wk.args.end());
        r = zrtool(args);
        EXPECT_EQ(r.rc, 0) << show(r);
        EXPECT_EQ(ids(r.out), wk.ids) << show(r);
    }
    EXPECT_EQ(zrtool({"dump", "p.dat", "--from", "A"}).rc, 2);
    // --where in storage order; a field or value it cannot compare is a wrong command line.
    const struct {
        std::vector<std::string> args;
        int rc;
        std::string ids;
    } filters[] = {
        {{"--where", "born<1910"}, 0, "2 4 7 "},
        {{"--where", "born<=1906"}, 0, "2 4 7 "},
        {{"--where", "born>1906"}, 0, "6 5 "},
        {{"--where", "last=Hopper", "--where", "born=1906"}, 0, "2 7 "},
        {{"--where", "last^=Tu"}, 0, "5 "},
        {{"--where", "last=Hop"}, 0, ""},
        {{"--where", "last>Knuth"}, 0, "5 "},
        {{"--where", "id!=2", "--limit", "2"}, 0, "6 4 "},
        {{"--where", "height=3"}, 2, ""},
        {{"--where", "born=soon"}, 2, ""},
        {{"--where", "born^=19"}, 2, ""},
        {{"--where", "born"}, 2, ""},
        {{"--reverse"}, 2, ""},
    };
    for (const auto& f : filters) {
        std::vector<std::string> args = {"dump", "p.dat"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        r = zrtool(args);
        EXPECT_EQ(r.rc, f.rc) << show(r);
        EXPECT_EQ(ids(r.out), f.ids) << show(r);
    }
    EXPECT_EQ(zrtool({"dump", "p.dat", "--limit", "1"}).out, "#1 last=\"Hopper\" born=1906 id=2\n");
}

// delete and undelete mark records by number or by key, say each refusal
// with its reason, and leave the index files in step.
TEST_F(ZrtoolTest, DeleteAndUndeleteByNumberOrByKey) {
    auto rec = [](const char* name, int32_t id) {
        std::vector<uint8_t> b(12, 0);
        std::memcpy(b.data(), name, std::strlen(name));
        std::memcpy(b.data() + 8, &id, 4);
        return Rec{b, false};
    };
    make_file("d.dat", 12, {{'s', "name", 8}, {'l', "id", 0}}, {rec("ann", 1), rec("bob", 2), rec("cy", 3)});
    ASSERT_EQ(zrtool({"index", "create", "d.dat", "d.idx", "--key", "id", "--quiet"}).rc, 0);
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string said;
        std::vector<bool> deleted; // records 1 to 3 afterwards
    } cases[] = {
        {{"delete", "d.dat", "--record", "2"}, 0, "1 record deleted", {false, true, false}},
        {{"delete", "d.dat", "--record", "2"}, 1, "record 2 is deleted already", {false, true, false}},
        {{"delete", "d.dat", "--record", "4"}, 1, "no record 4 (the file holds 3)", {false, true, false}},
        {{"delete", "d.dat", "--index", "d.idx", "--key", "3"}, 0, "1 record deleted", {false, true, true}},
        {{"delete", "d.dat", "--index", "d.idx", "--key", "9"}, 1, "no record has that key", {false, true, true}},
        {{"undelete", "d.dat", "--index", "d.idx", "--key", "1"}, 1, "is not deleted", {false, true, true}},
        {{"undelete", "d.dat", "--record", "2", "--record", "3"}, 0, "2 records undeleted", {false, false, false}},
        {{"delete", "d.dat"}, 2, "one of the two", {false, false, false}},
        {{"delete", "d.dat", "--key", "1"}, 2, "--key needs --index", {false, false, false}},
        {{"delete", "d.dat", "--index", "d.idx", "--key", "x"}, 2, "key value 1", {false, false, false}},
    };
    for (const Case& c : cases) {
        const Outcome r = zrtool(c.args);
        EXPECT_EQ(r.rc, c.rc) << show(r);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        const std::vector<Rec> now = records_of("d.dat");
        ASSERT_EQ(now.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(now[i].deleted, c.deleted[i]) << show(r) << " record " << i + 1;
    }
    EXPECT_EQ(zrtool({"check", "d.dat", "d.idx"}).rc, 0);
}

// update changes fields of the record with a key: in place, or moved when a
// key changes, the index files named kept in step; a move onto another
// record's key is refused with the record as it was.
TEST_F(ZrtoolTest, UpdateChangesFieldsByKeyAndRefusesWithTheRecordKept) {
    auto rec = [](const char* name, int32_t id, const char* city) {
        std::vector<uint8_t> b(20, 0);
        std::memcpy(b.data(), name, std::strlen(name));
        std::memcpy(b.data() + 8, &id, 4);
        std::memcpy(b.data() + 12, city, std::strlen(city));
        return Rec{b, false};
    };
    make_file("u.dat", 20, {{'s', "name", 8}, {'l', "id", 0}, {'s', "city", 8}},
              {rec("ann", 1, "Rome"), rec("bob", 2, "Oslo"), rec("cy", 3, "Lima")});
    ASSERT_EQ(zrtool({"index", "create", "u.dat", "u1.idx", "--key", "id", "-q"}).rc, 0);
    ASSERT_EQ(zrtool({"index", "create", "u.dat", "u2.idx", "--key", "name", "-q"}).rc, 0);
    const std::vector<std::string> by_id = {"update", "u.dat", "u2.idx", "--index", "u1.idx", "--key"};
    auto run = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = by_id;
        args.insert(args.end(), tail.begin(), tail.end());
        return zrtool(args);
    };
    Outcome r = run({"2", "--set", "city=Bergen"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("record 2 updated in place"), std::string::npos) << r.err;
    r = run({"2", "--set", "id=3"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("record 2 not changed: its new key in index 0 of u1.idx is record 3's"), std::string::npos) << r.err;
    r = run({"2", "--set", "id=9", "--set", "name=bo"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("record 2 moved to 4"), std::string::npos) << r.err;
    const std::vector<Rec> now = records_of("u.dat");
    ASSERT_EQ(now.size(), 4u);
    EXPECT_FALSE(now[0].deleted);
    EXPECT_TRUE(now[1].deleted);
    EXPECT_EQ(now[3].bytes, rec("bo", 9, "Bergen").bytes);
    EXPECT_EQ(zrtool({"check", "u.dat", "u1.idx", "u2.idx"}).rc, 0);
    EXPECT_EQ(zrtool({"get", "u.dat", "u2.idx", "bo"}).out, "#4 name=\"bo\" id=9 city=\"Bergen\"\n");
    // An index whose key the update leaves as it was refuses nothing, though
    // another record has that key there: only a changed key must be free.
    ASSERT_EQ(zrtool({"update", "u.dat", "--index", "u1.idx", "--key", "1", "--set", "city=Bergen", "-q"}).rc, 0);
    ASSERT_EQ(zrtool({"index", "create", "u.dat", "u3.idx", "--key", "city", "--duplicates", "-q"}).rc, 0);
    r = zrtool({"update", "u.dat", "u2.idx", "u3.idx", "--index", "u1.idx", "--key", "1", "--set", "id=11"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("record 1 moved to 5"), std::string::npos) << r.err;
    EXPECT_EQ(zrtool({"check", "u.dat", "u1.idx", "u2.idx", "u3.idx"}).rc, 0);
    for (const auto& [tail, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"7", "--set", "city=x"}, "no record has that key"},
             {{"3", "--set", "height=1"}, "no field height"},
             {{"3", "--set", "city=far-too-long"}, "--set city"},
         }) {
        r = run(tail);
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    EXPECT_EQ(records_of("u.dat").size(), 5u);
}

// On a terminal the progress bar fits the terminal's width, however narrow:
// the bar shrinks, then goes, before the line would wrap.
TEST_F(ZrtoolTest, TheProgressBarFitsTheTerminal) {
    if (access("/usr/bin/script", X_OK) != 0) ZR_SKIP_OR_FAIL("no /usr/bin/script (util-linux) to give zrtool a terminal");
    std::vector<Rec> recs;
    for (int32_t i = 0; i < 20000; ++i) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &i, 4);
        recs.push_back({b, false});
    }
    make_file("big.dat", 4, {{'l', "n", 0}}, recs);
    for (int columns : {100, 40, 24, 12}) {
        SCOPED_TRACE(columns);
        const std::string command =
            "stty cols " + std::to_string(columns) + "; '" + ZRTOOL_PATH + "' dump big.dat > /dev/null";
        const zrtest::ProgramRun r = zrtest::run_program({"/usr/bin/script", "-qc", command, "tty.out"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = read_text("tty.out");
        int drawn = 0;
        for (size_t at = out.find("\rdump"); at != std::string::npos; at = out.find("\rdump", at + 1)) {
            const size_t end = out.find_first_of("\r\n\x1b", at + 1);
            const std::string line = out.substr(at + 1, end - at - 1);
            EXPECT_LT(static_cast<int>(line.size()), columns) << line;
            ++drawn;
        }
        EXPECT_GT(drawn, 0) << out;
    }
}

// Index files are not tied to their data file: a check without them says it
// checked the data file alone, and a load, a purge or a compact without them
// says that index files over the data file are left behind.
TEST_F(ZrtoolTest, CommandsWithoutIndexFilesSayWhatTheyLeftBehind) {
    write_text("more.csv", "n\n8\n");
    const struct Case {
        std::vector<std::string> args;
        bool on_stdout; // else on stderr
        const char* says;
    } cases[] = {
        {{"check", "a.dat"}, true, "the data file alone was checked"},
        {{"load", "a.dat", "--csv", "more.csv"}, false, "any index file over it lacks the records added"},
        {{"purge", "a.dat"}, false, "still points at the records' old places"},
        {{"compact", "a.dat"}, false, "still points at the records' old places"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A live record and a deleted one.
        std::vector<uint8_t> one(4, 0);
        one[0] = 7;
        ::unlink("a.dat");
        ASSERT_NO_FATAL_FAILURE(make_file("a.dat", 4, {{'l', "n", 0}}, {Rec{one, false}, Rec{one, true}}));
        const Outcome r = zrtool(c.args);
        EXPECT_EQ(r.rc, 0) << show(r);
        const std::string& said = c.on_stdout ? r.out : r.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

// The bash completion offers every subcommand zrtool has and, after one, its
// options as its --help gives them.
TEST_F(ZrtoolTest, BashCompletionOffersTheSubcommandsAndTheirOptions) {
    if (access("/bin/bash", X_OK) != 0) ZR_SKIP_OR_FAIL("no /bin/bash to try the completion in");
    auto complete = [](const std::string& words, int cword) {
        write_text("complete.sh", std::string("source '") + ZRTOOL_COMPLETION + "'\nCOMP_WORDS=('" + ZRTOOL_PATH + "' " +
                                words + ")\nCOMP_CWORD=" + std::to_string(cword) +
                                "\n_zrtool\necho \"${COMPREPLY[*]}\"\n");
        const zrtest::ProgramRun r = zrtest::run_program({"/bin/bash", "complete.sh"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // The subcommands zrtool names when given one it does not know.
    const Outcome unknown = zrtool({"frob"});
    const std::string listed = "the subcommands are ";
    const size_t at = unknown.err.find(listed);
    ASSERT_NE(at, std::string::npos) << unknown.err;
    const std::string subs = unknown.err.substr(at + listed.size(), unknown.err.find('\n', at) - at - listed.size());
    EXPECT_EQ(complete("''", 1), subs + " --help --version\n");
    EXPECT_EQ(complete("dump --f", 2), "--format --from\n");
    EXPECT_EQ(complete("index create a.dat a.idx --", 5), "--duplicates --help --key --order --quiet\n");
    EXPECT_EQ(complete("dump a.dat --format j", 4), "json\n");
}

// ---- Check and repair ----

// How many operations of each kind a whole run of `whole` asks for, for a
// sweep of failures over them.
struct OpCount {
    zr::os::Op op;
    const char* name;
    uint64_t count;
};
std::vector<OpCount> operations_of(const std::function<void()>& whole) {
    using zr::os::Op;
    zr::os::fault_clear();
    whole();
    std::vector<OpCount> ops = {{Op::write, "write", 0}, {Op::read, "read", 0}, {Op::seek, "seek", 0},
                                {Op::flush, "flush", 0}, {Op::open, "open", 0}, {Op::alloc, "allocation", 0}};
    for (OpCount& c : ops) c.count = zr::os::fault_count(c.op);
    return ops;
}

class DamagedTest : public ZrtoolTest {
protected:
    void SetUp() override {
        ZrtoolTest::SetUp();
        std::string error;
        ASSERT_TRUE(zrtest::write_good_set(&set_, &error)) << error;
        good_ = records_of(set_.data);
        ASSERT_EQ(good_.size(), static_cast<size_t>(set_.records));
    }
    // The faults of a check in JSON.
    json check_json() {
        const Outcome r = zrtool({"check", set_.data, set_.index, "--json"});
        EXPECT_TRUE(r.rc == 0 || r.rc == 1) << show(r);
        return json::parse(r.out, nullptr, false);
    }
    zrtest::GoodSet set_;
    std::vector<Rec> good_;
};

TEST_F(DamagedTest, AGoodSetIsCleanAndStaysSoAfterARepair) {
    Outcome r = zrtool({"check", set_.data, set_.index});
    EXPECT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.out.find("clean, 300 records, 600 index entries"), std::string::npos) << r.out;
    // stderr is no terminal here: no progress bar.
    EXPECT_EQ(r.err, "");
    const json j = check_json();
    EXPECT_EQ(j["clean"], true);
    EXPECT_EQ(j["records"], 300);
    r = zrtool({"check", set_.data, set_.index, "--quiet"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out + r.err, "");
    r = zrtool({"repair", set_.data, set_.index});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(records_of(set_.data), good_);
    EXPECT_EQ(zrtool({"check", set_.data, set_.index}).rc, 0);
}

struct DamageCase {
    const char* name;
    std::function<bool(const zrtest::GoodSet&, zrtest::Damage*)> apply;
    bool mendable;
};

TEST_F(DamagedTest, CheckNamesEachFaultAndRepairMendsWhatTheRecordsCanRebuild) {
    using namespace zrtest;
    const std::vector<DamageCase> cases = {
        {"a key byte changed, index 0", [](const GoodSet& s, Damage* d) { return flip_key_byte(s, 0, d); }, true},
        {"a key byte changed, index 1", [](const GoodSet& s, Damage* d) { return flip_key_byte(s, 1, d); }, true},
        {"a leaf count above the order", [](const GoodSet& s, Damage* d) { return wrong_count(s, 1, d); }, true},
        {"the index file cut in a node", [](const GoodSet& s, Damage* d) { return cut_node(s, d); }, true},
        {"a cycle of child pointers", [](const GoodSet& s, Damage* d) { return make_cycle(s, 0, d); }, true},
        {"an entry taken out", [](const GoodSet& s, Damage* d) { return drop_entry(s, 1, d); }, true},
        {"an entry pointing nowhere", [](const GoodSet& s, Damage* d) { return add_entry(s, 0, d); }, true},
        {"numrec off by one", [](const GoodSet& s, Damage* d) { return wrong_counter(s, Counter::numrec, d); }, true},
        {"delrec off by one", [](const GoodSet& s, Damage* d) { return wrong_counter(s, Counter::delrec, d); }, true},
        {"nextdata off by one", [](const GoodSet& s, Damage* d) { return wrong_counter(s, Counter::nextdata, d); },
         true},
        // The mark byte is the record's own: nothing says whether it was live.
        {"a record's mark neither blank nor d", [](const GoodSet& s, Damage* d) { return bad_prefix(s, 17, d); },
         false},
    };
    const std::vector<uint8_t> data0 = read_file(set_.data), index0 = read_file(set_.index);
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(set_.data, data0);
        write_file(set_.index, index0);
        Damage dmg;
        ASSERT_TRUE(c.apply(set_, &dmg));
        const json j = check_json();
        ASSERT_FALSE(j.is_discarded());
        EXPECT_EQ(j["clean"], false);
        bool named = false;
        for (const json& f : j["faults"])
            named |= f["file"] == dmg.file && (dmg.record == 0 || f["record"] == dmg.record) &&
                     (dmg.node < 0 || f["node"] == dmg.node) && (dmg.index < 0 || f["index"] == dmg.index);
        EXPECT_TRUE(named) << dmg.what << " at record " << dmg.record << ", node " << dmg.node << ", index "
                           << dmg.index << ":\n"
                           << j.dump(1);
        // The text form names the same place.
        const Outcome t = zrtool({"check", set_.data, set_.index});
        EXPECT_EQ(t.rc, 1);
        if (dmg.record > 0) {
            EXPECT_NE(t.out.find("record " + std::to_string(dmg.record) + ":"), std::string::npos) << t.out;
        }
        if (dmg.node >= 0) {
            EXPECT_NE(t.out.find("node at " + std::to_string(dmg.node) + ":"), std::string::npos) << t.out;
        }

        const Outcome r = zrtool({"repair", set_.data, set_.index});
        EXPECT_FALSE(exists(set_.index + ".rebuild"));
        if (!c.mendable) {
            // The repair says what it left, by the check it makes after itself.
            EXPECT_EQ(r.rc, 1) << show(r);
            EXPECT_NE(r.err.find("record " + std::to_string(dmg.record) + ":"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("left"), std::string::npos) << r.err;
            EXPECT_EQ(zrtool({"check", set_.data, set_.index}).rc, 1);
            continue;
        }
        ASSERT_EQ(r.rc, 0) << show(r);
        const Outcome after = zrtool({"check", set_.data, set_.index});
        EXPECT_EQ(after.rc, 0) << show(after);
        EXPECT_EQ(records_of(set_.data), good_);
    }
}

// A repair that stops anywhere in the middle, whatever the system refuses,
// leaves each index file either as it was or wholly rebuilt, no half-built file
// beside it, and every record where it was.
// A walk in key order that meets a node it cannot read says the index is
// damaged and names check, in either direction.
TEST_F(DamagedTest, DumpThroughADamagedIndexSaysSoAndNamesCheck) {
    zrtest::Damage dmg;
    ASSERT_TRUE(zrtest::cut_node(set_, &dmg));
    for (const char* way : {"forwards", "--reverse"}) {
        std::vector<std::string> args = {"dump", set_.data, "--index", set_.index};
        if (std::string(way) == "--reverse") args.push_back(way);
        const Outcome r = zrtool(args);
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find("the index is damaged: run zrtool check on it"), std::string::npos) << r.err;
    }
}

TEST_F(DamagedTest, RepairStoppedByAFailingSystemCallLosesNothing) {
    zrtest::Damage dmg;
    ASSERT_TRUE(zrtest::drop_entry(set_, 0, &dmg));
    const std::vector<uint8_t> data0 = read_file(set_.data), index0 = read_file(set_.index);
    std::string error;
    const std::vector<OpCount> ops = operations_of(
        [&] { ASSERT_TRUE(zr::inspect::repair_files(set_.data, {set_.index}, &error)) << error; });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> index_good = read_file(set_.index);
    ASSERT_NE(index_good, index0);
    for (const OpCount& c : ops) {
        ASSERT_GT(c.count, 0u) << c.name;
        for (bool sticky : {true, false}) {
            for (uint64_t nth = 1; nth <= c.count; nth += 1 + c.count / 25) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(nth) + " of " + std::to_string(c.count) +
                             (sticky ? " and every later one fail" : " fails"));
                write_file(set_.data, data0);
                write_file(set_.index, index0);
                zr::os::fault_clear();
                zr::os::fault_set(c.op, static_cast<uint32_t>(nth), sticky);
                const bool ok = zr::inspect::repair_files(set_.data, {set_.index}, &error);
                zr::os::fault_clear();
                EXPECT_EQ(ok, error.empty()) << error;
                EXPECT_FALSE(exists(set_.index + ".rebuild"));
                const std::vector<uint8_t> now = read_file(set_.index);
                if (ok) {
                    EXPECT_EQ(now, index_good);
                } else {
                    EXPECT_TRUE(now == index0 || now == index_good) << "a half-built index took the old one's place";
                }
                EXPECT_EQ(read_file(set_.data), data0);
            }
        }
    }
}

// A stamp with one wrong byte over a sound header is put right by repair;
// one it cannot tell (another kind's stamp, two wrong bytes, a header that is
// no header) is left as it was, and the refusal names what may still be saved.
TEST_F(DamagedTest, RepairMendsAStampWithOneWrongByteAndNamesTheNextStepOtherwise) {
    const std::vector<uint8_t> data0 = read_file(set_.data), index0 = read_file(set_.index);
    struct Case {
        const char* what;
        bool index;                                   // the index file's stamp, else the data file's
        std::vector<std::pair<size_t, uint8_t>> put;  // bytes written
        bool mended;
    } cases[] = {
        {"a letter of the data file's signature", false, {{2, 'X'}}, true},
        {"the data file's version byte", false, {{0, 0x21}}, true},
        {"a letter of the index file's signature", true, {{1, 'X'}}, true},
        {"the index file's stamp on the data file", false, {{3, 'I'}}, false},
        {"two bytes of the data file's stamp", false, {{1, 'X'}, {2, 'X'}}, false},
        {"a wrong byte and a field table of 7 bytes", false, {{2, 'X'}, {20, 7}}, false},
        {"a wrong byte and an index count of 0", true, {{1, 'X'}, {4, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(set_.data, data0);
        write_file(set_.index, index0);
        std::vector<uint8_t> bad = c.index ? index0 : data0;
        for (const auto& [at, byte] : c.put) bad[at] = byte;
        write_file(c.index ? set_.index : set_.data, bad);
        ASSERT_EQ(zrtool({"check", set_.data, set_.index, "-q"}).rc, 1);
        const Outcome r = zrtool({"repair", set_.data, set_.index});
        if (c.mended) {
            EXPECT_EQ(r.rc, 0) << show(r);
            EXPECT_NE(r.err.find("of its stamp was"), std::string::npos) << r.err;
            EXPECT_EQ(zrtool({"check", set_.data, set_.index, "-q"}).rc, 0);
            EXPECT_EQ(records_of(set_.data), good_);
            EXPECT_EQ(read_file(set_.data), data0);
        } else {
            EXPECT_EQ(r.rc, 1) << show(r);
            EXPECT_NE(r.err.find("zrtool dump good.dat --format json > saved.json, zrtool create new.dat --like "
                                 "good.dat (or with --field), zrtool load new.dat --json saved.json"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(c.index ? set_.index : set_.data), bad);
            EXPECT_EQ(read_file(c.index ? set_.data : set_.index), c.index ? data0 : index0);
        }
    }
}

TEST_F(DamagedTest, RepairRefusesWhatItCannotMendAndChangesNothing) {
    // Descriptors that break the format's rules: the index cannot be built again.
    std::vector<uint8_t> idx = read_file(set_.index);
    idx[zrtest::layout::desc_at(0) + zrtest::layout::kDescTkeysize] ^= 0x40; // tkeysize of index 0
    write_file(set_.index, idx);
    const std::vector<uint8_t> data0 = read_file(set_.data);
    Outcome r = zrtool({"repair", set_.data, set_.index});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("descriptor of index 0"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(set_.index), idx);
    EXPECT_EQ(read_file(set_.data), data0);
    // A record's prefix in the middle of the data file with a length no record
    // of the file has: the records behind it cannot be found.
    std::vector<uint8_t> garbled = data0;
    garbled[static_cast<size_t>(set_.location(150)) + 2] ^= 0x40;
    write_file(set_.data, garbled);
    write_file(set_.index, idx);
    r = zrtool({"repair", set_.data});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("header cannot be rebuilt"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(set_.data), garbled);
    // An index file that is not there.
    r = zrtool({"repair", set_.data, "absent.ndx"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_FALSE(exists("absent.ndx"));
}

// ---- A record left unfinished at the end of the data file ----

// Records of one long "l" key, the id, followed by bytes of their own.
Rec numbered(int32_t id, uint16_t len) {
    Bytes b(len);
    b.put<int32_t>(0, id);
    for (uint16_t i = 4; i < len; ++i) b.put<uint8_t>(i, static_cast<uint8_t>(id * 31 + i));
    return b.rec();
}

struct CutShape {
    const char* name;
    int32_t size;                  // of the data file's records, -1: variable
    std::vector<uint16_t> lengths; // of its records, the last one left unfinished
    std::vector<Rec> records(size_t n) const {
        std::vector<Rec> out;
        for (size_t i = 0; i < n; ++i) out.push_back(numbered(static_cast<int32_t>(i) + 1, lengths[i]));
        return out;
    }
};

class UnfinishedRecordTest : public ZrtoolTest {
protected:
    // STEM.dat with the first `n` records of the shape, and STEM.ndx, an index
    // file over their ids.
    void make_set(const std::string& stem, const CutShape& sh, size_t n) {
        int16_t k = -1, h = -1;
        ASSERT_NO_FATAL_FAILURE(make_file(stem + ".dat", sh.size, {{'l', "id", 0}}, sh.records(n), &k, &h));
        _zrcrind ci = zrtest::index_of({{'l', 0, 0}}, 3, 'n');
        std::vector<uint8_t> buf(65536);
        ASSERT_GE(ZRCRINDD(k, (stem + ".ndx").c_str(), 1, &ci, buf.data(), h), 0);
        ASSERT_EQ(ZRCLOSED(k, h), 0);
        ZRFREE(h);
        ZRREMWIN(h);
    }
};

// A program stopped while it added a record leaves the data file ending inside
// that record: inside its prefix, or anywhere in its data, which a long record
// has written piece by piece. The counters and the index do not know it yet;
// or, when the end of the file was lost later, they do. The repair cuts the
// record off, says where, and the files then check clean with every record
// before it as it was. A damaged prefix is never taken for an unfinished
// record: a length in the middle of the file that runs past its end (the
// counters place whole records behind it), or a last prefix whose length no
// record of a fixed-length file has, is refused as before, nothing changed.
TEST_F(UnfinishedRecordTest, RepairCutsOffTheRecordAndNothingBefore) {
    const std::vector<CutShape> shapes = {
        {"fixed-length records of 33000 bytes", 33000, {33000, 33000, 33000, 33000}},
        {"variable-length records, the last of 40000 bytes", -1, {40, 7, 1200, 300, 40000}},
        {"variable-length records, the last of 9 bytes", -1, {40, 7, 1200, 9}},
    };
    for (const CutShape& sh : shapes) {
        SCOPED_TRACE(sh.name);
        const size_t n = sh.lengths.size();
        ASSERT_NO_FATAL_FAILURE(make_set("full", sh, n));
        ASSERT_NO_FATAL_FAILURE(make_set("before", sh, n - 1));
        const std::vector<uint8_t> full = read_file("full.dat"), before = read_file("before.dat");
        const std::vector<uint8_t> full_index = read_file("full.ndx"), before_index = read_file("before.ndx");
        const int64_t last_at = static_cast<int64_t>(before.size()); // where the last record begins
        ASSERT_TRUE(std::equal(before.begin() + 24, before.end(), full.begin() + 24));
        const std::vector<Rec> kept = sh.records(n - 1);

        // Bytes of the last record that reached the file: its prefix in part,
        // the prefix alone, some of the data, the first piece of a long one.
        const int64_t len = sh.lengths.back();
        std::vector<int64_t> cuts = {1, 2, 3, 4, 3 + len / 2, 3 + len - 1};
        if (len > 32500) cuts.insert(cuts.end(), {3 + 32497, 3 + 32500});
        for (const bool counted : {false, true}) {
            for (const int64_t c : cuts) {
                SCOPED_TRACE(std::to_string(c) + " bytes of the last record there, " +
                             (counted ? "counted by the header" : "not counted yet"));
                std::vector<uint8_t> cut(full.begin(), full.begin() + last_at + c);
                if (!counted) std::copy(before.begin() + 4, before.begin() + 24, cut.begin() + 4);
                write_file("t.dat", cut);
                write_file("t.ndx", counted ? full_index : before_index);
                std::string error;
                zr::inspect::RepairReport report;
                ASSERT_TRUE(zr::inspect::repair_files("t.dat", {"t.ndx"}, &error, {}, &report)) << error;
                EXPECT_EQ(error, "");
                EXPECT_EQ(report.cut_to, last_at);
                EXPECT_EQ(report.cut_bytes, c);
                EXPECT_EQ(report.records_kept, static_cast<int32_t>(n - 1));
                ASSERT_EQ(report.notes.size(), 1u);
                EXPECT_EQ(report.notes[0].rfind("t.dat: ", 0), 0u) << report.notes[0];
                EXPECT_EQ(static_cast<int64_t>(read_file("t.dat").size()), last_at);
                const zr::inspect::CheckReport check = zr::inspect::check_files("t.dat", {"t.ndx"});
                EXPECT_TRUE(check.clean()) << (check.faults.empty() ? "" : check.faults[0].what);
                EXPECT_EQ(check.records, n - 1);
                EXPECT_EQ(records_of("t.dat"), kept);
            }
        }

        // The command says what it cut, and a repair of the mended files cuts nothing.
        std::vector<uint8_t> cut(full.begin(), full.begin() + last_at + 3 + len / 2);
        write_file("t.dat", cut);
        write_file("t.ndx", full_index);
        Outcome r = zrtool({"repair", "t.dat", "t.ndx"});
        ASSERT_EQ(r.rc, 0) << show(r);
        EXPECT_NE(r.err.find("t.dat: the file ended " + std::to_string(3 + len / 2) +
                             " bytes into a record never written whole, after record " + std::to_string(n - 1) +
                             "; cut back to " + std::to_string(last_at) + " bytes"),
                  std::string::npos)
            << r.err;
        r = zrtool({"repair", "t.dat", "t.ndx"});
        ASSERT_EQ(r.rc, 0) << show(r);
        EXPECT_EQ(r.err.find("never written whole"), std::string::npos) << r.err;
        EXPECT_EQ(records_of("t.dat"), kept);

        // Damaged prefixes, not unfinished records.
        std::vector<uint8_t> damaged = full;
        const size_t second = 24 + 36 + 3 + sh.lengths[0];
        if (sh.size < 0) {
            damaged[second + 1] = 60000 & 0xff; // runs past the end of the file
            damaged[second + 2] = 60000 >> 8;
        } else {
            damaged = std::vector<uint8_t>(full.begin(), full.begin() + last_at + 100);
            damaged[static_cast<size_t>(last_at) + 1] ^= 1; // a length no record of the file has
        }
        write_file("t.dat", damaged);
        write_file("t.ndx", full_index);
        std::string error;
        zr::inspect::RepairReport report;
        EXPECT_FALSE(zr::inspect::repair_files("t.dat", {"t.ndx"}, &error, {}, &report));
        EXPECT_NE(error.find("header cannot be rebuilt"), std::string::npos) << error;
        EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
        EXPECT_EQ(report.cut_to, -1);
        EXPECT_TRUE(report.notes.empty());
        EXPECT_EQ(read_file("t.dat"), damaged);
        EXPECT_EQ(read_file("t.ndx"), full_index);
        for (const char* f : {"full.dat", "full.ndx", "before.dat", "before.ndx"}) std::remove(f);
    }
}

// A program that adds without auto-update and is killed before it closes the
// files leaves records behind counters that say fewer, and an index file whose
// tree names nodes it gathered and never wrote. The check names both; the
// repair counts the records in, says so, and builds the index file again.
TEST_F(UnfinishedRecordTest, CheckNamesTheRecordsAndNodesAKilledProgramLeftAndRepairMendsThem) {
    constexpr int32_t kAdds = 30000; // records of 7 bytes: three buffers of the data file and more
    {
        int16_t k = -1, h = -1;
        ASSERT_NO_FATAL_FAILURE(make_file("k.dat", 4, {{'l', "id", 0}}, {}, &k, &h));
        _zrcrind ci = zrtest::index_of({{'l', 0, 0}}, 3, 'n');
        ASSERT_EQ(ZRCRIND(k, "k.ndx", 1, &ci, h), 0);
        ASSERT_EQ(ZRCLOSED(k, h), 0);
        ZRREMWIN(h);
    }
    zrtest::ChildProcess child([](zrtest::ChildProcess& io) -> int {
        const int16_t c = ZRINIT();
        const int16_t k = c < 0 ? c : ZROPEND("k.dat", c);
        char ret[1] = {'y'};
        if (k < 0 || ZROPENI(k, "k.ndx", ret, c) != 0) return 2;
        for (int32_t id = 1; id <= kAdds; ++id)
            if (ZRADD(k, &id, 0, 'n', c) != 0) return 3;
        io.send_value(int32_t{kAdds});
        ::raise(SIGKILL);
        return 4;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive_value(int32_t{0}), kAdds);
    ASSERT_EQ(child.wait(), 128 + SIGKILL);
    if (!zr::os::os_maps_files()) {
        // A build without the memory map gathers nothing, and its killed
        // program loses nothing: what a gathering build loses is cut off here,
        // the last whole records and the last nodes up to one buffer each.
        constexpr int64_t kBuffer = 64 * 1024, kFirst = 24 + 36, kPer = 7;
        const int64_t records = (static_cast<int64_t>(read_file("k.dat").size()) - kFirst) / kPer;
        std::filesystem::resize_file("k.dat", static_cast<uintmax_t>(kFirst + (records - kBuffer / kPer) * kPer));
        std::filesystem::resize_file("k.ndx", static_cast<uintmax_t>(read_file("k.ndx").size() - kBuffer));
    }
    const int64_t kept = (static_cast<int64_t>(read_file("k.dat").size()) - 24 - 36) / 7;
    ASSERT_GT(kept, 1);

    Outcome r = zrtool({"check", "k.dat", "k.ndx"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.out.find("k.dat: " + std::to_string(kept) + " records lie behind the 0 the header counts"),
              std::string::npos)
        << show(r);
    EXPECT_NE(r.out.find("past the end of the file, never written"), std::string::npos) << show(r);
    EXPECT_NE(r.out.find("does not hold every record"), std::string::npos) << show(r);
    r = zrtool({"repair", "k.dat", "k.ndx"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("k.dat: " + std::to_string(kept) + " records behind the 0 its header counted were counted in"),
              std::string::npos)
        << show(r);
    r = zrtool({"check", "k.dat", "k.ndx"});
    EXPECT_EQ(r.rc, 0) << show(r);
    const std::vector<Rec> recs = records_of("k.dat");
    ASSERT_EQ(static_cast<int64_t>(recs.size()), kept);
    for (int32_t i = 0; i < kept; ++i) EXPECT_EQ(recs[static_cast<size_t>(i)], numbered(i + 1, 4)) << i;
}

// ---- Purge, export, import ----

TEST_F(DamagedTest, PurgeRemovesTheDeletedRecordsAndKeepsTheIndexesInStep) {
    Outcome r = zrtool({"purge", set_.data, set_.index});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("30 deleted records removed"), std::string::npos) << r.err;
    std::vector<Rec> live;
    for (const Rec& g : good_)
        if (!g.deleted) live.push_back(g);
    EXPECT_EQ(records_of(set_.data), live);
    r = zrtool({"check", set_.data, set_.index});
    EXPECT_EQ(r.rc, 0) << show(r);
    r = zrtool({"purge", set_.data, set_.index});
    EXPECT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("nothing to purge"), std::string::npos) << r.err;
}

// ---- Compact ----

// The good set with a second index file (by qty, which repeats), its files'
// bytes, and what a purge in place followed by a repair gives: the bytes a
// compact must end with.
class CompactTest : public DamagedTest {
protected:
    void SetUp() override {
        DamagedTest::SetUp();
        const Outcome r = zrtool({"index", "create", set_.data, second_, "--key", "h:16", "--duplicates", "-q"});
        ASSERT_EQ(r.rc, 0) << show(r);
        for (const std::string& f : files()) old_.push_back(read_file(f));
        ASSERT_EQ(mkdir("oracle", 0755), 0);
        for (const std::string& f : files()) write_file("oracle/" + f, read_file(f));
        std::string error;
        ASSERT_EQ(zrtool({"purge", "oracle/" + set_.data, "-q"}).rc, 0);
        ASSERT_TRUE(zr::inspect::repair_files("oracle/" + set_.data, {"oracle/" + set_.index, "oracle/" + second_},
                                              &error))
            << error;
        for (const std::string& f : files()) new_.push_back(read_file("oracle/" + f));
    }
    std::vector<std::string> files() const { return {set_.data, set_.index, second_}; }
    std::vector<std::vector<uint8_t>> now() const {
        std::vector<std::vector<uint8_t>> out;
        for (const std::string& f : files()) out.push_back(read_file(f));
        return out;
    }
    void restore() const {
        for (size_t i = 0; i < old_.size(); ++i) write_file(files()[i], old_[i]);
    }
    // Nothing a compact writes beside the files is left.
    void expect_nothing_beside() const {
        for (const std::string& f : files()) EXPECT_FALSE(exists(f + ".compacting")) << f;
        EXPECT_FALSE(exists(zr::inspect::compact_journal(set_.data)));
        EXPECT_FALSE(exists(zr::inspect::compact_journal(set_.data) + ".part"));
    }
    std::string second_ = "qty.ndx";
    std::vector<std::vector<uint8_t>> old_, new_;
};

TEST_F(CompactTest, EveryFileShrinksToTheBytesOfAPurgeAndARebuild) {
    Outcome r = zrtool({"compact", set_.data, set_.index, second_});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("30 deleted records removed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(second_ + ": " + std::to_string(old_[2].size()) + " bytes, now " +
                         std::to_string(new_[2].size()) + " bytes"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(now() == new_);
    EXPECT_LT(new_[0].size(), old_[0].size());
    EXPECT_LT(new_[1].size(), old_[1].size());
    EXPECT_LE(new_[2].size(), old_[2].size());
    expect_nothing_beside();
    r = zrtool({"check", set_.data, set_.index, second_});
    EXPECT_EQ(r.rc, 0) << show(r);
    // Nothing left to purge: the same files again.
    r = zrtool({"compact", set_.data, set_.index, second_, "-q"});
    EXPECT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(now() == new_);
}

// Stopped after any step, the files are the old ones, or the journal stands
// and the next compact puts the new ones in place; either way the compact run
// next ends with the files an uninterrupted one writes.
TEST_F(CompactTest, StoppedAfterAnyStepItLeavesTheOldFilesOrFinishesTheNewOnes) {
    std::vector<std::string> steps;
    std::string error;
    ASSERT_TRUE(zr::inspect::compact_files(set_.data, {set_.index, second_}, &error, {}, nullptr,
                                           [&](const std::string& step) { steps.push_back(step); }))
        << error;
    ASSERT_TRUE(now() == new_);
    ASSERT_GE(steps.size(), 8u);
    ASSERT_EQ(steps.back(), "done");
    bool journaled = false;
    for (const std::string& stop : steps) {
        SCOPED_TRACE("stopped after " + stop);
        journaled = journaled || stop == "journal";
        restore();
        const pid_t pid = fork();
        if (pid == 0) {
            std::string e;
            zr::inspect::compact_files(set_.data, {set_.index, second_}, &e, {}, nullptr,
                                       [&](const std::string& step) {
                                           if (step == stop) _exit(0);
                                       });
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool journal = exists(zr::inspect::compact_journal(set_.data));
        if (!journaled) {
            EXPECT_TRUE(now() == old_) << "the old files changed before the journal";
            EXPECT_FALSE(journal);
        } else if (stop == "done") {
            EXPECT_TRUE(now() == new_);
            EXPECT_FALSE(journal);
        } else {
            EXPECT_TRUE(journal);
            const Outcome c = zrtool({"check", set_.data, set_.index, second_});
            EXPECT_NE(c.err.find("zrtool compact " + set_.data + " finishes it"), std::string::npos) << show(c);
        }
        zr::inspect::CompactReport report;
        ASSERT_TRUE(zr::inspect::compact_files(set_.data, {set_.index, second_}, &error, {}, &report)) << error;
        EXPECT_EQ(report.finished_earlier, journaled && stop != "done");
        EXPECT_TRUE(now() == new_);
        expect_nothing_beside();
    }
}

// Whatever the system refuses on the way, the compact fails and leaves the old
// files with nothing beside them, or it puts the new ones in place.
TEST_F(CompactTest, AFailingSystemCallLeavesTheOldFilesOrTheNewOnes) {
    std::string error;
    const std::vector<OpCount> ops = operations_of(
        [&] { ASSERT_TRUE(zr::inspect::compact_files(set_.data, {set_.index, second_}, &error)) << error; });
    ASSERT_FALSE(HasFatalFailure());
    for (const OpCount& c : ops) {
        ASSERT_GT(c.count, 0u) << c.name;
        for (uint64_t nth = 1; nth <= c.count; nth += 1 + c.count / 20) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(nth) + " of " + std::to_string(c.count) +
                         " and every later one fail");
            restore();
            zr::os::fault_clear();
            zr::os::fault_set(c.op, static_cast<uint32_t>(nth), true);
            const bool ok = zr::inspect::compact_files(set_.data, {set_.index, second_}, &error);
            zr::os::fault_clear();
            EXPECT_EQ(ok, error.empty()) << error;
            if (ok) {
                EXPECT_TRUE(now() == new_) << now()[0].size() << " " << now()[1].size() << " " << now()[2].size()
                                           << " / " << new_[0].size() << " " << new_[1].size() << " " << new_[2].size();
            } else {
                EXPECT_TRUE(now() == old_) << error;
            }
            expect_nothing_beside();
        }
    }
}

TEST_F(CompactTest, RefusesWhatItCannotDoAndChangesNothing) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> prepare;
        const char* says;
    } cases[] = {
        {"an index file named twice", {set_.data, set_.index, set_.index}, {}, "named twice"},
        {"the data file named as an index file", {set_.data, set_.data}, {}, "the data file itself"},
        {"a missing index file", {set_.data, "none.ndx"}, {}, "none.ndx: no such file"},
        {"an index file of no index", {set_.data, "empty.ndx"}, [] { write_text("empty.ndx", ""); }, "empty.ndx"},
        {"a journal cut short", {set_.data, set_.index},
         [this] { write_text(zr::inspect::compact_journal(set_.data), "zr compact journal\n/x\n"); },
         "not a whole compact journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        if (c.prepare) c.prepare();
        std::vector<std::string> args = {"compact"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = zrtool(args);
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(now() == old_);
        for (const std::string& f : files()) EXPECT_FALSE(exists(f + ".compacting")) << f;
        std::remove(zr::inspect::compact_journal(set_.data).c_str());
    }
}

TEST_F(DamagedTest, ExportWritesAColumnPerFieldAndImportReadsItBack) {
    Outcome r = zrtool({"export", set_.data, "good.dbf"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const std::vector<uint8_t> dbf = read_file("good.dbf");
    ASSERT_GT(dbf.size(), 32u);
    EXPECT_EQ(dbf[0], 3);
    EXPECT_EQ(zrtest::le32_at(dbf, 4), set_.records - set_.deleted);
    EXPECT_EQ(zrtest::le16_at(dbf, 8), 4 * 32 + 33);
    // name C(12), id N(11), qty N(6), price N(16,5).
    EXPECT_EQ(zrtest::le16_at(dbf, 10), 1 + 12 + 11 + 6 + 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dbf[32]), 4), "NAME");
    EXPECT_EQ(dbf[32 + 11], 'C');
    EXPECT_EQ(dbf[32 + 32 + 11], 'N');
    r = zrtool({"export", set_.data, "good.dbf"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos);

    r = zrtool({"import", "good.dbf", "back.dat"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const std::vector<Rec> back = records_of("back.dat");
    ASSERT_EQ(back.size(), static_cast<size_t>(set_.records - set_.deleted));
    const zrtest::GoodRecord g = zrtest::good_record(1);
    char expect[64];
    std::snprintf(expect, sizeof expect, "%-12s%11d%6d%16.5f", g.name, g.id, g.qty, g.price);
    EXPECT_EQ(std::string(back[0].bytes.begin(), back[0].bytes.end()), expect);
    r = zrtool({"import", "good.dbf", "back.dat"});
    EXPECT_EQ(r.rc, 1);
    r = zrtool({"import", "missing.dbf", "other.dat"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(exists("other.dat"));
}

// A number too wide for the column the field table gives it is written as
// '*' and said, even with --quiet; the others keep their digits.
TEST_F(ZrtoolTest, ExportSaysHowManyNumbersWereTooWideForTheirColumns) {
    auto amount = [](double v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return Rec{b, false};
    };
    make_file("wide.dat", 8, {{'d', "amount", 0}}, {amount(1.5), amount(98765432109876544.0), amount(-1e18)});
    Outcome r = zrtool({"export", "wide.dat", "wide.dbf", "--quiet"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("2 numbers were too wide for their columns and written as '*'"), std::string::npos) << r.err;
    const std::vector<uint8_t> dbf = read_file("wide.dbf");
    const size_t first = 32 + 32 + 1;
    ASSERT_EQ(dbf.size(), first + 3 * 17);
    auto value = [&](size_t i) { return std::string(reinterpret_cast<const char*>(&dbf[first + i * 17 + 1]), 16); };
    EXPECT_EQ(value(0), "         1.50000");
    EXPECT_EQ(value(1), std::string(16, '*'));
    EXPECT_EQ(value(2), std::string(16, '*'));
}

// A dBase file as other software writes it: version byte, code page mark,
// columns (name, type, width), records of their text.
std::string dbase_file(uint8_t version, uint8_t codepage, const std::vector<std::pair<std::string, char>>& cols,
                       uint8_t width, const std::vector<std::string>& records, int32_t counted = -1) {
    std::string head(32, '\0');
    head[0] = static_cast<char>(version);
    head[1] = 126;
    head[2] = 12;
    head[3] = 26;
    const uint32_t n = counted >= 0 ? static_cast<uint32_t>(counted) : static_cast<uint32_t>(records.size());
    const uint16_t header_length = static_cast<uint16_t>(32 + 32 * cols.size() + 1);
    const uint16_t record_length = static_cast<uint16_t>(1 + width * cols.size());
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>(n >> (8 * i));
    head[8] = static_cast<char>(header_length & 0xFF);
    head[9] = static_cast<char>(header_length >> 8);
    head[10] = static_cast<char>(record_length & 0xFF);
    head[11] = static_cast<char>(record_length >> 8);
    head[29] = static_cast<char>(codepage);
    for (const auto& [name, type] : cols) {
        std::string col(32, '\0');
        col.replace(0, name.size(), name);
        col[11] = type;
        col[16] = static_cast<char>(width);
        head += col;
    }
    head += '\r';
    for (const std::string& r : records) head += " " + r;
    return head;
}

// What zrtool import says of a file that is not plain dBase III text, and
// its refusals of files that are no dBase file, in words.
TEST_F(ZrtoolTest, ImportSaysWhatItFoundAndWhatIsNotCarriedOver) {
    struct Case {
        const char* what;
        std::string file;
        int rc;
        std::vector<std::string> said;
        std::string cpg = {};  // the .cpg file beside it; none when empty
    } cases[] = {
        {"plain dBase III with a code page mark", dbase_file(0x03, 0x57, {{"NAME", 'C'}}, 4, {"caf\xe9"}), 0,
         {"code page mark 0x57 (code page 1252); export with --codepage 0x57"}},
        {"Visual FoxPro with memo and binary columns",
         dbase_file(0x30, 0, {{"NAME", 'C'}, {"NOTES", 'M'}, {"PHOTO", 'B'}}, 4, {"abcd0001\x01\x02\x03\x04"}), 0,
         {"Visual FoxPro (version byte 0x30)", "memo columns NOTES: their block numbers come in",
          "columns PHOTO (B) are not text: they come in as raw bytes"}},
        {"dBase III with memo", dbase_file(0x83, 0, {{"TEXT", 'M'}}, 4, {"0001"}), 0,
         {"dBase III with memo (version byte 0x83)"}},
        {"not a dBase file", "a line of text, no header at all", 1, {"in.dbf: not a dBase file"}},
        {"no columns", dbase_file(0x03, 0, {}, 4, {}), 1, {"a dBase file without columns cannot become records"}},
        {"fewer records than counted", dbase_file(0x03, 0, {{"A", 'C'}}, 2, {"aa", "bb"}, 606), 1,
         {"the header counts 606 records of 3 bytes, the file holds 2"}},
        {"a .cpg file beside it", dbase_file(0x03, 0, {{"NAME", 'C'}}, 4, {"caf\xe9"}), 0,
         {"in.cpg: names the code page ISO-8859-1; export writes a .cpg only for a --codepage mark"}, "ISO-8859-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text("in.dbf", c.file);
        std::remove("in.cpg");
        if (!c.cpg.empty()) write_text("in.cpg", c.cpg);
        std::remove("in.dat");
        const Outcome r = zrtool({"import", "in.dbf", "in.dat", "--quiet"});
        EXPECT_EQ(r.rc, c.rc) << show(r);
        for (const std::string& said : c.said) EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(exists("in.dat"), c.rc == 0);
    }
}

// A dBase file goes through import and export with the same columns and the
// same records: import gives the data file a text field per column, and
// export writes each column again with its type, width and decimals.
TEST_F(ZrtoolTest, ADbaseFileGoesThroughImportAndExportWithTheSameColumns) {
    std::string dbf = dbase_file(0x03, 0, {{"NAME", 'C'}, {"PRICE", 'N'}, {"OK", 'L'}, {"DAY", 'D'}}, 8, {});
    dbf[4] = 2; // records
    // Widths as the columns have them: C(8), N(8,2), L(1), D(8).
    const size_t cols = 32;
    dbf[cols + 32 * 1 + 17] = 2;
    dbf[cols + 32 * 2 + 16] = 1;
    const uint16_t reclen = 1 + 8 + 8 + 1 + 8;
    dbf[10] = static_cast<char>(reclen);
    const std::string records = std::string(" ") + "apple   " + "    3.50" + "T" + "20261226" + " " + "pear    " +
                                "   -1.25" + "F" + "19991231";
    dbf = dbf.substr(0, cols + 32 * 4 + 1) + records;
    write_text("in.dbf", dbf);
    Outcome r = zrtool({"import", "in.dbf", "in.dat"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("a text field per dBase column"), std::string::npos) << r.err;
    r = zrtool({"dump", "in.dat"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.out.find("#1 NAME=\"apple   \" PRICE=\"    3.50\" OK=\"T\" DAY=\"20261226\""), std::string::npos)
        << r.out;
    r = zrtool({"export", "in.dat", "out.dbf"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const std::string out = read_text("out.dbf");
    // The same columns and records; the header's date and counts before them.
    ASSERT_EQ(out.size(), dbf.size());
    EXPECT_EQ(out.substr(8), dbf.substr(8));
}

// A dBase file of columns of their own widths, as other software writes it:
// `extra` bytes after the header's end mark (Visual FoxPro's back link), each
// record its delete flag and then its columns' bytes.
struct Column {
    std::string name;
    char type;
    uint8_t width, decimals = 0;
};
std::string dbase_columns_file(uint8_t version, const std::vector<Column>& cols, const std::vector<std::string>& recs,
                               size_t extra = 0) {
    std::string head(32, '\0');
    head[0] = static_cast<char>(version);
    head[1] = 126;
    head[2] = 12;
    head[3] = 26;
    head[4] = static_cast<char>(recs.size());
    uint16_t record_length = 1;
    for (const Column& c : cols) record_length = static_cast<uint16_t>(record_length + c.width);
    const uint16_t header_length = static_cast<uint16_t>(32 + 32 * cols.size() + 1 + extra);
    head[8] = static_cast<char>(header_length & 0xFF);
    head[9] = static_cast<char>(header_length >> 8);
    head[10] = static_cast<char>(record_length & 0xFF);
    head[11] = static_cast<char>(record_length >> 8);
    for (const Column& c : cols) {
        std::string col(32, '\0');
        col.replace(0, c.name.size(), c.name);
        col[11] = c.type;
        col[16] = static_cast<char>(c.width);
        col[17] = static_cast<char>(c.decimals);
        head += col;
    }
    head += '\r';
    head += std::string(extra, '\0');
    for (const std::string& r : recs) {
        EXPECT_EQ(r.size() + 1, record_length);
        head += " " + r;
    }
    return head;
}

const std::vector<Column> kShopColumns = {
    {"NAME", 'C', 8}, {"PRICE", 'N', 8, 2}, {"QTY", 'N', 4}, {"OK", 'L', 1}, {"DAY", 'D', 8}};

// Typed fields from the columns' text: import --typed makes them, and load
// --trim makes them from the dump of a plain import, its column names taken
// without regard to case; export writes the same dBase file again.
TEST_F(ZrtoolTest, ADbaseFileGoesThroughImportDumpAndLoadIntoATypedFile) {
    const std::string dbf = dbase_columns_file(0x03, kShopColumns,
                                               {std::string("apple   ") + "    3.50" + "  12" + "T" + "20261226",
                                                std::string("pear    ") + "   -1.25" + "    " + "F" + "19991231"});
    write_text("in.dbf", dbf);
    Outcome r = zrtool({"import", "in.dbf", "typed.dat", "--typed", "--trim"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("a typed field per dBase column"), std::string::npos) << r.err;
    r = zrtool({"dump", "typed.dat", "--format", "json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(r.out,
              "{\"@rec\":1,\"NAME\":\"apple\",\"PRICE\":3.5,\"QTY\":12,\"OK\":\"T\",\"DAY\":\"20261226\"}\n"
              "{\"@rec\":2,\"NAME\":\"pear\",\"PRICE\":-1.25,\"QTY\":0,\"OK\":\"F\",\"DAY\":\"19991231\"}\n");
    const std::vector<Rec> want = records_of("typed.dat");
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(want[0].bytes.size(), 8u + 8 + 4 + 1 + 8);
    // export writes each column again with its width and decimals.
    r = zrtool({"export", "typed.dat", "out.dbf"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const std::string out = read_text("out.dbf");
    // The blank number comes back as 0.
    std::string again = dbf;
    again.replace(again.find("    F1999"), 4, "   0");
    ASSERT_EQ(out.size(), again.size());
    EXPECT_EQ(out.substr(8), again.substr(8));

    // The plain import's text goes through dump and load --trim into a typed
    // file made by hand, its fields named in small letters.
    ASSERT_EQ(zrtool({"import", "in.dbf", "text.dat", "-q"}).rc, 0);
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        r = zrtool({"dump", "text.dat", "--format", format});
        ASSERT_EQ(r.rc, 0) << show(r);
        write_text("dump.out", r.out);
        for (bool trimmed : {true, false}) {
            const std::string to = std::string("to-") + format + (trimmed ? "-trim" : "") + ".dat";
            ASSERT_EQ(zrtool({"create", to, "--field", "name:s:8", "--field", "price:d", "--field", "qty:l",
                              "--field", "ok:c", "--field", "day:s:8"})
                          .rc,
                      0);
            std::vector<std::string> args = {"load", to, std::string("--") + format, "dump.out"};
            if (trimmed) args.push_back("--trim");
            r = zrtool(args);
            if (trimmed) {
                ASSERT_EQ(r.rc, 0) << show(r);
                EXPECT_EQ(records_of(to), want);
            } else if (std::string(format) == "json") {
                // Numbers as text, without --trim: refused, line by line.
                EXPECT_EQ(r.rc, 1) << show(r);
                EXPECT_NE(r.err.find("price: expects a number"), std::string::npos) << r.err;
            } else {
                // The text keeps its blanks.
                ASSERT_EQ(r.rc, 0) << show(r);
                const std::vector<Rec> got = records_of(to);
                ASSERT_EQ(got.size(), 2u);
                EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.begin() + 8), "apple   ");
            }
        }
    }
    // Column names that name one field twice, or no field, are refused.
    ASSERT_EQ(zrtool({"create", "one.dat", "--field", "name:s:8"}).rc, 0);
    ASSERT_EQ(zrtool({"create", "two.dat", "--field", "name:s:8", "--field", "Name:s:8"}).rc, 0);
    for (const auto& [file, csv, said] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"one.dat", "name,NAME\na\n", "names the field name as an earlier column does"},
             {"two.dat", "NAME\na\n", "names the fields name and Name without regard to case"},
             {"one.dat", "nom\na\n", "\"nom\" names no field"}}) {
        r = zrtool({"load", file, "--csv", "-"}, csv);
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    r = zrtool({"load", "one.dat", "--json", "-"}, "{\"name\":\"a\",\"NAME\":\"b\"}\n");
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("names the field name as an earlier member does"), std::string::npos) << r.err;
    EXPECT_TRUE(records_of("one.dat").empty());
    EXPECT_TRUE(records_of("two.dat").empty());

    // A number that does not read stops the typed import, with nothing left.
    write_text("bad.dbf", dbase_columns_file(0x03, kShopColumns,
                                             {std::string("apple   ") + "    3.50" + "  12" + "T" + "20261226",
                                              std::string("pear    ") + "  ******" + "   1" + "F" + "19991231"}));
    r = zrtool({"import", "bad.dbf", "bad.dat", "--typed"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("live record 2, column PRICE: \"******\" is not a number"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("bad.dat"));
    EXPECT_FALSE(exists("bad.dat.importing"));
    // Columns whose widths do not make the record: no field to type.
    std::string odd = dbase_columns_file(0x03, {{"NAME", 'C', 4}}, {"abcd"});
    odd[10] = 7; // records of 7 bytes, the flag and six
    write_text("odd.dbf", odd + "ef");
    r = zrtool({"import", "odd.dbf", "odd.dat", "--typed"});
    EXPECT_EQ(r.rc, 1) << show(r);
    EXPECT_NE(r.err.find("the columns' widths do not add up to the record"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("odd.dat"));
    EXPECT_FALSE(exists("odd.dat.importing"));
    EXPECT_EQ(zrtool({"import", "odd.dbf", "odd.dat", "-q"}).rc, 0);
}

// FoxPro's binary columns (an integer, a date-time, a double, text with a zero
// byte inside) go through import, dump and load with every byte kept.
TEST_F(ZrtoolTest, AFoxProFileOfBinaryColumnsGoesThroughDumpAndLoadWithTheSameBytes) {
    const std::vector<Column> cols = {
        {"ID", 'I', 4}, {"NAME", 'C', 6}, {"WHEN", 'T', 8}, {"COST", 'B', 8}, {"CODE", 'C', 4}};
    auto rec = [](int32_t id, const std::string& name, int32_t day, int32_t ms, double cost, const std::string& code) {
        std::string r(30, '\0');
        std::memcpy(r.data(), &id, 4);
        r.replace(4, name.size(), name);
        std::memcpy(r.data() + 10, &day, 4);
        std::memcpy(r.data() + 14, &ms, 4);
        std::memcpy(r.data() + 18, &cost, 8);
        r.replace(26, code.size(), code);
        return r;
    };
    // The date-time's day is 2460000 (bytes 60 89 25 00: a zero byte, then
    // its milliseconds); the double 256.0 begins with zero bytes.
    write_text("fox.dbf", dbase_columns_file(0x30, cols,
                                             {rec(1, "apple ", 2460000, 3600000, 256.0, std::string("a\0bc", 4)),
                                              rec(0x100, "pear  ", 0, 1, -0.5, "abcd"),
                                              rec(-1, std::string("\0\0x\0\0\0", 6), 2460001, 0, 0.0, "")},
                                             263));
    for (bool typed : {false, true}) {
        const std::string tag = typed ? "typed" : "plain";
        SCOPED_TRACE(tag);
        const std::string in = tag + ".dat";
        std::vector<std::string> args = {"import", "fox.dbf", in};
        if (typed) args.push_back("--typed");
        Outcome r = zrtool(args);
        ASSERT_EQ(r.rc, 0) << show(r);
        const std::vector<Rec> want = records_of(in);
        ASSERT_EQ(want.size(), 3u);
        for (const char* format : {"json", "csv"}) {
            SCOPED_TRACE(format);
            r = zrtool({"dump", in, "--format", format});
            ASSERT_EQ(r.rc, 0) << show(r);
            if (std::string(format) == "json") {
                const std::vector<json> lines = json_lines(r.out);
                ASSERT_EQ(lines.size(), 3u);
                EXPECT_EQ(lines[0]["WHEN"], "6089250080ee3600") << lines[0];
                EXPECT_EQ(lines[0]["CODE"], json({{"@hex", "61006263"}})) << lines[0];
                EXPECT_EQ(lines[2]["NAME"], json({{"@hex", "000078"}})) << lines[2];
                if (typed) {
                    EXPECT_EQ(lines[1]["ID"], 256) << lines[1];
                    EXPECT_EQ(lines[0]["COST"], 256.0) << lines[0];
                } else {
                    EXPECT_EQ(lines[1]["ID"], "00010000") << lines[1];
                    EXPECT_EQ(lines[0]["COST"], "0000000000007040") << lines[0];
                }
            }
            write_text("dump.out", r.out);
            const std::string back = tag + "-back-" + format + ".dat";
            ASSERT_EQ(zrtool({"create", back, "--like", in}).rc, 0);
            r = zrtool({"load", back, std::string("--") + format, "dump.out"});
            ASSERT_EQ(r.rc, 0) << show(r);
            EXPECT_EQ(records_of(back), want);
        }
    }
    // The plain import keeps the dBase records' bytes as they are.
    const std::vector<Rec> plain = records_of("plain.dat");
    EXPECT_EQ(std::string(plain[0].bytes.begin(), plain[0].bytes.end()),
              rec(1, "apple ", 2460000, 3600000, 256.0, std::string("a\0bc", 4)));
}

// export with columns of the caller's choosing, from the command line or a
// JSON file: names in their case, types, widths and decimals as given, only
// those columns and in that order; what cannot be written is refused before
// a file is made.
TEST_F(ZrtoolTest, ExportWritesTheColumnsTheCallerChose) {
    std::vector<uint8_t> rec(16, 0);
    std::memcpy(rec.data(), "apple", 5);
    const double price = 3.5;
    std::memcpy(rec.data() + 8, &price, 8);
    make_file("m.dat", 16, {{'s', "name", 8}, {'d', "price", 0}}, {Rec{rec, false}});
    write_text("map.json", R"([{"field": "price", "name": "Price", "type": "N", "width": 10, "decimals": 2}])");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int rc;
        std::string record; // the dBase record written, its delete flag first
        std::string said;
    } cases[] = {
        {"two columns, reordered", {"--column", "price=Price:N:10:2", "--column", "name=Name:C:6"}, 0,
         "       3.50apple ", ""},
        {"from a JSON file, then a column", {"--mapping", "map.json", "--column", "name=nm:c:8"}, 0,
         "       3.50apple   ", ""},
        {"no such field", {"--column", "cost=Cost:N:5"}, 1, "", "the data file has no field cost"},
        {"no such type", {"--column", "price=P:Q:5"}, 1, "", "dBase III columns are C, N, L or D"},
        {"decimals wider than the column", {"--column", "price=P:N:3:2"}, 1, "", "2 decimals in a width of 3"},
        {"a name too long", {"--column", "price=ElevenChars:N:5"}, 1, "", "a name of 1 to 10 characters"},
        {"a name twice", {"--column", "price=P:N:5", "--column", "name=p:C:5"}, 1, "", "a second column"},
        {"no type", {"--column", "price=P"}, 2, "", "FIELD=NAME:TYPE:WIDTH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("m.dbf");
        std::vector<std::string> args = {"export", "m.dat", "m.dbf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = zrtool(args);
        EXPECT_EQ(r.rc, c.rc) << show(r);
        if (!c.said.empty()) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        if (c.rc != 0) {
            EXPECT_FALSE(exists("m.dbf"));
            continue;
        }
        const std::string dbf = read_text("m.dbf");
        const size_t ncols = (static_cast<unsigned char>(dbf.at(8)) + 256 * static_cast<unsigned char>(dbf.at(9)) - 33) / 32;
        ASSERT_EQ(ncols, 2u);
        EXPECT_EQ(dbf.substr(32, 5), std::string("Price"));
        EXPECT_EQ(dbf[32 + 11], 'N');
        EXPECT_EQ(dbf[32 + 16], 10);
        EXPECT_EQ(dbf[32 + 17], 2);
        EXPECT_EQ(dbf[64 + 11], 'C');
        EXPECT_EQ(dbf.substr(32 + 32 * ncols + 1), c.record);
        if (c.args[0] == "--mapping") {
            EXPECT_EQ(dbf.substr(64, 3), std::string("nm") + '\0');
        }
    }
}

// export --codepage gives the file the mark import reported, and the .cpg
// file beside it names the code page.
TEST_F(ZrtoolTest, ExportGivesTheCodePageMarkAndItsCpgFile) {
    make_file("cp.dat", 4, {{'s', "name", 4}}, {Rec{{'c', 'a', 'f', 0xE9}, false}});
    Outcome r = zrtool({"export", "cp.dat", "cp.dbf", "--codepage", "0x57"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(read_file("cp.dbf").at(29), 0x57);
    EXPECT_EQ(read_text("cp.cpg"), "1252\n");
    r = zrtool({"import", "cp.dbf", "back.dat"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_NE(r.err.find("code page mark 0x57"), std::string::npos) << r.err;
    // No mark given: 0, and no .cpg.
    r = zrtool({"export", "cp.dat", "plain.dbf"});
    ASSERT_EQ(r.rc, 0) << show(r);
    EXPECT_EQ(read_file("plain.dbf").at(29), 0);
    EXPECT_FALSE(exists("plain.cpg"));
    r = zrtool({"export", "cp.dat", "bad.dbf", "--codepage", "256"});
    EXPECT_EQ(r.rc, 2) << show(r);
}

// Text past ASCII in an export: a warning that names the next step, a .cpg of
// UTF-8 with --utf8, and a mark whose code page is not the text's refused.
TEST_F(ZrtoolTest, ExportOfTextPastAsciiNamesItsCodePageOrSaysWhy) {
    make_file("utf8.dat", 6, {{'s', "name", 6}}, {Rec{{'a', 'b', 0, 0, 0, 0}, false}, Rec{{'c', 'a', 'f', 0xC3, 0xA9, 0}, false}});
    make_file("latin.dat", 6, {{'s', "name", 6}}, {Rec{{'c', 'a', 'f', 0xE9, 0, 0}, false}});
    make_file("ascii.dat", 6, {{'s', "name", 6}}, {Rec{{'a', 'b', 0, 0, 0, 0}, false}});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int rc;
        std::string said;   // in stderr; empty: stderr names no code page
        std::string cpg;    // the .cpg written; empty: none
    } cases[] = {
        {"UTF-8, no option", {"utf8.dat"}, 0,
         "the text is not all ASCII (field name of record 2, for one), and it is UTF-8; the file names no code "
         "page, so readers may show other letters: export again with --utf8",
         ""},
        {"UTF-8 with --utf8", {"utf8.dat", "--utf8"}, 0, "", "UTF-8\n"},
        {"UTF-8 with the mark of 1252", {"utf8.dat", "--codepage", "0x57"}, 1,
         "the text is UTF-8 (field name of record 2, for one), and mark 87 names code page 1252", ""},
        {"8-bit text, no option", {"latin.dat"}, 0, "export again with --codepage MARK", ""},
        {"8-bit text with --utf8", {"latin.dat", "--utf8"}, 1,
         "field name of record 1 holds text that is not UTF-8", ""},
        {"8-bit text with its mark", {"latin.dat", "--codepage", "0x57"}, 0, "", "1252\n"},
        {"ASCII", {"ascii.dat"}, 0, "", ""},
        {"ASCII with the mark of 1252", {"ascii.dat", "--codepage", "0x57"}, 0, "", "1252\n"},
        {"both options", {"ascii.dat", "--utf8", "--codepage", "3"}, 2, "exclude each other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("out.dbf");
        std::remove("out.cpg");
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.begin() + 2, "out.dbf");
        const Outcome r = zrtool(args);
        EXPECT_EQ(r.rc, c.rc) << show(r);
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("ASCII"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_EQ(exists("out.dbf"), c.rc == 0);
        EXPECT_EQ(exists("out.cpg"), !c.cpg.empty());
        if (!c.cpg.empty()) {
            EXPECT_EQ(read_text("out.cpg"), c.cpg);
        }
    }
    const Outcome help = zrtool({"export", "--help"});
    EXPECT_NE(help.out.find("0x57 1252"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--utf8"), std::string::npos) << help.out;
}

// ---- Locks ----

TEST_F(DamagedTest, LocksListsWhatAnotherProgramHoldsAndRepairWaitsForIt) {
    zrtest::ChildProcess child([this](zrtest::ChildProcess& self) {
        const int16_t h = ZRINIT();
        if (ZRMUSER('y', h) != 0) return 1;
        const int16_t k = ZROPEND(set_.data.c_str(), h);
        if (k < 0 || ZRLOCKD(k, h) < 0) return 2;
        self.send_value(static_cast<int64_t>(getpid()));
        self.receive_value(0); // until the parent has looked
        ZRULOCKD(k, h);
        ZRCLOSED(k, h);
        return 0;
    });
    ASSERT_TRUE(child.started());
    const int64_t pid = child.receive_value(int64_t{0});
    if (pid == 0) FAIL() << "the other program could not lock the file: " << child.wait();
    Outcome r = zrtool({"locks", set_.data, set_.index, "--json"});
    ASSERT_EQ(r.rc, 0) << show(r);
    const json j = json::parse(r.out);
    ASSERT_FALSE(j.empty()) << r.out;
    EXPECT_EQ(j[0]["file"], set_.data);
    EXPECT_EQ(j[0]["exclusive"], true);
    EXPECT_EQ(j[0]["start"], 0);
    EXPECT_EQ(j[0]["pid"], pid);
    r = zrtool({"locks", set_.data});
    EXPECT_NE(r.out.find(set_.data + "  pid " + std::to_string(pid) + "  write  bytes 0-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(set_.data + "  open in multi-user mode by pid " + std::to_string(pid) + "\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> data0 = read_file(set_.data);
    for (const char* sub : {"repair", "compact"}) {
        r = zrtool({sub, set_.data, set_.index});
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find("is open in multi-user mode by another program (pid " + std::to_string(pid) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(set_.data), data0);
    }
    child.send_value(1);
    EXPECT_EQ(child.wait(), 0);
    r = zrtool({"locks", set_.data, set_.index});
    EXPECT_EQ(r.out, "no locks held\n");
}

} // namespace

namespace {

// ---- Beside a running program ----

// Another program with the good set open, in the mode asked, and record 5
// locked when asked (multi-user mode): it tells its pid, keeps the files until
// the test lets it go, then closes them and says whether it could.
struct HolderMode {
    bool multi = false;
    bool lock_record_5 = false;
};

class HolderProgram {
public:
    HolderProgram(const zrtest::GoodSet& set, HolderMode mode)
        : child_([set, mode](zrtest::ChildProcess& self) {
              const int16_t h = ZRINIT();
              if (h < 0 || (mode.multi && ZRMUSER('y', h) != 0)) return 1;
              const int16_t k = ZROPEND(set.data.c_str(), h);
              char ret[] = "yy";
              if (k < 0 || ZROPENI(k, set.index.c_str(), ret, h) < 0) return 2;
              if (mode.lock_record_5 && ZRLOCKDR(k, 5, h) != 0) return 3;
              self.send_value(static_cast<int64_t>(getpid()));
              if (!self.await_go()) return 4;
              if (mode.lock_record_5) ZRULCKDR(k, 5, h);
              return ZRCLOSED(k, h) == 0 ? 0 : 5;
          }) {
        pid_ = child_.receive_value(int64_t{0});
    }
    int64_t pid() const { return pid_; }
    // Lets it close its files and end: its exit code.
    zrtest::Ending finish() {
        child_.go();
        return child_.reap();
    }

private:
    zrtest::ChildProcess child_;
    int64_t pid_ = 0;
};

ino_t inode_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Subcommands that work on the files alone (load) or put new ones in their
// place (compact, repair) refuse while another program has them open, in
// either mode, and name it; nothing of the files changes under the program.
TEST_F(DamagedTest, WholeFileWorkRefusesWhileAProgramHasTheFilesOpen) {
    const Outcome d = zrtool({"dump", set_.data, "--format", "csv"});
    ASSERT_EQ(d.rc, 0) << show(d);
    write_text("rows.csv", d.out);
    const std::vector<std::vector<std::string>> subcommands = {
        {"load", set_.data, "--csv", "rows.csv", set_.index},
        {"compact", set_.data, set_.index},
        {"repair", set_.data, set_.index},
        {"purge", set_.data, set_.index},
    };
    for (bool multi : {false, true}) {
        const std::string mode = multi ? "multi-user" : "single-user";
        HolderProgram holder(set_, {multi, false});
        ASSERT_GT(holder.pid(), 0) << holder.finish();
        const std::vector<uint8_t> data0 = read_file(set_.data), index0 = read_file(set_.index);
        const ino_t data_ino = inode_of(set_.data), index_ino = inode_of(set_.index);
        for (const auto& args : subcommands) {
            SCOPED_TRACE(args[0] + " beside a program in " + mode + " mode");
            const Outcome r = zrtool(args);
            EXPECT_EQ(r.rc, 1) << show(r);
            EXPECT_NE(r.err.find("is open in " + mode + " mode by another program (pid " +
                                 std::to_string(holder.pid()) + ")"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(set_.data), data0);
            EXPECT_EQ(read_file(set_.index), index0);
            EXPECT_EQ(inode_of(set_.data), data_ino) << "the data file was put in place of the program's";
            EXPECT_EQ(inode_of(set_.index), index_ino) << "the index file was put in place of the program's";
        }
        // zrtool locks names the holder.
        const Outcome l = zrtool({"locks", set_.data, set_.index});
        EXPECT_NE(l.out.find(set_.data + "  open in " + mode + " mode by pid " + std::to_string(holder.pid())),
                  std::string::npos)
            << l.out;
        EXPECT_EQ(holder.finish(), 0);
    }
    EXPECT_EQ(records_of(set_.data), good_);
    EXPECT_EQ(zrtool({"check", set_.data, set_.index}).rc, 0);
}

// delete, undelete and update share the files with programs in multi-user
// mode, as the library does: while another program holds a record locked the
// files are not changed (the open itself needs the whole file for a moment)
// and the record is named; beside a program that only has them open, they
// change; beside a program in single-user mode they refuse.
TEST_F(DamagedTest, RecordChangesShareWithMultiUserProgramsAndLeaveHeldRecords) {
    ASSERT_FALSE(good_[4].deleted);
    ASSERT_FALSE(good_[5].deleted);
    {
        HolderProgram holder(set_, {true, true});
        ASSERT_GT(holder.pid(), 0) << holder.finish();
        const std::vector<uint8_t> data0 = read_file(set_.data);
        for (const char* record : {"5", "6"}) {
            const Outcome r = zrtool({"delete", set_.data, "--record", record});
            EXPECT_EQ(r.rc, 1) << show(r);
            EXPECT_NE(r.err.find("record 5 is locked by another program (pid " + std::to_string(holder.pid()) + ")"),
                      std::string::npos)
                << r.err;
        }
        const Outcome r = zrtool({"update", set_.data, "--index", set_.index, "--nl", "1", "--key",
                                  std::to_string(zrtest::good_record(5).id), "--set", "qty=77"});
        EXPECT_EQ(r.rc, 1) << show(r);
        EXPECT_NE(r.err.find("record 5 is locked by another program"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(set_.data), data0);
        EXPECT_EQ(holder.finish(), 0);
    }
    {
        HolderProgram holder(set_, {true, false});
        ASSERT_GT(holder.pid(), 0) << holder.finish();
        Outcome r = zrtool({"delete", set_.data, "--record", "6"});
        EXPECT_EQ(r.rc, 0) << show(r);
        r = zrtool({"update", set_.data, "--index", set_.index, "--nl", "1", "--key",
                    std::to_string(zrtest::good_record(7).id), "--set", "qty=77"});
        EXPECT_EQ(r.rc, 0) << show(r);
        EXPECT_NE(r.err.find("record 7 updated in place"), std::string::npos) << r.err;
        // Reading goes on beside it too.
        r = zrtool({"dump", set_.data, "--deleted", "--format", "csv"});
        EXPECT_EQ(r.rc, 0) << show(r);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), set_.records + 1) << "a header line and each record";
        EXPECT_EQ(holder.finish(), 0);
    }
    std::vector<Rec> now = records_of(set_.data);
    ASSERT_EQ(now.size(), good_.size());
    EXPECT_FALSE(now[4].deleted) << "the held record was changed";
    EXPECT_TRUE(now[5].deleted);
    {
        HolderProgram holder(set_, {false, false});
        ASSERT_GT(holder.pid(), 0) << holder.finish();
        const std::vector<uint8_t> data0 = read_file(set_.data);
        for (const char* sub : {"delete", "undelete"}) {
            const Outcome r = zrtool({sub, set_.data, "--record", "6"});
            EXPECT_EQ(r.rc, 1) << show(r);
            EXPECT_NE(r.err.find("is open in single-user mode by another program"), std::string::npos) << r.err;
        }
        EXPECT_EQ(read_file(set_.data), data0);
        EXPECT_EQ(holder.finish(), 0);
    }
    EXPECT_EQ(zrtool({"check", set_.data, set_.index}).rc, 0);
}
