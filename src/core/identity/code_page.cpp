/*
 * Converts between UTF-16 and UTF-8 whatever code page is passed, after cutting the input at its
 * first NUL.
 */
#include "identity/code_page.h"

#include <tolva/platform/text.h>

namespace tolva {

namespace {

template <typename Char>
std::basic_string_view<Char> UpToTerminator(std::basic_string_view<Char> text) {
    // With no NUL, find returns npos and the whole view is converted.
    const auto end = text.find(Char{});
    return end == std::basic_string_view<Char>::npos ? text : text.substr(0, end);
}

}  // namespace

std::string WideToMultiByte(std::u16string_view wide, CodePage /*codePage*/) {
    return platform::Utf16ToUtf8(UpToTerminator(wide));
}

std::u16string MultiByteToWide(std::string_view bytes, CodePage /*codePage*/) {
    return platform::Utf8ToUtf16(UpToTerminator(bytes));
}

}  // namespace tolva
