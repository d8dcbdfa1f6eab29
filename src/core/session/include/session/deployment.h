#pragma once
// Values of the deployment rather than of the code: the authentication hosts of the server-list
// service, the storage service's customer account, the vendor's web address and the key that
// signs update packages. The product's
// defaults are built in; a "Deployment.ini" beside "Cloud.ini" (section "Deployment") points them
// elsewhere, for example at the stand-in service, without rebuilding.
#include <cstdint>
#include <filesystem>
#include <string>

#include <tolva/platform/error.h>

namespace tolva {

struct Deployment {
    // Host names, optionally with a port and a path prefix ("127.0.0.1:8080/auth1"): each becomes
    // "https://<host>/v1/serverList", and "http://<host>/v1/serverList" after all of them when
    // plain http is allowed.
    std::string authCn1;
    std::string authCn2;
    std::string authKr1;
    std::string authKr2;
    std::string authKr3;
    std::string authGlobal;
    std::string authUs1;
    std::string authUs2;
    std::string customerName;
    std::string customerPassword;
    std::string vendorUrl;
    // "1" lets discovery fall back to plain http (a service on loopback without TLS); off, and by
    // default, a network attacker cannot make the client take an unprotected server list.
    std::string allowPlainHttp;
    // The base64 line of the minisign public key that signs update packages. Empty: no package
    // is trusted, so none is ever handed over.
    std::string packagePublicKey;
    // The largest update package in bytes; empty or not a positive number: 4 GiB.
    std::string packageMaxSize;

    [[nodiscard]] bool PlainHttpAllowed() const;
    [[nodiscard]] std::int64_t PackageMaxBytes() const;

    friend bool operator==(const Deployment&, const Deployment&) = default;
};

inline constexpr const char* kDeploymentFile = "Deployment.ini";
inline constexpr const char* kDeploymentSection = "Deployment";
inline constexpr std::int64_t kDefaultPackageMaxBytes = std::int64_t{4} << 30;

// The product's built-in values.
[[nodiscard]] Deployment DefaultDeployment();
// The values in use by this process (the defaults until SetDeployment). A copy, so that a
// deployment set meanwhile on another thread never changes texts under a reader.
[[nodiscard]] Deployment CurrentDeployment();
void SetDeployment(const Deployment& deployment);
// Overrides the keys present in the file ("AUTH_CN1", "AUTH_CN2", "AUTH_KR1".."AUTH_KR3",
// "AUTH_GLOBAL", "AUTH_US1", "AUTH_US2", "CUSTOMER_NAME", "CUSTOMER_PASSWORD", "VENDOR_URL",
// "ALLOW_PLAIN_HTTP", "PACKAGE_PUBLIC_KEY", "PACKAGE_MAX_SIZE"); false when the file cannot be read
// (the values stay).
[[nodiscard]] bool ApplyDeploymentFile(const std::filesystem::path& file, Deployment& deployment,
                                       platform::Error* error = nullptr);

}  // namespace tolva
