#pragma once
// What the update layer asks of the session and the deployment around it, which it does not link:
// the plug-in answers for its cloud manager.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolva {

// Which packages the deployment trusts.
struct PackageRules {
    // A package may also come over plain http (a service on loopback).
    bool plainHttpAllowed = false;
    // The base64 line of the minisign key that signs packages; empty: none is trusted.
    std::string publicKey;
    std::int64_t maxBytes = 0;
};

class UpdateSession {
public:
    virtual ~UpdateSession() = default;

    // The address of the upgrade service (the current server's global address); any thread.
    [[nodiscard]] virtual std::string UpgradeServerUrl() = 0;
    [[nodiscard]] virtual std::string ClientType() = 0;
    // Whether somebody is signed in; the background check asks it from its own thread.
    [[nodiscard]] virtual bool IsSignedIn() = 0;
    // A file along the host's support path; none without a host. Main thread only.
    [[nodiscard]] virtual std::optional<std::filesystem::path> LocateSupportFile(
        const char* name) = 0;
    // The rules in use now; any thread.
    [[nodiscard]] virtual PackageRules CurrentPackageRules() = 0;

protected:
    UpdateSession() = default;
    UpdateSession(const UpdateSession&) = default;
    UpdateSession& operator=(const UpdateSession&) = default;
};

}  // namespace tolva
