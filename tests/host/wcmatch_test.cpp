#include "wcmatch.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tolva::host {
namespace {

struct Case {
    std::string_view text;
    std::string_view pattern;
    bool expected;
};

// "é" is U+00E9 (2 bytes), "€" U+20AC (3 bytes), "😀" U+1F600 (4 bytes), "ж" U+0436.
constexpr Case kCases[] = {
    // Literals, anchored, case-sensitive.
    {"abc", "abc", true},
    {"abc", "ab", false},
    {"abc", "bc", false},
    {"abc", "ABC", false},
    {"", "", true},
    {"a", "", false},
    {"", "a", false},
    // '#'
    {"7", "#", true},
    {"a", "#", false},
    {"12", "#", false},
    {"A12", "@##", true},
    // '@': ASCII and non-ASCII letters; digits, punctuation, symbols are not letters.
    {"x", "@", true},
    {"Z", "@", true},
    {"1", "@", false},
    {"_", "@", false},
    {"é", "@", true},
    {"ж", "@", true},
    {"€", "@", false},
    {"×", "@", false},
    {"\xff", "@", false},
    // '.': any single non-alphanumeric character.
    {"-", ".", true},
    {" ", ".", true},
    {"a", ".", false},
    {"5", ".", false},
    {"é", ".", false},
    {"€", ".", true},
    // '?' counts code points, not bytes.
    {"a", "?", true},
    {"", "?", false},
    {"ab", "?", false},
    {"é", "?", true},
    {"é", "??", false},
    {"€", "?", true},
    {"😀", "?", true},
    {"a😀b", "a?b", true},
    // Malformed bytes are one character each and match themselves.
    {"\xff", "?", true},
    {"\xff", ".", true},
    {"\xff\xfe", "?", false},
    {"\xff\xfe", "??", true},
    {"\xc3", "?", true},            // truncated sequence
    {"\xe2\x82", "??", true},       // truncated 3-byte sequence: two bytes, two characters
    {"\xc0\x80", "??", true},       // overlong encoding
    {"\xed\xa0\x80", "???", true},  // encoded surrogate
    {"a\xffz", "a\xffz", true},
    {"a\xfez", "a\xffz", false},
    // '*'
    {"", "*", true},
    {"anything", "*", true},
    {"abc", "a*", true},
    {"abc", "*c", true},
    {"abc", "a*c", true},
    {"ac", "a*c", true},
    {"abd", "a*c", false},
    {"abcbc", "*bc", true},
    {"abcbd", "*bc", false},
    {"a.dwg", "*.dwg", true},
    {"a.dwg", "**.dwg", true},
    {"a.dxf", "*.dwg", false},
    {"é€x", "*x", true},
    // '~' at the start negates; elsewhere it is literal.
    {"abc", "~abc", false},
    {"abd", "~abc", true},
    {"", "~", false},
    {"x", "~", true},
    {"a.dwg", "~*.dwg", false},
    {"a.dxf", "~*.dwg", true},
    {"a~b", "a~b", true},
    {"~a", "~~a", false},
    {"~b", "~~a", true},
    {"~a", "`~a", true},
    {"ba", "`~a", false},
    // ',' alternatives, each with its own leading '~'.
    {"b", "a,b,c", true},
    {"d", "a,b,c", false},
    {"", "a,", true},
    {"", ",", true},
    {"x", ",", false},
    {"b", "~a,b", true},
    {"a", "~a,b", false},
    {"z", "~a,b", true},
    {"a", "a,~*", true},
    {"q", "x,~q", false},
    {"a.dwg", "~*.dwg,a*", true},
    {"b.dwg", "~*.dwg,a*", false},
    // '[...]' sets and ranges.
    {"b", "[abc]", true},
    {"d", "[abc]", false},
    {"", "[abc]", false},
    {"m", "[a-z]", true},
    {"M", "[a-z]", false},
    {"5", "[0-9a-f]", true},
    {"e", "[0-9a-f]", true},
    {"g", "[0-9a-f]", false},
    {"-", "[a-]", true},
    {"-", "[-a]", true},
    {"b", "[-a]", false},
    {"m", "[z-a]", false},  // reversed range is empty
    {"é", "[à-ÿ]", true},
    {"€", "[€$]", true},
    {"b", "[~abc]", false},
    {"d", "[~abc]", true},
    {"é", "[~a]", true},
    {"]", "[]]", true},
    {"]", "[]a]", true},
    {"a", "[]a]", true},
    {"]", "[~]]", false},
    {"x", "[~]]", true},
    {"~", "[a~]", true},
    {"a", "[a~]", true},
    {",", "[,]", true},  // a ',' inside a closed set does not split
    {"x", "[,]", false},
    {"]", "[`]]", true},  // '`' escapes inside brackets too
    {"-", "[a`-z]", true},
    {"m", "[a`-z]", false},
    {"x1", "[wxy]#", true},
    // An unterminated '[' is a literal '['.
    {"[", "[", true},
    {"[a", "[a", true},
    {"a", "[a", false},
    {"[]", "[]", true},
    {"[~]", "[~]", true},
    {"[a", "[a,b", true},
    {"b", "[a,b", true},
    // '`' escapes the next character.
    {"*", "`*", true},
    {"a", "`*", false},
    {"?", "`?", true},
    {"#", "`#", true},
    {"@", "`@", true},
    {".", "`.", true},
    {"a", "`.", false},
    {",", "`,", true},
    {"a,b", "a`,b", true},
    {"a", "a`,b", false},
    {"[a]", "`[a]", true},
    {"`", "``", true},
    {"`", "`", true},  // a trailing '`' stands for itself
    {"é", "`é", true},
    {"a*b", "*`**", true},
    {"ab", "*`**", false},
};

TEST(WcMatchTest, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "text=\"" << c.text << "\" pattern=\"" << c.pattern << '"');
        EXPECT_EQ(WcMatch(c.text, c.pattern), c.expected);
    }
}

// Needs linear-ish backtracking; an exponential matcher would not finish.
TEST(WcMatchTest, ManyStarsDoNotBlowUp) {
    const std::string run(20000, 'a');
    constexpr std::string_view kPattern = "*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(WcMatch(run, kPattern));
    EXPECT_TRUE(WcMatch(run + "b", kPattern));
}

TEST(WcMatchTest, EmbeddedNulIsAnOrdinaryCharacter) {
    using namespace std::string_view_literals;
    EXPECT_TRUE(WcMatch("a\0b"sv, "a?b"));
    EXPECT_TRUE(WcMatch("a\0b"sv, "a.b"));
    EXPECT_FALSE(WcMatch("ab"sv, "a\0b"sv));
}

}  // namespace
}  // namespace tolva::host
