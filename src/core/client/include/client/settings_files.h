#pragma once
// The support files every front end reads at start, found along its support path: the settings
// file "Cloud.ini" and the deployment values of "Deployment.ini".
#include <filesystem>
#include <optional>

namespace tolva {

class CCloudMgr;

inline constexpr const char* kSettingsFile = "Cloud.ini";
inline constexpr const char* kSettingsSection = "Cloud";

// Copies "AUTHLINK" and "DEBUG" of the settings file into the manager's settings and returns the
// automatic-update flag: with no file it stays on; with a file it is on exactly when
// "AUTOUPDATE" holds a non-zero integer.
[[nodiscard]] bool ApplyCloudIni(const std::optional<std::filesystem::path>& file, CCloudMgr& mgr);

// Overrides the deployment values with those of a "Deployment.ini"; a file that cannot be read
// is logged and changes nothing.
void ApplyDeployment(const std::optional<std::filesystem::path>& file);

}  // namespace tolva
