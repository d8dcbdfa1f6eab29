#pragma once
// Form bodies and query strings, every value percent-encoded (application/x-www-form-urlencoded)
// so that "&", "=", "+", "%", blanks and non-ASCII text reach the service intact.
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva {

class FormBuilder {
public:
    FormBuilder& Add(std::string_view name, std::string_view value);
    FormBuilder& Add(std::string_view name, std::int64_t value);
    // "a=1&b=2".
    [[nodiscard]] const std::string& Text() const { return text_; }

    // Letters, digits and "*-._" stay; a blank becomes "+"; every other byte "%XX".
    [[nodiscard]] static std::string Encode(std::string_view text);

private:
    std::string text_;
};

}  // namespace tolva
