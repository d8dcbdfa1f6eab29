#pragma once
// The one object through which the plug-in reaches the cloud. It keeps the operations and the
// singleton the module knows, and hands each to the part whose job it is: the session state, the
// server directory, the sign-in life cycle, the drive operations, synchronisation and the
// workspace.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tolva/platform/clock.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "models/session_records.h"
#include "session/drive_operations.h"
#include "session/server_directory.h"
#include "session/session_state.h"
#include "session/sign_in_lifecycle.h"
#include "session/sync_account.h"
#include "sync/synchronizer.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

class CCloudTaskManager;
class EnumDirTask;
class QueryPageTask;
class SessionFrontEnd;

class CCloudMgr {
public:
    static constexpr std::string_view kClientType = tolva::kClientType;
    static constexpr std::string_view kClientVersion = tolva::kClientVersion;
    static constexpr std::string_view kClientLanguage = tolva::kClientLanguage;

    CCloudMgr();
    CCloudMgr(const CCloudMgr&) = delete;
    CCloudMgr& operator=(const CCloudMgr&) = delete;
    ~CCloudMgr() = default;

    // Item records. The caller owns a new record until it hands it to a list or frees it.
    [[nodiscard]] CloudItemPtr NewItem();
    // Frees each element in order (each with its subtree), then empties the list.
    void FreeItems(CloudItemList& items);
    // Null is ignored; children go first.
    void FreeItem(CloudItemPtr item);

    [[nodiscard]] bool IsLanguageSupported();
    [[nodiscard]] bool IsSignedIn();
    [[nodiscard]] bool HasCustomerInfo();

    // Copies the signed-in user into `info`; leaves it as it was when nobody is signed in.
    bool GetUserInfo(UserInfo& info);
    [[nodiscard]] std::string GetUserName() const;
    [[nodiscard]] std::int32_t GetUserId() const;
    [[nodiscard]] std::string GetUserToken() const;

    // Addresses of the current server, as they are (no server is selected here).
    [[nodiscard]] std::string GetUserLoginUrl() const;
    [[nodiscard]] std::string GetCloudServerUrl() const;
    [[nodiscard]] std::string GetApiServerUrl() const;
    [[nodiscard]] std::string GetUserProfileUrl() const;
    [[nodiscard]] std::string GetYuntuServerUrl() const;
    [[nodiscard]] std::string GetGlobalServerUrl();
    [[nodiscard]] std::string GetUserServerUrl() const;
    [[nodiscard]] std::string GetJzUrl();
    [[nodiscard]] std::string GetClientType();

    // Lookup ignores case; a null or unknown key gives the empty text.
    [[nodiscard]] std::string GetSetting(const char* key);
    // Stores under the upper-cased key. The first value stored for a key is the one that counts:
    // a key already present keeps its value and gives -1; a null key gives -1. Otherwise the new
    // number of entries.
    std::int32_t SetSetting(const char* key, const char* value);

    // The integer value of the "DEBUG" setting (0 when empty).
    [[nodiscard]] int DebugLevel();

    // --- Server discovery ---------------------------------------------------------------------
    // Run at load, after the settings (see ServerDirectory).
    void PrepareServerTables() { directory_.PrepareTables(); }
    bool SelectServer(const char* code);
    [[nodiscard]] std::string DefaultServerCode() { return directory_.DefaultServerCode(); }
    bool DiscoverServer(const std::string& code, const AddressTable& table) {
        return directory_.DiscoverServer(code, table);
    }
    bool RequestServerList(const std::string& code) { return directory_.RequestServerList(code); }
    [[nodiscard]] const AddressTable& BuiltinAddresses() const {
        return directory_.BuiltinAddresses();
    }
    [[nodiscard]] const AddressTable& LearnedAddresses() const {
        return directory_.LearnedAddresses();
    }
    [[nodiscard]] const ServerTable& ServerRecords() const { return directory_.ServerRecords(); }

    // --- Sign-in and sign-out -----------------------------------------------------------------
    // The module's menu, tracker, support path and login page; null in a bare core.
    void SetFrontEnd(SessionFrontEnd* frontEnd) { signIn_.SetFrontEnd(frontEnd); }
    // The task manager whose tasks sign-out cancels; null: none.
    // Synchronisation queues its tasks there too.
    void SetTaskManager(CCloudTaskManager* taskMgr) {
        signIn_.SetTaskManager(taskMgr);
        sync_.SetTaskManager(taskMgr);
    }
    [[nodiscard]] CCloudTaskManager* TaskManager() const { return signIn_.TaskManager(); }
    // The clock of the session and the workspace; it must outlive the manager.
    void SetClock(platform::Clock& clock);
    // Seconds since 1970 (sign-in record times, avatar age).
    [[nodiscard]] std::int64_t Now() const { return state_.Now(); }

    // Login command and sign-in callback: server, connection test, login page, binding, menu.
    bool SignInInteractively() { return signIn_.SignInInteractively(); }
    bool CompleteLogin(std::int32_t userId);
    bool BindDevice(std::int32_t userId, const std::string& deviceId);
    bool FetchCustomerInfo();
    bool RestoreSession();
    void Logout();
    [[nodiscard]] std::optional<bool> IsSignInAccepted() { return signIn_.IsSignInAccepted(); }
    void SignOutLocally() { signIn_.SignOutLocally(); }
    void AfterSignIn() { signIn_.AfterSignIn(); }
    bool DownloadAvatar(bool force) { return signIn_.DownloadAvatar(force); }

    // --- Cloud files and folders (synchronous service calls) ---------------------------------
    // Asynchronous: the prepared task is handed out (the caller queues and releases it).
    bool QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async);
    bool CreateFolder(CloudFileInfo& folder, ServiceError* error);
    bool DeleteFolder(std::int32_t folderId, std::int32_t deleteValue, ServiceError* error);
    bool DeleteFile(std::int32_t fileId, std::int32_t deleteValue, ServiceError* error);
    bool ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error);
    bool ListSubFolders(std::int32_t parentId, CloudItemList& items, ServiceError* error);
    // `newDescp` may be null.
    bool RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                    ServiceError* error);
    bool MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                  ServiceError* error);
    bool GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder, ServiceError* error);
    bool GetFileInfo(CloudFileInfo& file, ServiceError* error);
    // Sub-folders then files of a folder. With `task`, the prepared task is handed out unqueued;
    // otherwise it runs here, its children are appended to `items` with their sync states.
    bool EnumerateFolder(std::int32_t folderId, CloudItemList& items, EnumDirTask** task,
                         ServiceError* error);

    // --- Synchronisation (a window queues the task; none runs it here) -------------------------
    std::int32_t SyncFile(const CloudFileInfo& item, platform::NotifyTarget* window,
                          std::int32_t* taskId, void* userData, ServiceError* error);
    bool RefreshFileState(CloudFileInfo& record, ServiceError* error);
    bool RecordLocalFile(CloudFileInfo& record);
    bool UploadLocalFile(std::int32_t folderId, const std::string& source,
                         const std::string& description, platform::NotifyTarget* window,
                         std::int32_t* taskId);
    bool DownloadFileTo(CloudFileInfo& file, const std::string& folder,
                        platform::NotifyTarget* window, std::int32_t* taskId, void* userData);
    bool FetchThumbnails(const CloudItemList& items, platform::NotifyTarget* window,
                         std::int32_t* taskId, void* userData);
    // Waits up to 3000 ms for the server gate (a message box and false when it stays closed).
    bool ShareDrawing(const std::string& path, const std::string& name,
                      platform::NotifyTarget* window, std::int32_t* taskId);
    bool DownloadToWorkspace(CloudFileInfo& file, platform::NotifyTarget* window,
                             std::int32_t* taskId, void* userData) {
        return sync_.DownloadToWorkspace(file, window, taskId, userData);
    }
    bool UploadFromWorkspace(const CloudFileInfo& record, platform::NotifyTarget* window,
                             bool newFile, std::int32_t* taskId, void* userData) {
        return sync_.UploadFromWorkspace(record, window, newFile, taskId, userData);
    }

    // --- Workspace ----------------------------------------------------------------------------
    [[nodiscard]] CloudWorkspace& Workspace() { return workspace_; }
    bool UpdateSyncState(CloudFileInfo* record);
    bool ResolveLocalPath(CloudFileInfo& record);
    void ListConflictCopies(CloudItemList& items);
    bool ForgetConflictCopy(const std::string& path);

    // Session state, written by sign-in, restore and server selection.
    [[nodiscard]] SessionState& State() { return state_; }
    void SetSignedInUser(const UserInfo& user) { state_.user = user; }
    void SetCustomer(const CustomerInfo& customer) { state_.customer = customer; }
    void SetCurrentServer(const ServerRecord& server) { state_.SetCurrentServer(server); }
    void SetServerRecords(ServerTable servers) { directory_.SetServerRecords(std::move(servers)); }
    [[nodiscard]] const UserInfo& SignedInUser() const { return state_.user; }
    [[nodiscard]] SessionFrontEnd* FrontEnd() const { return signIn_.FrontEnd(); }

    [[nodiscard]] const ServerInfo& CurrentServer() const { return state_.server; }
    [[nodiscard]] const ServerEndpoints& CurrentEndpoints() const { return state_.endpoints; }
    [[nodiscard]] const CustomerInfo& Customer() const { return state_.customer; }

    // Guards the local-copy tables while transfers register their results.
    [[nodiscard]] std::mutex& WorkspaceLock() { return workspace_.Lock(); }

    // Serialises server selection of the restore and of sharing (a manual-reset event: open
    // while set). False when it stayed closed for `timeout`.
    [[nodiscard]] bool WaitServerGate(std::chrono::milliseconds timeout) {
        return directory_.WaitGate(timeout);
    }
    void ResetServerGate() { directory_.CloseGate(); }
    void SetServerGate() { directory_.OpenGate(); }

private:
    // The parts hold references to the state and the workspace: declared first, gone last.
    SessionState state_;
    CloudWorkspace workspace_;
    ServerDirectory directory_;
    SignInLifecycle signIn_;
    DriveOperations drive_;
    SessionSyncAccount syncAccount_{state_, signIn_};
    Synchronizer sync_{syncAccount_, drive_, workspace_};
};

}  // namespace tolva
