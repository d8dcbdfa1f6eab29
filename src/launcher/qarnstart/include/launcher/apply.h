#pragma once
// What QarnStart does with a waiting update package, without a toolkit: check that it is the
// vendor's, apply it over the installation (every entry written whole beside its target first,
// then all put in place: progress, the rule file, files in use), or, in print mode, replace only
// the launcher's own program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tolva::launcher {

inline constexpr const char* kLauncherName = "QarnStart.exe";
inline constexpr const char* kLoaderName = "QarnLoader.exe";
inline constexpr const char* kRuleFileName = "load.rul";
inline constexpr const char* kSignatureSuffix = ".minisig";
// The largest package applied, counted uncompressed, unless the deployment says otherwise.
inline constexpr std::uint64_t kDefaultMaxPackageSize = std::uint64_t{4} << 30;

// The paths of an installation, all below the launcher's own folder.
struct Installation {
    std::filesystem::path folder;
    [[nodiscard]] std::filesystem::path Package() const { return folder / "Update" / "update.zip"; }
    [[nodiscard]] std::filesystem::path Signature() const {
        return folder / "Update" / (std::string("update.zip") + kSignatureSuffix);
    }
    [[nodiscard]] std::filesystem::path Loader() const { return folder / kLoaderName; }
};

// The values of the "Deployment.ini" beside the launcher that concern packages.
struct LauncherDeployment {
    std::string publicKey;  // "PACKAGE_PUBLIC_KEY": the base64 line of a minisign public key
    std::uint64_t maxPackageSize = kDefaultMaxPackageSize;  // "PACKAGE_MAX_SIZE", in bytes
};
[[nodiscard]] LauncherDeployment ReadLauncherDeployment(const std::filesystem::path& folder);

// Whether the package open as `packageFd` carries a valid signature of `publicKey` in
// `signatureFile`. False with the reason in `why` (no key configured, no signature, a forged or
// foreign one).
[[nodiscard]] bool CheckPackageSignature(int packageFd, const std::filesystem::path& signatureFile,
                                         const std::string& publicKey, std::string* why);

enum class InUseAnswer { Retry, Cancel };

struct ApplyHooks {
    // Before each entry: i × 100 / count.
    std::function<void(int position)> progress;
    // An entry whose target another program holds open: retry or give up.
    std::function<InUseAnswer(const std::string& entry)> askInUse;
    // The run failed (damage, a file not written, or given up): the failure message.
    std::function<void()> showFailure;
    // Why a run failed, for the launcher's log.
    std::function<void(const std::string& line)> log;
};

struct ApplyOptions {
    std::uint64_t maxSize = kDefaultMaxPackageSize;
    // Read the package from this descriptor (the one whose signature was checked) rather than
    // opening the path again.
    int packageFd = -1;
};

struct ApplyResult {
    bool applied = false;       // the package counts as applied (and is to be deleted)
    bool ruleFileSeen = false;  // an entry "load.rul" at the top level was reached
};

// Applies the package over `folder` in two steps: every entry is written beside its target and
// checked, and only then are they all put in place, so a failure changes nothing. A package that
// cannot be opened counts as applied. Before the targets are replaced, each one another program
// holds open is asked about (as often as it stays open) unless it is the launcher itself, which
// is left as it is.
[[nodiscard]] ApplyResult ApplyPackage(const std::filesystem::path& package,
                                       const std::filesystem::path& folder, const ApplyHooks& hooks,
                                       const ApplyOptions& options = {});

// Print mode: only the top-level "QarnStart.exe" of the package is extracted; any error is
// silent (the result only says whether it was replaced) and the package stays.
bool ReplaceLauncherOnly(const std::filesystem::path& package, const std::filesystem::path& folder,
                         const ApplyOptions& options = {});

}  // namespace tolva::launcher
