// zr_status_text against the public header itself: every constant of enum
// zr_status has a sentence, a value shared by several constants says each of
// their meanings, and anything else is answered as no status. Also the
// version macros and ZRVERNUM's answer for the library's own version.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zr.h"

namespace {

// A std::string, not a char pointer, so that == and != against the const char* from zr_status_text
// compare the characters and not two addresses.
const std::string kNoStatus = "not a status of this library";

struct Constant {
    std::string name;
    int value;
};

// Every "ZR_NAME = value" of enum zr_status, comments left out.
std::vector<Constant> header_constants() {
    // A header that can't be opened gives an empty text; the search for the enum then fails and
    // the result is an empty list, which the tests have to reject themselves.
    std::ifstream in(ZR_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    std::string h = text.str();
    const size_t from = h.find("enum zr_status {");
    const size_t to = h.find("};", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    std::string body = h.substr(from, to - from);
    // Comments go first, since one that quotes a name with a number, such as ZR_X = 5, would
    // otherwise be counted as a constant. The space left behind keeps the tokens on both sides
    // apart.
    body = std::regex_replace(body, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    std::vector<Constant> out;
    const std::regex entry(R"((ZR_[A-Z0-9_]+)\s*=\s*(-?[0-9]+))");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str())});
    return out;
}

// The clause of a sentence that begins with a call's name: up to the next ';'.
std::string clause_of(const std::string& sentence, const std::string& call) {
    // Finds the name as a whole word: ZRADD inside a longer name is passed over, and the search
    // goes on one character later. In "ZRUPD: moved; ZRGETIPP: below" a search for ZRUPD stops at
    // the ';' at index 12 and gives "ZRUPD: moved". For the last clause find returns npos, and
    // npos - at is large enough for substr to run to the end of the sentence.
    for (size_t at = sentence.find(call); at != std::string::npos; at = sentence.find(call, at + 1)) {
        const size_t after = at + call.size();
        const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(sentence[at - 1]));
        const bool ends = after == sentence.size() || !std::isalnum(static_cast<unsigned char>(sentence[after]));
        if (starts && ends) return sentence.substr(at, sentence.find(';', after) - at);
    }
    return {};
}

class StatusTextTest : public ::testing::Test {
protected:
    // The tests below go by what this reads from the header; it must read what
    // the compiler reads: a few constants checked against their compiled values,
    // and no name twice.
    void SetUp() override {
        constants_ = header_constants();
        for (const Constant& c : constants_) by_value_[c.value].push_back(c.name);
        const std::map<std::string, int> known = {{"ZR_OK", ZR_OK},
                                                  {"ZR_MOVED", ZR_MOVED},
                                                  {"ZR_NO_INDEX_ENTRY", ZR_NO_INDEX_ENTRY},
                                                  {"ZR_FILE_EXISTS", ZR_FILE_EXISTS},
                                                  {"ZR_DB3_NOMEM_MAPPING", ZR_DB3_NOMEM_MAPPING},
                                                  {"ZR_READ_FIELDS_FIRST", ZR_READ_FIELDS_FIRST},
                                                  {"ZR_LOCK_RESTORE_POSITION", ZR_LOCK_RESTORE_POSITION},
                                                  {"ZR_BAD_CLIENT", ZR_BAD_CLIENT}};
        std::map<std::string, int> parsed;
        for (const Constant& c : constants_) ASSERT_TRUE(parsed.emplace(c.name, c.value).second) << c.name << " twice";
        for (const auto& [name, value] : known) {
            ASSERT_TRUE(parsed.count(name)) << name << " not found in " << ZR_HEADER;
            ASSERT_EQ(parsed[name], value) << name;
        }
    }
    std::vector<Constant> constants_;
    std::map<int, std::vector<std::string>> by_value_;
};

TEST_F(StatusTextTest, EveryValueHasItsOwnSentenceAndNothingElseHasOne) {
    ASSERT_FALSE(by_value_.empty());
    EXPECT_STREQ(zr_status_text(ZR_OK), "success");
    std::map<std::string, int> first_with;
    for (const auto& [value, names] : by_value_) {
        const char* t = zr_status_text(static_cast<int16_t>(value));
        ASSERT_NE(t, nullptr) << value;
        EXPECT_NE(t, kNoStatus) << names[0] << " (" << value << ") has no sentence";
        EXPECT_GT(std::string(t).size(), 4u) << value;
        // Two values with one sentence could not be told apart by a reader.
        const auto [at, fresh] = first_with.emplace(t, value);
        EXPECT_TRUE(fresh) << value << " and " << at->second << " read the same: " << t;
    }
    // Every other int16_t, the gaps between the numbers included.
    for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
        if (by_value_.count(v)) continue;
        ASSERT_EQ(zr_status_text(static_cast<int16_t>(v)), kNoStatus) << v;
    }
}

// Each sentence belongs to its value: for a few constants a word of their
// meaning (a sentence shifted onto a neighbouring value fails), and for every
// constant that shares its value with others the clause under its call.
TEST_F(StatusTextTest, EachSentenceSaysTheMeaningOfItsConstants) {
    struct Meaning {
        const char* call; // the call whose clause says it; nullptr: the whole sentence
        const char* word;
    };
    const std::map<std::string, Meaning> meanings = {
        // Values of one constant.
        {"ZR_KEY_NOT_FOUND", {nullptr, "not in the index"}},
        {"ZR_DUPLICATE_KEY", {nullptr, "ZRADD"}},
        {"ZR_LOCKED", {nullptr, "another program"}},
        {"ZR_NO_FREE_CLIENT", {nullptr, "client handles"}},
        {"ZR_BAD_CLIENT", {nullptr, "0 to 9"}},
        {"ZR_PARTIAL_FIRST", {nullptr, "first key"}},
        {"ZR_NO_DATA_FILE", {nullptr, "no data file"}},
        {"ZR_SEEK_NODE_WRITE", {nullptr, "2147483647"}},
        // Values shared by several constants: every one of them is here.
        {"ZR_MOVED", {"ZRUPD", "moved"}},
        {"ZR_PARTIAL_BELOW", {"ZRGETIPP", "below"}},
        {"ZR_NO_INDEX_ENTRY", {"ZRSETI2D", "no entry"}},
        {"ZR_UPDATE_DELETED", {"ZRUPD", "deleted"}},
        {"ZR_DB3_NOMEM_MAPPING", {"ZREXPDB3", "memory"}},
        {"ZR_TOO_MANY_FIELDS", {"ZRCRDATA", "1805"}},
        {"ZR_READ_FIELDS_FIRST", {"ZRFIELDS", "read"}},
    };
    std::map<std::string, int> value_of;
    std::set<std::string> shared;
    for (const auto& [value, names] : by_value_) {
        for (const std::string& name : names) {
            value_of[name] = value;
            if (names.size() < 2) continue;
            shared.insert(name);
            const auto m = meanings.find(name);
            if (m == meanings.end() || !m->second.call)
                ADD_FAILURE() << name << " shares " << value << " and the test knows no meaning for it";
        }
    }
    for (const auto& [name, m] : meanings) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(value_of.count(name)) << "not in the header";
        const std::string t = zr_status_text(static_cast<int16_t>(value_of[name]));
        if (!m.call) {
            EXPECT_FALSE(shared.count(name)) << "now shares its value: give the call whose clause says it";
            EXPECT_NE(t.find(m.word), std::string::npos) << "\"" << t << "\" does not say " << m.word;
            continue;
        }
        EXPECT_TRUE(shared.count(name)) << "no longer shares a value";
        const std::string clause = clause_of(t, m.call);
        EXPECT_FALSE(clause.empty()) << m.call << " not named in \"" << t << "\"";
        EXPECT_NE(clause.find(m.word), std::string::npos) << "\"" << clause << "\" does not say " << m.word;
    }
}

TEST(VersionTest, TheStringAndZRVERNUMAgreeWithTheNumbers) {
    EXPECT_EQ(std::string(ZR_VERSION_STRING), std::to_string(ZR_VERSION_MAJOR) + "." +
                                                  std::to_string(ZR_VERSION_MINOR) + "." +
                                                  std::to_string(ZR_VERSION_PATCH));
    // The library's own version needs no client: no handle is given out here.
    for (int16_t h : {int16_t{0}, int16_t{9}, int16_t{-1}, int16_t{10}, int16_t{ZR_BAD_CLIENT}}) {
        // Starting at -1 shows up a call that returns ZR_OK without filling them in.
        int16_t major = -1, minor = -1;
        EXPECT_EQ(ZRVERNUM(0, &major, &minor, 0, 0, h), ZR_OK) << h;
        EXPECT_EQ(major, ZR_VERSION_MAJOR) << h;
        EXPECT_EQ(minor, ZR_VERSION_MINOR) << h;
    }
}

} // namespace
