/*
 * Keeps the package-signing key pair in the data folder and makes the minisign signature served
 * for an offered package, in whichever mode tests have chosen. EnsurePackageKey runs first: it
 * loads or creates the secret key and keeps the public file in step with it, and that key then
 * builds a PackageSigning. Set changes mode and version under the same mutex that SignatureFor
 * holds for its whole run, so each signature is made under one consistent mode. SignatureFor
 * caches each text by file state, version and mode, so repeated requests get identical bytes until
 * one of those changes.
 */
#include "package_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include <tolva/platform/fd.h>

#include "text.h"

namespace tolva::cloud {

namespace fs = std::filesystem;

namespace {

// More is a test that keeps changing versions; the next request makes its signature again.
constexpr std::size_t kMadeLimit = 64;

// Always returns false, so a caller can write `return Failed(...)`. The message is dropped when no
// error string was passed.
bool Failed(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

// Through a temporary file, so that a crash never leaves half a key behind.
bool WriteFileAtomically(const fs::path& file, const std::string& text, mode_t mode,
                         std::string* error) {
    // Kept beside the target, so the final rename stays within one directory.
    const fs::path temp = file.string() + ".tmp";
    (void)::unlink(temp.c_str());
    // A temp file left by an earlier failed run was removed just above, because O_EXCL refuses to
    // open a file that already exists.
    platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    platform::Error failure;
    bool ok = fd.Valid();
    if (!ok) {
        platform::FailErrno(&failure, "cannot create", temp);
    } else if (::fchmod(fd.Get(), mode) != 0 || !platform::WriteAll(fd.Get(), text) ||
               ::fsync(fd.Get()) != 0 || !fd.Close()) {
        // Reached when fchmod, the write, fsync or close fails. fchmod sets the exact mode,
        // because the mode given to open is reduced by the umask. fsync makes the bytes durable
        // before the rename exposes them.
        ok = platform::FailErrno(&failure, "cannot write", temp);
    } else if (::rename(temp.c_str(), file.c_str()) != 0) {
        // rename replaces an existing file in one step, so a reader sees either the whole old file
        // or the whole new one.
        ok = platform::FailErrno(&failure, "cannot replace", file);
    }
    // Any failure removes the temp file and leaves the earlier target untouched.
    if (!ok) {
        (void)::unlink(temp.c_str());
        return Failed(error, failure.message);
    }
    return true;
}

}  // namespace

std::optional<minisign::SecretKey> EnsurePackageKey(const fs::path& dataDir, std::string* error) {
    const auto keyFile = dataDir / kPackageKeyFile;
    const auto publicFile = dataDir / kPackagePublicKeyFile;
    std::optional<minisign::SecretKey> key;
    std::error_code ec;
    // An existing key that cannot be read or parsed is reported as an error rather than replaced,
    // so a key already in use is never overwritten by a new one.
    if (fs::exists(keyFile, ec)) {
        std::string text;
        platform::Error failure;
        if (platform::ReadWholeFile(keyFile, text, 4096, &failure)) {
            key = minisign::ParseSecretKeyText(text, &failure);
        }
        if (!key) {
            Failed(error, "unusable " + keyFile.string() + ": " + failure.message);
            return std::nullopt;
        }
    } else {
        // The error code is ignored here; a folder that cannot be made shows up as the key write
        // below failing.
        fs::create_directories(dataDir, ec);
        platform::Error failure;
        key = minisign::GenerateKey(&failure);
        if (!key) {
            Failed(error, failure.message);
            return std::nullopt;
        }
        // Mode 0600 leaves the secret key readable by its owner only.
        if (!WriteFileAtomically(keyFile, minisign::SecretKeyText(*key), 0600, error)) {
            return std::nullopt;
        }
    }
    // The public half is written again whenever it does not match the key.
    const auto publicText = minisign::PublicKeyFile(minisign::PublicHalf(*key));
    // Compared with the file's current bytes, so a missing, stale or edited public file is
    // rewritten with mode 0644, and a matching one is left alone.
    if (ReadFileBytes(publicFile) != publicText &&
        !WriteFileAtomically(publicFile, publicText, 0644, error)) {
        return std::nullopt;
    }
    return key;
}

std::optional<SignatureMode> SignatureModeFromName(const std::string& name) {
    // Tries the five modes in turn against their names; an unknown name such as "bad" gives
    // nullopt.
    for (const auto mode : {SignatureMode::kGood, SignatureMode::kMissing, SignatureMode::kWrong,
                            SignatureMode::kOtherKey, SignatureMode::kLegacy}) {
        if (name == SignatureModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

const char* SignatureModeName(SignatureMode mode) {
    switch (mode) {
        case SignatureMode::kGood:
            return "good";
        case SignatureMode::kMissing:
            return "missing";
        case SignatureMode::kWrong:
            return "wrong";
        case SignatureMode::kOtherKey:
            return "other-key";
        case SignatureMode::kLegacy:
            return "legacy";
    }
    // Reached only for a value outside the enumerators.
    return "good";
}

PackageSigning::PackageSigning(minisign::SecretKey key, fs::path dataDir)
    : key_(key), dataDir_(std::move(dataDir)) {}

std::string PackageSigning::PublicKeyLine() const {
    return minisign::PublicKeyLine(minisign::PublicHalf(key_));
}

// Takes effect at the next SignatureFor. Cached texts are keyed by mode and version, so the cache
// needs no clearing here.
void PackageSigning::Set(SignatureMode mode, const std::string& version) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    version_ = version;
}

SignatureMode PackageSigning::Mode() const {
    const std::lock_guard lock(mutex_);
    return mode_;
}

std::string PackageSigning::VersionOverride() const {
    const std::lock_guard lock(mutex_);
    return version_;
}

std::optional<std::string> PackageSigning::SignatureFor(const fs::path& package,
                                                        const std::string& name,
                                                        const std::string& version,
                                                        std::string* error) {
    // Held for the whole call, so concurrent requests are served one at a time and otherKey_ is
    // generated at most once.
    const std::lock_guard lock(mutex_);
    if (mode_ == SignatureMode::kMissing) {
        Failed(error, "no signature is served");
        return std::nullopt;
    }
    std::error_code ec;
    const auto size = fs::file_size(package, ec);
    // last_write_time is skipped once file_size has failed, so ec keeps the first failure for the
    // message.
    const auto changed = ec ? fs::file_time_type{} : fs::last_write_time(package, ec);
    if (ec) {
        Failed(error, "cannot look at " + package.string() + ": " + ec.message());
        return std::nullopt;
    }
    // A non-empty override from Set replaces the version the caller offers.
    const auto named = version_.empty() ? version : version_;
    // A rewrite of the package changes its size or modification time, so the request misses the
    // cache, e.g. "pkg\n1048576\n<ticks>\npkg.bin\n1.2\ngood".
    const auto state = package.string() + "\n" + std::to_string(size) + "\n" +
                       std::to_string(changed.time_since_epoch().count()) + "\n" + name + "\n" +
                       named + "\n" + SignatureModeName(mode_);
    if (const auto found = made_.find(state); found != made_.end()) {
        return found->second;
    }

    // The timestamp is taken when the text is first made; cached copies keep it.
    const auto comment =
        "timestamp:" + std::to_string(NowSeconds()) + "\tfile:" + name + "\tversion:" + named;
    fs::path signedFile = package;
    const minisign::SecretKey* key = &key_;
    if (mode_ == SignatureMode::kWrong) {
        // The right key over other bytes: it parses, names the right key, and fails to verify.
        signedFile = dataDir_ / "package-signing.other";
        // The scratch file is written again for each new state, and then signed with the right
        // key.
        if (!WriteFileAtomically(signedFile, "not the package " + name + "\n", 0644, error)) {
            return std::nullopt;
        }
    } else if (mode_ == SignatureMode::kOtherKey) {
        // Made once and kept for the object's life, so every other-key signature names the same
        // foreign key.
        if (!otherKey_) {
            platform::Error failure;
            otherKey_ = minisign::GenerateKey(&failure);
            if (!otherKey_) {
                Failed(error, failure.message);
                return std::nullopt;
            }
        }
        key = &*otherKey_;
    }
    platform::Error failure;
    auto text =
        minisign::SignFile(signedFile, *key, comment, mode_ == SignatureMode::kLegacy, &failure);
    if (!text) {
        Failed(error, failure.message);
        return std::nullopt;
    }
    // Cleared all at once rather than trimmed: with 64 states cached, the next new state starts a
    // fresh map.
    if (made_.size() >= kMadeLimit) {
        made_.clear();
    }
    made_.emplace(state, *text);
    return text;
}

}  // namespace tolva::cloud
