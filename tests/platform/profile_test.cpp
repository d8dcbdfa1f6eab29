/*
 * Checks the profile reader. ProfileFile::Parse builds a lookup from text, and Get and Has search
 * it. ProfileFile::Load reads a file in one of several encodings, and ReadProfileString loads and
 * looks up in one call, falling back when the file or key is missing. Section and key names
 * compare without ASCII case, the first match wins, and Get cuts values to a buffer counted in
 * UTF-16 units.
 */
#include "tolva/platform/profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tolva/platform/text.h"

namespace tolva::platform {
namespace {

using testing_support::TempDir;

// Builds the long values for the length cases.
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
const std::string kCjk = "\xE4\xB8\xAD";        // one UTF-16 unit, three bytes

struct GetCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    std::string expected;
    // This sentinel differs from every expected value, so a case that finds an empty value can be
    // told from one that finds nothing.
    std::string fallback = "<fallback>";
    std::size_t bufferChars = kProfileValueChars;
};

TEST(ProfileTest, GetFollowsPrivateProfileRules) {
    // With the default buffer at most 259 units come back. 257 letters plus a two-unit pair make
    // exactly 259 and fit, while 258 letters plus a pair would need 260, so the whole pair goes
    // rather than half of it. 300 three-byte characters, one unit each, come back as 259. A buffer
    // of n holds n − 1 units, so 3 gives "ab" and 1 or 0 give nothing. The fallback is cut the
    // same way.
    const std::vector<GetCase> cases = {
        {"plain", "[Main]\nKey=value\n", "Main", "Key", "value"},
        {"ignores ascii case", "[MaIn]\nkEy=v\n", "mAiN", "KeY", "v"},
        {"trims blanks", "  [  Main\t]  \n \t Key \t=  a b \t\n", "Main", "Key", "a b"},
        {"double quotes", "[s]\nk=\"  v  \"\n", "s", "k", "  v  "},
        {"single quotes", "[s]\nk='v'\n", "s", "k", "v"},
        {"one pair only", "[s]\nk=\"\"v\"\"\n", "s", "k", "\"v\""},
        {"mismatched quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
        {"lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
        {"value keeps equals signs", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"first key wins", "[s]\nk=first\nK=second\n", "s", "k", "first"},
        {"first section wins", "[s]\nk=first\n[S]\nk=second\n", "s", "k", "first"},
        {"duplicate sections not merged", "[s]\na=1\n[s]\nk=late\n", "s", "k", "<fallback>"},
        {"other section not searched", "[a]\nk=1\n[b]\n", "b", "k", "<fallback>"},
        {"section name is not a prefix", "[Main2]\nk=1\n", "Main", "k", "<fallback>"},
        {"comment line", "[s]\n;k=hidden\n", "s", "k", "<fallback>"},
        {"line without equals", "[s]\nk\nk2=v\n", "s", "k", "<fallback>"},
        {"key before any section", "k=orphan\n[s]\n", "s", "k", "<fallback>"},
        {"crlf", "[s]\r\nk=v\r\nk2=w\r\n", "s", "k", "v"},
        {"utf8 bom", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"no final newline", "[s]\nk=v", "s", "k", "v"},
        {"empty value is not missing", "[s]\nk=\n", "s", "k", ""},
        {"missing section", "[s]\nk=v\n", "t", "k", "<fallback>"},
        {"259 units kept", "[s]\nk=" + Repeat("a", 259), "s", "k", Repeat("a", 259)},
        {"260th unit dropped", "[s]\nk=" + Repeat("a", 260), "s", "k", Repeat("a", 259)},
        {"cjk counted in units", "[s]\nk=" + Repeat(kCjk, 300), "s", "k", Repeat(kCjk, 259)},
        {"pair fits at the end", "[s]\nk=" + Repeat("a", 257) + kEmoji, "s", "k",
         Repeat("a", 257) + kEmoji},
        {"half pair dropped", "[s]\nk=" + Repeat("a", 258) + kEmoji, "s", "k", Repeat("a", 258)},
        {"fallback cut too", "", "s", "k", Repeat("f", 259), Repeat("f", 300)},
        {"small buffer", "[s]\nk=abc\n", "s", "k", "ab", "", 3},
        {"buffer of one", "[s]\nk=abc\n", "s", "k", "", "", 1},
        {"buffer of zero", "[s]\nk=abc\n", "s", "k", "", "", 0},
    };
    for (const auto& c : cases) {
        // The search stops at the first section with a matching name, so a later section with the
        // same name is neither searched nor merged.
        const ProfileFile profile = ProfileFile::Parse(c.text);
        EXPECT_EQ(profile.Get(c.section, c.key, c.fallback, c.bufferChars), c.expected) << c.name;
    }
}

TEST(ProfileTest, HasTellsEmptyValueFromMissingKey) {
    const ProfileFile profile = ProfileFile::Parse("[s]\nempty=\n");
    // Has matches names without ASCII case and counts a key with an empty value as present.
    EXPECT_TRUE(profile.Has("S", "EMPTY"));
    EXPECT_FALSE(profile.Has("s", "absent"));
    EXPECT_FALSE(profile.Has("t", "empty"));
}

class ProfileFileTest : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& name, const std::string& bytes) {
        auto path = folder_.Path() / name;
        // Binary mode writes the bytes unchanged, so the CRLF and BOM bytes in the cases reach the
        // file as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempDir folder_;
};

std::string Utf16LeBytes(std::u16string_view text) {
    // The little-endian byte order mark, then each unit low byte first; characters beyond one unit
    // already arrive as surrogate pairs from Utf8ToUtf16.
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST_F(ProfileFileTest, LoadDecodesEachEncoding) {
    // The value mixes a three-byte character, ASCII and a four-byte character, so each decoder
    // must handle every width and a surrogate pair.
    const std::string value = kCjk + "x" + kEmoji;
    const std::string text = "[Server]\r\nName=" + value + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"utf8", text},
        {"utf8 with bom", "\xEF\xBB\xBF" + text},
        {"utf16le with bom", Utf16LeBytes(Utf8ToUtf16(text))},
    };
    for (const auto& c : cases) {
        const auto path = Write(std::string(c.name) + ".ini", c.bytes);
        Error error;
        const auto profile = ProfileFile::Load(path, &error);
        ASSERT_TRUE(profile.has_value()) << c.name << ": " << error.message;
        EXPECT_EQ(profile->Get("server", "name"), value) << c.name;
        // ReadProfileString, given upper-case names, must find the same value as Get.
        EXPECT_EQ(ReadProfileString(path, "SERVER", "NAME", "fb"), value) << c.name;
    }
}

TEST_F(ProfileFileTest, UnreadableFileGivesErrorAndFallback) {
    // A missing file and a folder must both fail to load.
    const std::vector<std::filesystem::path> unreadable = {folder_.Path() / "missing.ini",
                                                           folder_.Path()};
    for (const auto& path : unreadable) {
        Error error;
        EXPECT_FALSE(ProfileFile::Load(path, &error).has_value()) << path;
        EXPECT_FALSE(error.message.empty()) << path;
        EXPECT_EQ(ReadProfileString(path, "s", "k", "fb"), "fb") << path;
        // The fallback is cut to 259 units here too when the file cannot be read.
        EXPECT_EQ(ReadProfileString(path, "s", "k", Repeat("f", 300)), Repeat("f", 259)) << path;
    }
}

}  // namespace
}  // namespace tolva::platform
