#pragma once
// Reader of Windows profile (INI) files with the rules of GetPrivateProfileStringW.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/platform/error.h"

namespace tolva::platform {

// The buffer size the product reads values into, in UTF-16 units including the terminator:
// a value keeps at most kProfileValueChars - 1 units.
inline constexpr std::size_t kProfileValueChars = 260;

class ProfileFile {
public:
    // Reads and parses the file (UTF-8, with or without BOM, or UTF-16LE with BOM).
    // std::nullopt when it cannot be read; `error` says why.
    [[nodiscard]] static std::optional<ProfileFile> Load(const std::filesystem::path& file,
                                                         Error* error = nullptr);
    [[nodiscard]] static ProfileFile Parse(std::string_view utf8Text);

    // Section and key ignore ASCII case; the first matching section and the first matching key
    // in it count. Blanks around names and values are dropped and one pair of matching quotes
    // around a value is removed. The value is cut to `bufferChars - 1` UTF-16 units (never
    // inside a surrogate pair). A missing section or key gives `fallback` (also cut).
    [[nodiscard]] std::string Get(std::string_view section, std::string_view key,
                                  std::string_view fallback = {},
                                  std::size_t bufferChars = kProfileValueChars) const;
    [[nodiscard]] bool Has(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

// GetPrivateProfileStringW: one value from a file; `fallback` when the file cannot be read.
[[nodiscard]] std::string ReadProfileString(const std::filesystem::path& file,
                                            std::string_view section, std::string_view key,
                                            std::string_view fallback = {},
                                            std::size_t bufferChars = kProfileValueChars);

}  // namespace tolva::platform
