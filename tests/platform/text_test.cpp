/*
 * Checks the text helpers: conversion between UTF-8 and UTF-16 that puts replacement characters in
 * place of malformed input, case rules that touch only ASCII, and leading-integer parsing that
 * clamps at the int range.
 */
#include "tolva/platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tolva::platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(TextTest, Utf8ToUtf16DecodesValidAndReplacesMalformed) {
    // An overlong form, an encoded surrogate or a value past the top code point gives one
    // replacement per byte. A sequence cut short gives a single replacement, and decoding resumes
    // at the next byte. The long ASCII runs check that the same rules hold after plain text.
    const std::vector<Utf8Case> cases = {
        {"empty", "", u""},
        {"ascii", "Tolva 1", u"Tolva 1"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four byte", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "a\xF5z", u"a\uFFFDz"},
        {"stray continuation", "\x80", u"\uFFFD"},
        {"truncated at end", "a\xE4\xB8", u"a\uFFFD"},
        {"truncated before ascii",
         "\xF0\x9F\x98"
         "A",
         u"\uFFFDA"},
        {"truncated then valid", "\xE4\xE4\xB8\xAD", u"\uFFFD\u4E2D"},
        {"replacement character itself", "\xEF\xBF\xBD", u"\uFFFD"},
        {"malformed after a long ascii run", "0123456789abcdef\xC0", u"0123456789abcdef\uFFFD"},
        {"long ascii run then four bytes", "0123456789\xF0\x9F\x98\x80", u"0123456789\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
        // Utf16Length must count the units the decoder produces, replacements included.
        EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size()) << c.name;
        // Well-formed exactly when the decoding gives the same text back.
        EXPECT_EQ(IsWellFormedUtf8(c.utf8), Utf16ToUtf8(c.utf16) == c.utf8) << c.name;
    }
}

TEST(TextTest, Utf16ToUtf8EncodesPairsAndReplacesLoneSurrogates) {
    // Each lone or out-of-order surrogate becomes its own three-byte replacement; only a high unit
    // directly followed by a low unit is encoded as one four-byte character.
    const std::vector<Utf8Case> cases = {
        {"ascii", "abc", u"abc"},
        {"bmp", "\xE4\xB8\xAD", u"\u4E2D"},
        {"pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone high at end", "a\xEF\xBF\xBD", std::u16string{u'a', char16_t{0xD83D}}},
        {"lone low",
         "\xEF\xBF\xBD"
         "b",
         std::u16string{char16_t{0xDE00}, u'b'}},
        {"high then letter",
         "\xEF\xBF\xBD"
         "c",
         std::u16string{char16_t{0xD83D}, u'c'}},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD",
         std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

TEST(TextTest, AsciiCaseRulesLeaveOtherBytesAlone) {
    // Only a–z change; digits, punctuation and the bytes of multi-byte characters stay as they
    // are.
    EXPECT_EQ(AsciiUpper("abc-XYZ_09 \xC3\xA9\xC3\x9F"), "ABC-XYZ_09 \xC3\xA9\xC3\x9F");

    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Section", "sECTION", true},
        {"", "", true},
        {"key", "keys", false},
        // Letters differ from these by the same 0x20 bit; only a-z may fold.
        {"[", "{", false},
        {"@", "`", false},
        {"\xC3\xA9", "\xC3\x89", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(TextTest, ParseLeadingIntFollowsWtoi) {
    struct Case {
        std::string text;
        int value;
    };
    // Leading whitespace of the six kinds shown is skipped. One optional sign must be followed
    // directly by digits, parsing stops at the first non-digit, and values beyond the int range
    // clamp to INT_MAX or INT_MIN instead of wrapping.
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {" -7", -7},
        {"\t\n\v\f\r+42", 42},
        {"- 5", 0},
        {"+-5", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"3.9", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLeadingInt(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tolva::platform
