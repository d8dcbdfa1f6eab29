// Feeds one input as an INI file (UTF-8 or UTF-16 with its BOM) to the profile reader, then looks
// up the sections and keys its lines name. Beyond not crashing: a value is never longer than the
// buffer allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolva/platform/profile.h"
#include "tolva/platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto profile = tolva::platform::ProfileFile::Parse(text);
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with('[')) {
            section = std::string(line.substr(1, line.find(']') - 1));
        }
        const std::string key(line.substr(0, line.find('=')));
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{8}, std::size_t{260}}) {
            const std::string value = profile.Get(section, key, "fallback", buffer);
            if (tolva::platform::Utf16Length(value) >= buffer && !(buffer == 1 && value.empty())) {
                std::abort();
            }
        }
        static_cast<void>(profile.Has(section, key));
        start = end + 1;
    }
    return 0;
}
