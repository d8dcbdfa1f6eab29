#pragma once
// The vendor's package signature: a key pair kept in the data folder, and the minisign signature
// of the offered package served beside it. Tests switch what is served to a missing, wrong,
// foreign-key or legacy signature, or to one that names another version.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "signature/minisign.h"

namespace tolva::cloud {

inline constexpr const char* kPackageKeyFile = "package-signing.key";
inline constexpr const char* kPackagePublicKeyFile = "package-signing.pub";

// The key pair of `dataDir`, made (and written there) when missing.
std::optional<minisign::SecretKey> EnsurePackageKey(const std::filesystem::path& dataDir,
                                                    std::string* error);

enum class SignatureMode { kGood, kMissing, kWrong, kOtherKey, kLegacy };
std::optional<SignatureMode> SignatureModeFromName(const std::string& name);
const char* SignatureModeName(SignatureMode mode);

class PackageSigning {
public:
    // `dataDir` holds the scratch file of the "wrong" signature.
    PackageSigning(minisign::SecretKey key, std::filesystem::path dataDir);

    [[nodiscard]] std::string PublicKeyLine() const;
    // What the signature route serves from now on; an empty `version` names the offer's.
    void Set(SignatureMode mode, const std::string& version);
    [[nodiscard]] SignatureMode Mode() const;
    [[nodiscard]] std::string VersionOverride() const;

    // The ".minisig" text for `package` (served as `name`, offered as `version`), made once per
    // file state, version and mode; nothing in mode "missing" or when the file cannot be read.
    std::optional<std::string> SignatureFor(const std::filesystem::path& package,
                                            const std::string& name, const std::string& version,
                                            std::string* error);

private:
    mutable std::mutex mutex_;
    minisign::SecretKey key_;
    std::filesystem::path dataDir_;
    std::optional<minisign::SecretKey> otherKey_;  // made when first asked for
    SignatureMode mode_ = SignatureMode::kGood;
    std::string version_;
    std::map<std::string, std::string> made_;  // by file state, version and mode
};

}  // namespace tolva::cloud
