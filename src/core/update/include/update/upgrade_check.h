#pragma once
// The update check: one request to the upgrade service and the answer it keeps.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "models/upgrade_info.h"

namespace tolva {

// The support files the update check reads; none when the host's support path has none.
struct UpgradeCheckFiles {
    std::optional<std::filesystem::path> product;   // "Qarn.ini"
    std::optional<std::filesystem::path> settings;  // "Cloud.ini"
};

class UpgradeCheck {
public:
    // One request to `serverUrl`'s upgrade service with the installed version ("SubVer" of the
    // product file from its first digit) and the "BETA" of the settings file; the stored answer
    // is updated from it. False without a request when there is no version, and when the
    // request fails (the stored answer then stays as it was); otherwise the offer's state. Safe
    // on any thread: it asks nothing of the host.
    bool Check(const UpgradeCheckFiles& files, const std::string& serverUrl,
               std::string_view clientType);
    // Copies the last answer.
    void GetUpgradeInfo(UpgradeInfo& info);

private:
    std::mutex mutex_;
    UpgradeInfo answer_;
};

}  // namespace tolva
