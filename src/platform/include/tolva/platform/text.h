#pragma once
// UTF-8 / UTF-16 conversion and the small text rules the Windows CRT gave the original.
#include <string>
#include <string_view>

namespace tolva::platform {

// Malformed input becomes U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view utf8);
// True when Utf8ToUtf16 would find nothing malformed in the text.
[[nodiscard]] bool IsWellFormedUtf8(std::string_view utf8);
// Lone surrogates become U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 code units the text takes (formats that count wide characters need it).
[[nodiscard]] std::size_t Utf16Length(std::string_view utf8);

// Upper-cases a-z only, like _wcsupr in the "C" locale.
[[nodiscard]] std::string AsciiUpper(std::string_view text);
// Lower-cases A-Z only.
[[nodiscard]] std::string AsciiLower(std::string_view text);
[[nodiscard]] bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
// Without the blanks, tabs and line breaks at both ends.
[[nodiscard]] std::string_view TrimAsciiSpace(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int HexDigitValue(char c);

// _wtoi: leading blanks, optional sign, decimal digits up to the first other character;
// 0 when there are none; clamped to the int range on overflow.
[[nodiscard]] int ParseLeadingInt(std::string_view text);

}  // namespace tolva::platform
