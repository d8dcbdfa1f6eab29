/*
 * Converts between UTF-8 and UTF-16 and offers ASCII-only text helpers. All UTF-8 decoding goes
 * through DecodeUtf8, so IsWellFormedUtf8, Utf8ToUtf16 and Utf16Length agree on where a code point
 * ends and on what is malformed. Malformed UTF-8 and unpaired surrogates become U+FFFD, so each
 * conversion yields well-formed output. The two conversions return an empty string when allocation
 * throws. The case helpers change only A–Z and a–z, whatever the locale.
 */
#include "tolva/platform/text.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace tolva::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances past it. Malformed input yields U+FFFD for each
// maximal ill-formed subsequence, the practice Unicode recommends and Windows follows.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
    // Precondition: pos < s.size(); every caller loops on exactly that.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // The range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 would only start overlong two-byte forms, so they fall to the else branch together
    // with continuation bytes and F5–FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0Fu;
        // E0 needs a second byte of A0–BF (below that is overlong); ED stops at 9F so that
        // D800–DFFF cannot be encoded. F0 from 90 and F4 up to 8F do the same for four-byte forms.
        if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xED) {
            hi = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        }
    } else {
        ++pos;
        return kReplacement;
    }
    ++pos;
    // The narrowed range applies only to the first continuation byte; the loop step widens it
    // again.
    for (std::size_t i = 0; i < need; ++i, lo = 0x80, hi = 0xBF) {
        // A bad continuation byte is not consumed, so it starts the next decode: "\xE2\x82" then
        // 'A' yields U+FFFD and then 'A'; a sequence cut off at the end yields one U+FFFD.
        if (pos >= s.size() || byte(pos) < lo || byte(pos) > hi) {
            return kReplacement;
        }
        cp = (cp << 6) | (byte(pos) & 0x3Fu);
        ++pos;
    }
    return cp;
}

// Callers pass only values up to U+10FFFF; example: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

char ToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// memcpy reads the word without any alignment requirement; fewer than eight bytes left, or any
// byte with its high bit set, go through the decoder one code point at a time.
bool IsWellFormedUtf8(std::string_view utf8) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // ASCII eight bytes at a time.
        std::uint64_t word = 0;
        if (pos + sizeof word <= utf8.size()) {
            std::memcpy(&word, utf8.data() + pos, sizeof word);
            if ((word & kHighBits) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        const std::size_t start = pos;
        // A replacement decoded from anything but its own three bytes marks malformed input.
        if (DecodeUtf8(utf8, pos) == kReplacement &&
            utf8.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    try {
        std::u16string out;
        // One unit per input byte is always enough: a four-byte sequence gives two units, every
        // shorter one a single unit.
        out.reserve(utf8.size());
        std::size_t pos = 0;
        while (pos < utf8.size()) {
            const char32_t cp = DecodeUtf8(utf8, pos);
            // Example: U+1F600 gives v = 0xF600, a high half of D83D (D800 + 0x3D) and a low half
            // of DE00 (DC00 + 0x200).
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
        }
        return out;
    } catch (...) {
        return {};
    }
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    try {
        std::string out;
        out.reserve(utf16.size());
        for (std::size_t i = 0; i < utf16.size(); ++i) {
            const char16_t c = utf16[i];
            if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
                const char32_t cp =
                    0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                AppendUtf8(out, cp);
                ++i;
            } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
                AppendUtf8(out, kReplacement);
            } else {
                AppendUtf8(out, c);
            }
        }
        return out;
    } catch (...) {
        return {};
    }
}

// Counts the units Utf8ToUtf16 would produce without building the string; each U+FFFD counts as
// one.
std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string_view TrimAsciiSpace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string AsciiUpper(std::string_view text) {
    try {
        std::string out(text);
        for (char& c : out) {
            c = ToUpper(c);
        }
        return out;
    } catch (...) {
        return {};
    }
}

// Only ASCII letters are folded; bytes of multi-byte UTF-8 must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToUpper(a[i]) != ToUpper(b[i])) {
            return false;
        }
    }
    return true;
}

// Returns -1 for anything that is not a hex digit.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// atoi-like: leading whitespace, an optional sign, then digits up to the first non-digit; no
// digits gives 0, and out-of-range values clamp.
int ParseLeadingInt(std::string_view text) {
    std::size_t pos = 0;
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude in 64 bits and stop growing once past the int range.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > limit) {
            value = limit;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace tolva::platform
