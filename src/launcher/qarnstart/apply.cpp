#include "launcher/apply.h"

#include <tolva/platform/text.h>

#include "package/package_reader.h"

namespace tolva::launcher {

namespace {

bool IsNamed(const std::string& entry, const char* name) {
    return platform::EqualsIgnoreAsciiCase(entry, name);
}

}  // namespace

ApplyResult ApplyPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                         const ApplyHooks& hooks) {
    ApplyResult result;
    package::PackageReader reader;
    package::Failure failure;
    if (!reader.Open(package, &failure)) {
        // Missing, locked, not an archive: nothing to apply, so it goes.
        result.applied = true;
        return result;
    }
    const int count = reader.EntryCount();
    for (int i = 0; i < count; ++i) {
        if (hooks.progress) {
            hooks.progress(i * 100 / count);
        }
        const std::string name = reader.EntryName(i);
        if (IsNamed(name, kRuleFileName)) {
            result.ruleFileSeen = true;
        }
        while (!reader.Extract(i, folder, &failure)) {
            const bool cannotWrite =
                failure.reason == package::kTargetInUse || failure.reason == package::kFileError;
            if (cannotWrite && IsNamed(name, kLauncherName)) {
                break;  // the running launcher: replaced by "/p" of the updater
            }
            if (cannotWrite && hooks.askInUse && hooks.askInUse(name) == InUseAnswer::Retry) {
                continue;
            }
            if (hooks.showFailure) {
                hooks.showFailure();
            }
            return result;
        }
    }
    result.applied = true;
    return result;
}

bool ReplaceLauncherOnly(const std::filesystem::path& package,
                         const std::filesystem::path& folder) {
    package::PackageReader reader;
    package::Failure failure;
    if (!reader.Open(package, &failure)) {
        return false;
    }
    for (int i = 0; i < reader.EntryCount(); ++i) {
        if (IsNamed(reader.EntryName(i), kLauncherName)) {
            // The running launcher's own file: the program keeps running from the old one
            // while the new one takes its name.
            return reader.Extract(i, folder, &failure, package::PackageReader::InUse::Replace);
        }
    }
    return false;
}

}  // namespace tolva::launcher
