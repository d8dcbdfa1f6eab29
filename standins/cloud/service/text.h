#pragma once
// Small text helpers shared by the service: form decoding, hex and base64, times, JSON output.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace tolva::cloud {

// Decoded form fields; the first occurrence of a key wins.
using Fields = std::map<std::string, std::string>;

// application/x-www-form-urlencoded decoding: "+" is a blank (unless `plusIsBlank` is off, as in
// a path), "%XX" a byte; nothing when a "%" does not start a valid escape, since a client that
// sends one did not encode what it meant to.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank = true);
std::string PercentEncode(std::string_view text);
// Adds the pairs of "k=v&k=v" to `fields` (earlier values are kept); false, with nothing added,
// when an escape is malformed.
[[nodiscard]] bool ParseForm(std::string_view text, Fields& fields);

// The whole file, empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);

std::optional<std::int64_t> ParseInt(std::string_view text);
std::string Field(const Fields& fields, const std::string& key, const std::string& fallback = {});

std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);
std::string Base64Encode(std::string_view bytes);
bool IsValidUtf8(std::string_view text);
std::string HtmlEscape(std::string_view text);
std::string ToLower(std::string_view text);
// The extension without its dot, as written ("dwg" for "a.dwg"); empty when there is none.
std::string Extension(std::string_view name);

std::int64_t NowSeconds();
// Local time as "%Y-%m-%d %H:%M:%S" (the service's modification time format).
std::string FormatLocalTime(std::int64_t seconds);
// Local date "%Y-%m-%d" shifted by `days`.
std::string LocalDate(std::int64_t seconds, int days = 0);
std::string IsoUtcNow();

// Compact JSON; non-ASCII text as \u escapes unless `utf8` is set.
std::string WriteJson(const Json::Value& value, bool utf8 = false);
std::optional<Json::Value> ReadJson(std::string_view text);

}  // namespace tolva::cloud
