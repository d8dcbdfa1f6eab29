#pragma once

#include <string_view>

namespace tolva::host {

// True when `text` (UTF-8) matches `pattern` by the host's wildcard rules.
[[nodiscard]] bool WcMatch(std::string_view text, std::string_view pattern);

}  // namespace tolva::host
