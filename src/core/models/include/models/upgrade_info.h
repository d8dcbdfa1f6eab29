#pragma once
// The answer of the update check, and its reader.
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva {

struct UpgradeInfo {
    bool state = false;  // an upgrade is offered for the version sent
    std::string code;
    std::string message;
    std::int32_t beta = 0;  // non-zero: the offered version is a test version
    std::int32_t forced = 1;
    std::string latestVersion;
    std::string upgradeUrl;  // the package's address
};

// Reads an answer of the upgrade service into `info`: "state" is cleared first, every other key
// is read only when present (an absent one keeps its field), and the payload "rs" may be an
// object or the JSON text of one. False, with state cleared, when the answer or the payload text
// is not JSON; otherwise the state read.
[[nodiscard]] bool ReadUpgradeAnswer(std::string_view answer, UpgradeInfo& info);

// The leading decimal number of a version text as the C runtime's atof reads it ("3.0.2" and
// "3.0.1" are both 3.0; no number is 0).
[[nodiscard]] double LeadingVersionNumber(std::string_view version);
// Whether `offered` counts as newer than `downloaded`: their leading numbers differ by more than
// 0.001.
[[nodiscard]] bool IsNewerVersion(std::string_view offered, std::string_view downloaded);

}  // namespace tolva
