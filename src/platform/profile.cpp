/*
 * Reads INI-style profile files into a list of sections, each with key/value entries, and answers
 * lookups sized for a caller's fixed character buffer. Load reads the whole file, turns a UTF-16LE
 * file (marked by its byte-order mark) into UTF-8, and hands the text to Parse. Parse keeps
 * sections and entries in file order, duplicates included. Get and Has compare names ignoring
 * ASCII case and take the first match, so an earlier duplicate section or key hides later ones.
 * ReadProfileString loads and looks up in one call.
 */
#include "tolva/platform/profile.h"

#include <algorithm>

#include "tolva/platform/fd.h"
#include "tolva/platform/text.h"

namespace tolva::platform {
namespace {

// CR and LF are left out because lines are split on them before any trimming.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Only a matching pair of the same quote kind is removed, so a one-character value such as a lone
// quote, or mixed quotes, stays as it is.
std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The caller's buffer holds bufferChars - 1 units; a pair that does not fit is dropped whole.
std::string CutToBuffer(std::string_view utf8, std::size_t bufferChars) {
    if (bufferChars == 0) {
        return {};
    }
    // The round trip through UTF-16 also turns malformed UTF-8 into U+FFFD, even when nothing is
    // cut.
    std::u16string wide = Utf8ToUtf16(utf8);
    const std::size_t limit = bufferChars - 1;
    if (wide.size() > limit) {
        std::size_t cut = limit;
        // Example: bufferChars 4 gives a limit of 3 units; "ab" plus an emoji is four units (a, b,
        // high half, low half), the third unit is a high half, so the cut drops to 2 and "ab" is
        // returned.
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) {
            --cut;
        }
        wide.resize(cut);
    }
    return Utf16ToUtf8(wide);
}

// Bytes are paired low byte first; an odd trailing byte is ignored, and lone surrogates become
// U+FFFD in the UTF-8 result.
std::string DecodeUtf16Le(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return Utf16ToUtf8(wide);
}

}  // namespace

std::optional<ProfileFile> ProfileFile::Load(const std::filesystem::path& file, Error* error) {
    try {
        std::string bytes;
        if (!ReadWholeFile(file, bytes, error)) {
            return std::nullopt;
        }
        const std::string_view view = bytes;
        // Only the UTF-16LE mark is recognised here; its two bytes are skipped before decoding,
        // while a UTF-8 mark is left for Parse to strip.
        if (view.starts_with("\xFF\xFE")) {
            return Parse(DecodeUtf16Le(view.substr(2)));
        }
        return Parse(view);
    } catch (const std::exception& e) {
        Fail(error, e.what());
        return std::nullopt;
    }
}

// Never fails as such: malformed lines are skipped and an exception yields an empty profile.
ProfileFile ProfileFile::Parse(std::string_view utf8Text) {
    ProfileFile profile;
    try {
        std::string_view text = utf8Text;
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        Section* current = nullptr;
        while (!text.empty()) {
            // Lines end at CR or at LF; a CRLF pair leaves an empty line between the two, which is
            // skipped as blank.
            const std::size_t end = text.find_first_of("\r\n");
            std::string_view line = Trim(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

            if (line.empty() || line.front() == ';') {
                continue;
            }
            if (line.front() == '[') {
                // The last ']' closes the name, so "[a]b]" names section "a]b"; a '[' line with no
                // ']' falls through and may become an entry whose key starts with '['.
                const std::size_t close = line.rfind(']');
                if (close != std::string_view::npos) {
                    // current must be taken again after every push_back, since the vector may
                    // reallocate; entries are only added to the newest section, so the pointer
                    // stays valid until the next header.
                    profile.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                    current = &profile.sections_.back();
                    continue;
                }
            }
            const std::size_t eq = line.find('=');
            // Keys before the first section belong to no section a caller can name.
            if (eq == std::string_view::npos || current == nullptr) {
                continue;
            }
            // Only the first '=' splits, so values may contain '='; "k = ' x ' " gives key "k" and
            // value " x ", keeping the spaces inside the quotes.
            const std::string_view key = Trim(line.substr(0, eq));
            if (key.empty()) {
                continue;
            }
            current->entries.push_back(
                {std::string(key), std::string(StripQuotes(Trim(line.substr(eq + 1))))});
        }
    } catch (...) {
        // A partly built profile is dropped so callers never see half a file.
        profile.sections_.clear();
    }
    return profile;
}

// A key that is present with an empty value returns an empty string, not the fallback; both the
// value and the fallback are cut to bufferChars.
std::string ProfileFile::Get(std::string_view section, std::string_view key,
                             std::string_view fallback, std::size_t bufferChars) const {
    try {
        const auto sec = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) {
            return EqualsIgnoreAsciiCase(s.name, section);
        });
        if (sec != sections_.end()) {
            const auto entry =
                std::find_if(sec->entries.begin(), sec->entries.end(),
                             [&](const Entry& e) { return EqualsIgnoreAsciiCase(e.key, key); });
            if (entry != sec->entries.end()) {
                return CutToBuffer(entry->value, bufferChars);
            }
        }
        return CutToBuffer(fallback, bufferChars);
    } catch (...) {
        return {};
    }
}

// Tells a key that is present but empty from a missing one, which Get cannot do.
bool ProfileFile::Has(std::string_view section, std::string_view key) const {
    const auto sec = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) {
        return EqualsIgnoreAsciiCase(s.name, section);
    });
    return sec != sections_.end() &&
           std::any_of(sec->entries.begin(), sec->entries.end(),
                       [&](const Entry& e) { return EqualsIgnoreAsciiCase(e.key, key); });
}

// An unreadable or missing file is treated like a missing key: the fallback, cut to the buffer, is
// returned and the read error is not passed on.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback,
                              std::size_t bufferChars) {
    try {
        if (const std::optional<ProfileFile> profile = ProfileFile::Load(file)) {
            return profile->Get(section, key, fallback, bufferChars);
        }
        return CutToBuffer(fallback, bufferChars);
    } catch (...) {
        return {};
    }
}

}  // namespace tolva::platform
