#pragma once
// The one object through which the plug-in reaches the cloud: signed-in user, customer record,
// chosen server and its addresses, discovery tables, settings. Operations are added here as the
// subsystems that give them behaviour are built.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "models/session_records.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

class CCloudTaskManager;
class CCloudTask;
class EnumDirTask;
class QueryPageTask;
class SessionFrontEnd;

// Region key or country -> server-list addresses in the order they are tried.
using AddressTable = std::map<std::string, std::vector<std::string>>;
// Server code -> server record.
using ServerTable = std::map<std::string, ServerRecord>;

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

    // --- Server discovery ---------------------------------------------------------------------
    // Fills the built-in address table from the deployment and "AUTHLINK", opens the workspace
    // root and loads "serverlist.cfg" when it is recent. Run at load, after the settings.
    void PrepareServerTables();
    // Null or empty: the default code. True when a server record for the code is now current;
    // sends nothing when the records already hold it.
    virtual bool SelectServer(const char* code);
    // "CN-test", "CN-pre", "CN-dev" for debug levels 1, 2, 3; otherwise "CN".
    [[nodiscard]] std::string DefaultServerCode();
    // Tries the table's addresses for the code (or for "all") in order until one answers; true
    // when that answer holds the code, which then becomes current.
    bool DiscoverServer(const std::string& code, const AddressTable& table);
    // One server-list request (2 attempts) at the current server-list address; true when the
    // answer was read into the server records and the learned table.
    bool RequestServerList(const std::string& code);
    [[nodiscard]] const AddressTable& BuiltinAddresses() const { return builtinAddresses_; }
    [[nodiscard]] const AddressTable& LearnedAddresses() const { return learnedAddresses_; }
    [[nodiscard]] const ServerTable& ServerRecords() const { return servers_; }

    // --- Sign-in and sign-out -----------------------------------------------------------------
    // The module's menu, tracker, support path and login page; null in a bare core.
    void SetFrontEnd(SessionFrontEnd* frontEnd) { frontEnd_ = frontEnd; }
    // The task manager whose tasks sign-out cancels; null: none.
    void SetTaskManager(CCloudTaskManager* taskMgr) { taskMgr_ = taskMgr; }
    [[nodiscard]] CCloudTaskManager* TaskManager() const { return taskMgr_; }
    // Seconds since 1970 (sign-in record times, avatar age); injectable for tests.
    void SetClock(std::function<std::int64_t()> clock);
    [[nodiscard]] std::int64_t Now() const;

    // Login command and sign-in callback: server, connection test, login page, binding, menu.
    bool SignInInteractively();
    virtual bool CompleteLogin(std::int32_t userId);
    virtual bool BindDevice(std::int32_t userId, const std::string& deviceId);
    virtual bool FetchCustomerInfo();
    virtual bool RestoreSession();
    virtual void Logout();
    void SignOutLocally();
    void AfterSignIn();
    bool DownloadAvatar(bool force);

    // --- Cloud files and folders (synchronous service calls) ---------------------------------
    // Asynchronous: the prepared task is handed out (the caller queues and releases it).
    virtual bool QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async);
    virtual bool CreateFolder(CloudFileInfo& folder, ServiceError* error);
    virtual bool DeleteFolder(std::int32_t folderId, std::int32_t deleteValue, ServiceError* error);
    virtual bool DeleteFile(std::int32_t fileId, std::int32_t deleteValue, ServiceError* error);
    virtual bool ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error);
    virtual bool ListSubFolders(std::int32_t parentId, CloudItemList& items, ServiceError* error);
    // `newDescp` may be null.
    virtual bool RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                            ServiceError* error);
    virtual bool MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                          ServiceError* error);
    virtual bool GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder, ServiceError* error);
    virtual bool GetFileInfo(CloudFileInfo& file, ServiceError* error);
    // Sub-folders then files of a folder. With `task`, the prepared task is handed out unqueued;
    // otherwise it runs here, its children are appended to `items` with their sync states.
    virtual bool EnumerateFolder(std::int32_t folderId, CloudItemList& items, EnumDirTask** task,
                                 ServiceError* error);

    // --- Workspace ----------------------------------------------------------------------------
    [[nodiscard]] CloudWorkspace& Workspace() { return workspace_; }
    virtual bool UpdateSyncState(CloudFileInfo* record);
    virtual bool ResolveLocalPath(CloudFileInfo& record);
    virtual void ListConflictCopies(CloudItemList& items);
    virtual bool ForgetConflictCopy(const std::string& path);

    // Session state, written by sign-in, restore and server selection.
    void SetSignedInUser(const UserInfo& user) { user_ = user; }
    void SetCustomer(const CustomerInfo& customer) { customer_ = customer; }
    void SetCurrentServer(const ServerRecord& server) {
        server_ = server.info;
        endpoints_ = server.endpoints;
    }
    void SetServerRecords(ServerTable servers) { servers_ = std::move(servers); }
    [[nodiscard]] const UserInfo& SignedInUser() const { return user_; }
    [[nodiscard]] const ServerInfo& CurrentServer() const { return server_; }
    [[nodiscard]] const ServerEndpoints& CurrentEndpoints() const { return endpoints_; }
    [[nodiscard]] const CustomerInfo& Customer() const { return customer_; }

    // Guards the local-copy tables while transfers register their results.
    [[nodiscard]] std::mutex& WorkspaceLock() { return workspace_.Lock(); }

    // Serialises server selection of the restore and of sharing (a manual-reset event: open
    // while set). False when it stayed closed for `timeout`.
    [[nodiscard]] bool WaitServerGate(std::chrono::milliseconds timeout);
    void ResetServerGate();
    void SetServerGate();

private:
    ServerEndpoints endpoints_;
    ServerInfo server_;
    UserInfo user_;
    CustomerInfo customer_;
    AddressTable builtinAddresses_;
    AddressTable learnedAddresses_;
    ServerTable servers_;
    std::string serverListAddress_;
    std::map<std::string, std::string> settings_;
    CloudWorkspace workspace_;
    SessionFrontEnd* frontEnd_ = nullptr;
    CCloudTaskManager* taskMgr_ = nullptr;
    std::function<std::int64_t()> clock_;
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
};

}  // namespace tolva
