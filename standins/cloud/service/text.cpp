/*
 * Helpers the service uses to turn request bytes into values and values into response text:
 * percent and form decoding, integer parsing, hex and base64, UTF-8 checks, HTML escaping, clock
 * readings and JSON. The functions share no state and each works on its arguments alone, except
 * that the time helpers read the system clock and the local time zone. ParseForm builds on
 * PercentDecode, and the two local-time formatters share FormatTime.
 */
#include "text.h"

#include <tolva/platform/text.h>

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace tolva::cloud {

namespace {

// Converts epoch seconds in the local time zone; n is the length strftime wrote, so the result
// excludes the buffer's trailing zeros.
std::string FormatTime(std::int64_t seconds, bool withTime) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::array<char, 64> buffer{};
    const auto n = withTime ? std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d %H:%M:%S", &tm)
                            : std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d", &tm);
    return {buffer.data(), n};
}

}  // namespace

// Walks the text once; a "%" consumes the two following characters as one byte and i skips past
// them, so "a%2Fb" gives "a/b".
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%') {
            // Two hex digits must follow the "%": for "a%4" (size 3, i 1) i + 2 is 3, not below
            // the size, so the whole text is rejected.
            if (i + 2 >= text.size() || platform::HexDigitValue(text[i + 1]) < 0 ||
                platform::HexDigitValue(text[i + 2]) < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(platform::HexDigitValue(text[i + 1]) * 16 +
                                     platform::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Only letters, digits, "-", "_", "." and "~" pass; every other byte, including each byte of a
// multi-byte UTF-8 character, becomes "%" and two uppercase hex digits, so a blank gives "%20",
// never "+".
std::string PercentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '_' || u == '.' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[u >> 4U];
            out += kDigits[u & 15U];
        }
    }
    return out;
}

// Decodes into a local map so a malformed pair anywhere leaves `fields` untouched; a repeated key
// keeps its first value because emplace skips a key already present.
bool ParseForm(std::string_view text, Fields& fields) {
    Fields parsed;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto pair = text.substr(0, amp);
        // When there is no "&" left the rest becomes empty and the loop ends; empty pairs such as
        // the one in "a=1&&b=2" are skipped.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        auto key = PercentDecode(pair.substr(0, eq));
        // A pair without "=" is a key with an empty value, so "flag" maps flag to "".
        auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string{})
                                                  : PercentDecode(pair.substr(eq + 1));
        if (!key || !value) {
            return false;
        }
        parsed.emplace(std::move(*key), std::move(*value));
    }
    // insert also skips keys the caller already has, so their earlier values win over the parsed
    // ones.
    for (auto& field : parsed) {
        fields.insert(std::move(field));
    }
    return true;
}

// A missing or unreadable file gives the same empty string as an empty file.
std::string ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in) {
        bytes << in.rdbuf();
    }
    return bytes.str();
}

// from_chars takes an optional minus sign and decimal digits only, so "+5" and " 5" fail, "5x"
// fails the end check, and a value beyond int64 fails with result_out_of_range.
std::optional<std::int64_t> ParseInt(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty()) {
        return std::nullopt;
    }
    const auto* begin = text.data();
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// A key present with an empty value returns that empty value, not the fallback.
std::string Field(const Fields& fields, const std::string& key, const std::string& fallback) {
    const auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
}

// Two lowercase digits per byte, high nibble first: byte 0xAB gives "ab".
std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += kDigits[u >> 4U];
        out += kDigits[u & 15U];
    }
    return out;
}

// Odd lengths are rejected up front so hex[i + 1] stays in range; any pair HexDigitValue rejects
// fails the whole decode.
std::optional<std::string> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = platform::HexDigitValue(hex[i]);
        const int lo = platform::HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kTable[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Packs three bytes into 24 bits and emits four 6-bit table indexes; the loop stops while one
    // or two bytes remain.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16U) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8U) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kTable[(v >> 18U) & 63U];
        out += kTable[(v >> 12U) & 63U];
        out += kTable[(v >> 6U) & 63U];
        out += kTable[v & 63U];
    }
    // Missing low bits are zero: one leftover byte "M" gives "TQ==", two leftover bytes "Ma" give
    // "TWE=".
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16U;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8U;
        }
        out += kTable[(v >> 18U) & 63U];
        out += kTable[(v >> 12U) & 63U];
        out += i + 1 < bytes.size() ? kTable[(v >> 6U) & 63U] : '=';
        out += '=';
    }
    return out;
}

// Accepts sequences of one to four bytes; stray continuation bytes and lead bytes 0xF8 and above
// reach the final else and fail.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0U) == 0xC0) {
            extra = 1;
            cp = c & 0x1FU;
        } else if ((c & 0xF0U) == 0xE0) {
            extra = 2;
            cp = c & 0x0FU;
        } else if ((c & 0xF8U) == 0xF0) {
            extra = 3;
            cp = c & 0x07U;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0U) != 0x80) {
                return false;
            }
            cp = (cp << 6U) | (cc & 0x3FU);
        }
        // Smallest code point each length may carry, indexed by extra: C0 80 decodes to 0, below
        // 0x80, so it fails as overlong; ED A0 80 decodes to 0xD800 and fails as a surrogate.
        static constexpr std::array<std::uint32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Each input byte is handled once, so "&lt;" in the input becomes "&amp;lt;".
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Changes ASCII capitals only; every other byte passes through unchanged.
std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Uses the last dot, so "a.tar.gz" gives "gz"; a trailing dot gives nothing, while ".profile"
// gives "profile".
std::string Extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string FormatLocalTime(std::int64_t seconds) {
    return FormatTime(seconds, true);
}

// Shifts by whole 86400-second days before conversion, so days = -1 gives the local date one day
// earlier.
std::string LocalDate(std::int64_t seconds, int days) {
    return FormatTime(seconds + static_cast<std::int64_t>(days) * 86400, false);
}

// Seconds and milliseconds come from one clock reading: a reading of 1234 ms gives seconds 1 and
// the suffix ".234Z".
std::string IsoUtcNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 32> buffer{};
    const auto n = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::array<char, 8> millis{};
    (void)std::snprintf(millis.data(), millis.size(), ".%03dZ", static_cast<int>(ms % 1000));
    return std::string(buffer.data(), n) + millis.data();
}

// An empty indentation keeps the output on one line; emitUTF8 chooses between writing non-ASCII
// text as is and escaping it.
std::string WriteJson(const Json::Value& value, bool utf8) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = utf8;
    return Json::writeString(builder, value);
}

// The parser's error text is discarded; any parse failure yields nothing.
std::optional<Json::Value> ReadJson(std::string_view text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tolva::cloud
