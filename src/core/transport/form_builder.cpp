/*
 * Builds an application/x-www-form-urlencoded text by appending name=value pairs joined by "&".
 * Encode escapes each byte, and both Add overloads pass names and values through it.
 */
#include "transport/form_builder.h"

namespace tolva {

std::string FormBuilder::Encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned cast keeps UTF-8 bytes of 0x80 and above positive, so the shifts below
        // index kHex within its 16 digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // '&' is 0x26, so 0x26 >> 4 = 2 and 0x26 & 0x0F = 6 give "%26". The byte 0xC3 gives
            // "%C3".
            out.push_back(kHex[byte >> 4U]);
            out.push_back(kHex[byte & 0x0FU]);
        }
    }
    return out;
}

FormBuilder& FormBuilder::Add(std::string_view name, std::string_view value) {
    // The separator goes only between pairs, so Add("a", "1").Add("b", "x y") yields "a=1&b=x+y".
    if (!text_.empty()) {
        text_.push_back('&');
    }
    text_ += Encode(name);
    text_.push_back('=');
    text_ += Encode(value);
    return *this;
}

FormBuilder& FormBuilder::Add(std::string_view name, std::int64_t value) {
    // The temporary from to_string lives to the end of this full expression, so Add has encoded it
    // into text_ before it is destroyed.
    return Add(name, std::string_view(std::to_string(value)));
}

}  // namespace tolva
