#pragma once
// Byte strings and wide text. Texts are UTF-8 in memory; both code pages the client names (UTF-8
// for the wire, the ANSI code page for JSON and the host name) are UTF-8 here, so nothing is lost.
#include <string>
#include <string_view>

namespace tolva {

enum class CodePage { Utf8, Ansi };

// Both stop at the first NUL, as the conversions of terminated strings do.
[[nodiscard]] std::string WideToMultiByte(std::u16string_view wide, CodePage codePage);
[[nodiscard]] std::u16string MultiByteToWide(std::string_view bytes, CodePage codePage);

}  // namespace tolva
