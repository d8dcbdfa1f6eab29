#pragma once
// What QarnStart does with a waiting update package, without a toolkit: apply it over the
// installation entry by entry (progress, the rule file, files in use), or, in print mode, replace
// only the launcher's own program.
#include <filesystem>
#include <functional>
#include <string>

namespace tolva::launcher {

inline constexpr const char* kLauncherName = "QarnStart.exe";
inline constexpr const char* kLoaderName = "QarnLoader.exe";
inline constexpr const char* kRuleFileName = "load.rul";

// The paths of an installation, all below the launcher's own folder.
struct Installation {
    std::filesystem::path folder;
    [[nodiscard]] std::filesystem::path Package() const { return folder / "Update" / "update.zip"; }
    [[nodiscard]] std::filesystem::path Loader() const { return folder / kLoaderName; }
};

enum class InUseAnswer { Retry, Cancel };

struct ApplyHooks {
    // Before each entry: i × 100 / count.
    std::function<void(int position)> progress;
    // An entry whose target cannot be written (another program holds it): retry or give up.
    std::function<InUseAnswer(const std::string& entry)> askInUse;
    // The run failed (damage, or given up): the failure message.
    std::function<void()> showFailure;
};

struct ApplyResult {
    bool applied = false;       // the package counts as applied (and is to be deleted)
    bool ruleFileSeen = false;  // an entry "load.rul" at the top level was reached
};

// Applies the package over `folder`. A package that cannot be opened counts as applied. A target
// that cannot be written is skipped silently when it is the launcher itself; for any other the
// hooks ask, as often as it fails, until retry works or the user gives up.
[[nodiscard]] ApplyResult ApplyPackage(const std::filesystem::path& package,
                                       const std::filesystem::path& folder,
                                       const ApplyHooks& hooks);

// Print mode: only the top-level "QarnStart.exe" of the package is extracted; any error is
// silent (the result only says whether it was replaced) and the package stays.
bool ReplaceLauncherOnly(const std::filesystem::path& package, const std::filesystem::path& folder);

}  // namespace tolva::launcher
