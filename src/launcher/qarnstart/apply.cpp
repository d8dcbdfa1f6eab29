/*
 * Applies an update package to an installation folder. The package is opened from the given
 * descriptor when there is one, or else by path. Its layout, total size and the folder's free
 * space are checked before anything is written. Every entry is then staged beside its target, and
 * files other programs hold open are settled through the hooks before all staged files are renamed
 * into place at once. Any failure after opening logs the reason, calls the failure hook and
 * reports the package as not applied. Deployment settings supply the package key and size limit,
 * used for minisign checks and for replacing the launcher's own file alone.
 */
#include "launcher/apply.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <charconv>
#include <optional>

#include <signature/minisign.h>
#include <tolva/platform/fd.h>
#include <tolva/platform/file_use.h>
#include <tolva/platform/profile.h>
#include <tolva/platform/text.h>

#include "package/package_reader.h"
#include "package/staged_install.h"

namespace tolva::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDeploymentFile = "Deployment.ini";
constexpr const char* kDeploymentSection = "Deployment";
// A signature file is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kLongestSignature = std::size_t{64} * 1024;

bool IsNamed(const std::string& entry, const char* name) {
    return platform::EqualsIgnoreAsciiCase(entry, name);
}

void Log(const ApplyHooks& hooks, const std::string& line) {
    if (hooks.log) {
        hooks.log(line);
    }
}

// The result is taken by value so that flags gathered before the failure, such as ruleFileSeen,
// come back with applied forced to false.
ApplyResult Failed(const ApplyHooks& hooks, ApplyResult result, const std::string& why) {
    Log(hooks, "update failed: " + why);
    if (hooks.showFailure) {
        hooks.showFailure();
    }
    result.applied = false;
    return result;
}

bool OpenPackage(package::PackageReader& reader, const fs::path& package,
                 const ApplyOptions& options, package::Failure* failure) {
    return options.packageFd >= 0 ? reader.Open(options.packageFd, failure)
                                  : reader.Open(package, failure);
}

// Counts only the blocks open to unprivileged use, times the fragment size: 1000 available blocks
// of 4096 bytes give 4,096,000 bytes. There is no value when statvfs fails.
std::optional<std::uint64_t> FreeSpace(const fs::path& folder) {
    struct statvfs fsInfo {};
    if (::statvfs(folder.c_str(), &fsInfo) != 0) {
        return std::nullopt;
    }
    return std::uint64_t{fsInfo.f_bavail} * fsInfo.f_frsize;
}

}  // namespace

LauncherDeployment ReadLauncherDeployment(const fs::path& folder) {
    LauncherDeployment deployment;
    const auto profile = platform::ProfileFile::Load(folder / kDeploymentFile);
    // Without a readable file, the key stays empty and the size keeps its default.
    if (!profile) {
        return deployment;
    }
    deployment.publicKey = profile->Get(kDeploymentSection, "PACKAGE_PUBLIC_KEY");
    const std::string size = profile->Get(kDeploymentSection, "PACKAGE_MAX_SIZE");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
    // Only a whole decimal number above zero replaces the default. Values such as "200MB", "0" or
    // an empty string leave it as it was.
    if (ec == std::errc() && end == size.data() + size.size() && value > 0) {
        deployment.maxPackageSize = value;
    }
    return deployment;
}

bool CheckPackageSignature(int packageFd, const fs::path& signatureFile,
                           const std::string& publicKey, std::string* why) {
    const auto fail = [why](std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return false;
    };
    // Without a key nothing can be verified, so the check fails instead of letting the package
    // through.
    if (publicKey.empty()) {
        return fail("no package key is configured (PACKAGE_PUBLIC_KEY)");
    }
    platform::Error error;
    const auto key = minisign::ParsePublicKey(publicKey, &error);
    if (!key) {
        return fail("the configured package key is not usable: " + error.message);
    }
    std::string text;
    if (!platform::ReadWholeFile(signatureFile, text, kLongestSignature, &error)) {
        return fail("no signature: " + error.message);
    }
    const auto signature = minisign::ParseSignature(text, &error);
    if (!signature) {
        return fail("the signature cannot be read: " + error.message);
    }
    if (!minisign::VerifyFile(packageFd, *signature, *key, &error)) {
        return fail("the signature does not match: " + error.message);
    }
    return true;
}

ApplyResult ApplyPackage(const fs::path& package, const fs::path& folder, const ApplyHooks& hooks,
                         const ApplyOptions& options) {
    ApplyResult result;
    package::PackageReader reader;
    package::Failure failure;
    if (!OpenPackage(reader, package, options, &failure)) {
        // Missing, locked, not an archive: nothing to apply, so it goes.
        Log(hooks, "package not opened: " + failure.message);
        result.applied = true;
        return result;
    }
    // Everything that can be known before a byte is written is checked first.
    if (!reader.CheckLayout(&failure)) {
        return Failed(hooks, result, failure.message);
    }
    const std::uint64_t total = reader.TotalSize();
    if (total > options.maxSize) {
        return Failed(hooks, result,
                      "the package holds " + std::to_string(total) + " bytes, more than the " +
                          std::to_string(options.maxSize) + " allowed");
    }
    // When the free space cannot be read, this check is skipped and staging goes ahead.
    if (const auto free = FreeSpace(folder); free && *free < total) {
        return Failed(hooks, result,
                      "not enough space: " + std::to_string(total) + " bytes needed, " +
                          std::to_string(*free) + " free");
    }

    package::StagedInstall install(folder);
    const int count = reader.EntryCount();
    for (int i = 0; i < count; ++i) {
        if (hooks.progress) {
            // Runs from 0 up to but not including 100: entry 3 of 4 reports 75. With zero entries
            // the loop never runs, so the division never sees zero.
            hooks.progress(i * 100 / count);
        }
        // Set even when staging fails later, since Failed returns the result with this flag kept.
        if (IsNamed(reader.EntryName(i), kRuleFileName)) {
            result.ruleFileSeen = true;
        }
        if (!install.Stage(reader, i, &failure)) {
            return Failed(hooks, result, failure.message);
        }
    }

    // Nothing has changed yet. Targets other programs hold open are asked about now, before the
    // first one is replaced.
    const auto& files = install.Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A new file cannot be held by anyone, so only targets that already exist are checked.
        if (!files[i].replacing || !platform::IsOpenElsewhere(files[i].target)) {
            continue;
        }
        // Skip deletes this entry's temporary, so Commit leaves the old launcher where it is.
        if (IsNamed(files[i].entryName, kLauncherName)) {
            // The running launcher: replaced by "/p" of the updater.
            install.Skip(i);
            continue;
        }
        // Asked as often as it is still held after Retry.
        do {
            // With no hook, or any answer other than Retry, the run is given up. The StagedInstall
            // destructor then removes the temporaries, the marker and the folders it made.
            if (!hooks.askInUse || hooks.askInUse(files[i].entryName) != InUseAnswer::Retry) {
                return Failed(hooks, result, "in use: " + files[i].target);
            }
        } while (platform::IsOpenElsewhere(files[i].target));
    }
    // Commit syncs once and then renames in entry order. A failed rename stops the loop, and files
    // renamed before it stay in place.
    if (!install.Commit(&failure)) {
        return Failed(hooks, result, failure.message);
    }
    result.applied = true;
    return result;
}

bool ReplaceLauncherOnly(const fs::path& package, const fs::path& folder,
                         const ApplyOptions& options) {
    package::PackageReader reader;
    package::Failure failure;
    // Neither free space nor staging is involved here. The first entry whose name matches the
    // launcher's, ignoring ASCII case, is extracted straight into the folder.
    if (!OpenPackage(reader, package, options, &failure) || !reader.CheckLayout(&failure)) {
        return false;
    }
    for (int i = 0; i < reader.EntryCount(); ++i) {
        const package::EntryRecord* entry = reader.Entry(i);
        if (IsNamed(entry->name, kLauncherName)) {
            // Limited by that entry's own size, not by the package total.
            if (entry->size > options.maxSize) {
                return false;
            }
            // The running launcher's own file: the program keeps running from the old one
            // while the new one takes its name.
            return reader.Extract(i, folder, &failure, package::PackageReader::InUse::Replace);
        }
    }
    // A package without the launcher's file changes nothing and reports false.
    return false;
}

}  // namespace tolva::launcher
