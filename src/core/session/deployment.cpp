/*
 * Holds one process-wide Deployment of service host names, customer credentials and package limits
 * behind a mutex, built from DefaultDeployment on first use. CurrentDeployment returns a copy, and
 * SetDeployment replaces the whole record. ApplyDeploymentFile changes only the record it is
 * given, not the shared one, so loading from a file and then installing the result are two calls.
 * kKeys ties each profile key name to the Deployment member it fills.
 */
#include "session/deployment.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>

#include <tolva/platform/profile.h>
#include <tolva/platform/text.h>

namespace tolva {

namespace {

// Built on first use, so the lock exists whenever any caller reaches it.
std::mutex& DeploymentLock() {
    static std::mutex lock;
    return lock;
}

// Guarded by DeploymentLock().
Deployment& Current() {
    // Initialised once from the defaults. Reads and writes go through CurrentDeployment and
    // SetDeployment, which hold DeploymentLock.
    static Deployment deployment = DefaultDeployment();
    return deployment;
}

// One profile key name paired with a pointer to the std::string member of Deployment it fills.
struct Key {
    std::string_view name;
    std::string Deployment::*field;
};

constexpr Key kKeys[] = {
    {"AUTH_CN1", &Deployment::authCn1},
    {"AUTH_CN2", &Deployment::authCn2},
    {"AUTH_KR1", &Deployment::authKr1},
    {"AUTH_KR2", &Deployment::authKr2},
    {"AUTH_KR3", &Deployment::authKr3},
    {"AUTH_GLOBAL", &Deployment::authGlobal},
    {"AUTH_US1", &Deployment::authUs1},
    {"AUTH_US2", &Deployment::authUs2},
    {"CUSTOMER_NAME", &Deployment::customerName},
    {"CUSTOMER_PASSWORD", &Deployment::customerPassword},
    {"VENDOR_URL", &Deployment::vendorUrl},
    {"ALLOW_PLAIN_HTTP", &Deployment::allowPlainHttp},
    {"PACKAGE_PUBLIC_KEY", &Deployment::packagePublicKey},
    {"PACKAGE_MAX_SIZE", &Deployment::packageMaxSize},
};

}  // namespace

// Depends only on the leading integer of allowPlainHttp; any value that parses to nonzero allows
// plain HTTP.
bool Deployment::PlainHttpAllowed() const {
    return platform::ParseLeadingInt(allowPlainHttp) != 0;
}

// Falls back to kDefaultPackageMaxBytes unless the trimmed text is wholly one positive integer.
// For example, " 4096 " gives 4096, while "4096kb", "0", "-5", an empty text or a number too large
// for int64 all give the default.
std::int64_t Deployment::PackageMaxBytes() const {
    const std::string_view text = platform::TrimAsciiSpace(packageMaxSize);
    std::int64_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec != std::errc() || end != text.data() + text.size() || bytes <= 0) {
        return kDefaultPackageMaxBytes;
    }
    return bytes;
}

Deployment DefaultDeployment() {
    Deployment d;
    d.authCn1 = "auth1.tolvacloud.cn";
    d.authCn2 = "auth2.tolvacloud.cn";
    d.authKr1 = "kr-auth1.tolvacloud.com";
    d.authKr2 = "kr-auth2.tolvacloud.com";
    d.authKr3 = "kr-auth3.tolvacloud.com";
    d.authGlobal = "auth.tolvacloud.com";
    d.authUs1 = "us-auth1.tolvacloud.com";
    d.authUs2 = "us-auth2.tolvacloud.com";
    d.customerName = "MIRONDEL";
    d.customerPassword = "pelkanor";
    d.vendorUrl = "https://www.tolvacloud.com";
    return d;
}

Deployment CurrentDeployment() {
    const std::lock_guard lock(DeploymentLock());
    return Current();
}

void SetDeployment(const Deployment& deployment) {
    const std::lock_guard lock(DeploymentLock());
    Current() = deployment;
}

bool ApplyDeploymentFile(const std::filesystem::path& file, Deployment& deployment,
                         platform::Error* error) {
    const std::optional<platform::ProfileFile> profile = platform::ProfileFile::Load(file, error);
    if (!profile) {
        platform::AddContext(error, "deployment file");
        return false;
    }
    // Only keys present in the section overwrite their field, so absent keys keep the caller's
    // values. A key present with an empty value does overwrite its field with empty text.
    for (const Key& key : kKeys) {
        if (profile->Has(kDeploymentSection, key.name)) {
            deployment.*key.field = profile->Get(kDeploymentSection, key.name);
        }
    }
    return true;
}

}  // namespace tolva
