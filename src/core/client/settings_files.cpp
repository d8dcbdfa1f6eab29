#include "client/settings_files.h"

#include <tolva/platform/error.h>
#include <tolva/platform/profile.h>
#include <tolva/platform/text.h>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "session/deployment.h"

namespace tolva {

namespace {

// Keys copied into the settings at load, before "DEBUG" which is read on its own.
constexpr const char* kCopiedKeys[] = {"AUTHLINK"};

}  // namespace

bool ApplyCloudIni(const std::optional<std::filesystem::path>& file, CCloudMgr& mgr) {
    if (!file) {
        return true;
    }
    // A file that is found but cannot be read reads as empty, as the profile API would.
    const auto ini = platform::ProfileFile::Load(*file).value_or(platform::ProfileFile{});
    for (const char* key : kCopiedKeys) {
        mgr.SetSetting(key, ini.Get(kSettingsSection, key).c_str());
    }
    mgr.SetSetting("DEBUG", ini.Get(kSettingsSection, "DEBUG").c_str());
    return platform::ParseLeadingInt(ini.Get(kSettingsSection, "AUTOUPDATE")) != 0;
}

void ApplyDeployment(const std::optional<std::filesystem::path>& file) {
    if (!file) {
        return;
    }
    Deployment deployment = CurrentDeployment();
    if (platform::Error error; !ApplyDeploymentFile(*file, deployment, &error)) {
        log::Warning(error.message);
        return;
    }
    SetDeployment(deployment);
}

}  // namespace tolva
