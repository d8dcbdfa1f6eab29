#pragma once
// The one object through which the plug-in reaches the cloud: signed-in user, customer record,
// chosen server and its addresses, discovery tables, settings. Operations are added here as the
// subsystems that give them behaviour are built.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "models/cloud_file_info.h"
#include "session/session_records.h"

namespace tolva {

class CCloudMgr {
public:
    static constexpr std::string_view kClientType = "TolvaCloudArch";
    static constexpr std::string_view kClientVersion = "V2018";
    static constexpr std::string_view kClientLanguage = "zh-cn";

    CCloudMgr() = default;
    CCloudMgr(const CCloudMgr&) = delete;
    CCloudMgr& operator=(const CCloudMgr&) = delete;
    virtual ~CCloudMgr() = default;

    // Item records. The caller owns a new record until it hands it to a list or frees it.
    [[nodiscard]] virtual CloudItemPtr NewItem();
    // Frees each element in order (each with its subtree), then empties the list.
    virtual void FreeItems(CloudItemList& items);
    // Null is ignored; children go first.
    virtual void FreeItem(CloudItemPtr item);

    [[nodiscard]] virtual bool IsLanguageSupported();
    [[nodiscard]] virtual bool IsSignedIn();
    [[nodiscard]] virtual bool HasCustomerInfo();

    // Copies the signed-in user into `info`; leaves it as it was when nobody is signed in.
    virtual bool GetUserInfo(UserInfo& info);
    [[nodiscard]] virtual std::string GetUserName();
    [[nodiscard]] virtual std::int32_t GetUserId();
    [[nodiscard]] virtual std::string GetUserToken();

    // Addresses of the current server, as they are (no server is selected here).
    [[nodiscard]] virtual std::string GetUserLoginUrl();
    [[nodiscard]] virtual std::string GetCloudServerUrl();
    [[nodiscard]] virtual std::string GetApiServerUrl();
    [[nodiscard]] virtual std::string GetUserProfileUrl();
    [[nodiscard]] virtual std::string GetYuntuServerUrl();
    [[nodiscard]] virtual std::string GetGlobalServerUrl();
    [[nodiscard]] virtual std::string GetUserServerUrl();
    [[nodiscard]] virtual std::string GetJzUrl();
    [[nodiscard]] virtual std::string GetClientType();

    // Lookup ignores case; a null or unknown key gives the empty text.
    [[nodiscard]] virtual std::string GetSetting(const char* key);
    // Stores under the upper-cased key. The first value stored for a key is the one that counts:
    // a key already present keeps its value and gives -1; a null key gives -1. Otherwise the new
    // number of entries.
    virtual std::int32_t SetSetting(const char* key, const char* value);

    // The integer value of the "DEBUG" setting (0 when empty).
    [[nodiscard]] int DebugLevel();

    // Session state, written by sign-in, restore and server selection.
    void SetSignedInUser(const UserInfo& user) { user_ = user; }
    void SetCustomer(const CustomerInfo& customer) { customer_ = customer; }
    void SetCurrentServer(const ServerRecord& server) {
        server_ = server.info;
        endpoints_ = server.endpoints;
    }
    [[nodiscard]] const ServerInfo& CurrentServer() const { return server_; }
    [[nodiscard]] const ServerEndpoints& CurrentEndpoints() const { return endpoints_; }
    [[nodiscard]] const CustomerInfo& Customer() const { return customer_; }

    // Guards the local-copy tables while transfers register their results.
    [[nodiscard]] std::mutex& WorkspaceLock() { return workspaceLock_; }

private:
    ServerEndpoints endpoints_;
    ServerInfo server_;
    UserInfo user_;
    CustomerInfo customer_;
    std::map<std::string, std::vector<std::string>> builtinAddresses_;
    std::map<std::string, std::vector<std::string>> learnedAddresses_;
    std::map<std::string, ServerRecord> servers_;
    std::string serverListAddress_;
    std::map<std::string, std::string> settings_;
    std::mutex workspaceLock_;
};

}  // namespace tolva
