#pragma once
// What the cloud manager's parts share: the settings, the chosen server and its addresses, the
// signed-in user, the customer record and the clock. The parts hold it by reference; none of them
// needs the manager.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <tolva/platform/clock.h>

#include "models/session_records.h"
#include "transport/form_builder.h"

namespace tolva {

inline constexpr std::string_view kClientType = "TolvaCloudArch";
inline constexpr std::string_view kClientVersion = "V2018";
inline constexpr std::string_view kClientLanguage = "zh-cn";

// Whether the client's language is one the services speak ("zh-cn", "en-ww").
[[nodiscard]] bool IsClientLanguageSupported();

class SessionState {
public:
    SessionState() = default;
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    // Lookup ignores case; a null or unknown key gives the empty text.
    [[nodiscard]] std::string GetSetting(const char* key) const;
    // Stores under the upper-cased key. The first value stored for a key is the one that counts:
    // a key already present keeps its value and gives -1; a null key gives -1. Otherwise the new
    // number of entries.
    std::int32_t SetSetting(const char* key, const char* value);
    // The integer value of the "DEBUG" setting (0 when empty).
    [[nodiscard]] int DebugLevel() const;

    [[nodiscard]] bool IsSignedIn() const { return user.userId >= 0 && !user.userToken.empty(); }
    [[nodiscard]] bool HasCustomerInfo() const {
        return customer.id >= 0 && !customer.token.empty();
    }
    // The start of a signed-in user's request: "uid" and, unless `tokenName` is empty, the token
    // under that name.
    [[nodiscard]] FormBuilder UserForm(std::string_view tokenName = "userToken") const;

    // Server selection writes the server on the main thread while the background update check
    // reads its global address: both take the server lock. Readers on the main thread need not.
    void SetCurrentServer(const ServerRecord& record) {
        const std::lock_guard lock(serverMutex_);
        server = record.info;
        endpoints = record.endpoints;
    }
    [[nodiscard]] std::string GlobalServerUrl() const {
        const std::lock_guard lock(serverMutex_);
        return endpoints.global_server;
    }

    // Seconds since 1970 (sign-in record times, avatar age, cache age).
    void SetClock(platform::Clock& source) { clock_ = &source; }
    [[nodiscard]] std::int64_t Now() const { return clock_->Seconds(); }

    ServerEndpoints endpoints;
    ServerInfo server;
    UserInfo user;
    CustomerInfo customer;

private:
    mutable std::mutex serverMutex_;
    std::map<std::string, std::string> settings_;
    platform::Clock* clock_ = &platform::SystemClock();
};

}  // namespace tolva
