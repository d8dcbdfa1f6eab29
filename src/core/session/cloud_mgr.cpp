/*
 * Gives the plug-in one object for the cloud session by handing each call to a helper: server
 * selection to directory_, sign-in and customer data to signIn_, folder and file service calls to
 * drive_, transfers to sync_, and local copies to workspace_. The constructor gives each helper
 * the same state_ and workspace_, and signIn_ also gets directory_, so user, endpoints and
 * settings written by one helper are the ones the others read. Item records form trees that are
 * freed depth-first. ShareDrawing alone does more than forward: it brackets a server selection
 * with the server gate before it starts the share.
 */
#include "session/cloud_mgr.h"

#include <tolva/platform/message_box.h>

namespace tolva {

namespace {

// How long ShareDrawing waits for the server gate before it shows the busy message and gives up.
constexpr std::chrono::milliseconds kShareGateWait{3000};
constexpr const char* kServerBusyMessage =
    "The server is now being acquired. Please try again later！";

}  // namespace

// directory_ and signIn_ are built over the shared state_ and workspace_, and signIn_ also over
// directory_, so sign-in can use server selection.
CCloudMgr::CCloudMgr()
    : directory_(state_, workspace_),
      signIn_(state_, directory_, workspace_),
      drive_(state_, workspace_) {}

// A fresh default record; the unique pointer carries ownership to the caller.
CloudItemPtr CCloudMgr::NewItem() {
    return std::make_unique<CloudFileInfo>();
}

// Each element is moved into FreeItem, which leaves a null pointer in the list, so the clear
// afterwards only drops empty slots. FreeItems and FreeItem call each other, so recursion depth
// follows the tree's depth.
void CCloudMgr::FreeItems(CloudItemList& items) {
    for (auto& item : items) {
        FreeItem(std::move(item));
    }
    items.clear();
}

// Taking the pointer by value makes this call the owner; a null pointer, including one already
// moved from, returns at once.
void CCloudMgr::FreeItem(CloudItemPtr item) {
    if (!item) {
        return;
    }
    // Children are freed before the record that holds them. For a folder with two files, both
    // files go first and then the folder.
    if (!item->children.empty()) {
        FreeItems(item->children);
    }
    item.reset();
}

bool CCloudMgr::IsLanguageSupported() {
    return IsClientLanguageSupported();
}
bool CCloudMgr::IsSignedIn() {
    return state_.IsSignedIn();
}
bool CCloudMgr::HasCustomerInfo() {
    return state_.HasCustomerInfo();
}

// The result is true whether or not anybody is signed in, so it cannot tell whether `info` was
// filled; ask IsSignedIn for that.
bool CCloudMgr::GetUserInfo(UserInfo& info) {
    if (IsSignedIn()) {
        info = state_.user;
    }
    return true;
}
std::string CCloudMgr::GetUserName() const {
    return state_.user.name;
}
std::int32_t CCloudMgr::GetUserId() const {
    return state_.user.userId;
}
std::string CCloudMgr::GetUserToken() const {
    return state_.user.userToken;
}

std::string CCloudMgr::GetUserLoginUrl() const {
    return state_.endpoints.user_login;
}
std::string CCloudMgr::GetCloudServerUrl() const {
    return state_.endpoints.cloud_server;
}
std::string CCloudMgr::GetApiServerUrl() const {
    return state_.endpoints.api_server;
}
std::string CCloudMgr::GetUserProfileUrl() const {
    return state_.endpoints.user_profile;
}
std::string CCloudMgr::GetYuntuServerUrl() const {
    return state_.endpoints.yuntu_server;
}
// Computed by state_, unlike the other addresses, which are read straight from the current
// endpoints.
std::string CCloudMgr::GetGlobalServerUrl() {
    return state_.GlobalServerUrl();
}
std::string CCloudMgr::GetUserServerUrl() const {
    return state_.endpoints.user_server;
}
std::string CCloudMgr::GetJzUrl() {
    return state_.endpoints.jz_url;
}
std::string CCloudMgr::GetClientType() {
    return std::string(kClientType);
}

std::string CCloudMgr::GetSetting(const char* key) {
    return state_.GetSetting(key);
}
std::int32_t CCloudMgr::SetSetting(const char* key, const char* value) {
    return state_.SetSetting(key, value);
}
int CCloudMgr::DebugLevel() {
    return state_.DebugLevel();
}

// state_ and workspace_ both get the same clock, so their timestamps come from one source.
void CCloudMgr::SetClock(platform::Clock& clock) {
    state_.SetClock(clock);
    workspace_.SetClock(clock);
}

bool CCloudMgr::SelectServer(const char* code) {
    return directory_.SelectServer(code);
}

bool CCloudMgr::CompleteLogin(std::int32_t userId) {
    return signIn_.CompleteLogin(userId);
}
bool CCloudMgr::BindDevice(std::int32_t userId, const std::string& deviceId) {
    return signIn_.BindDevice(userId, deviceId);
}
bool CCloudMgr::FetchCustomerInfo() {
    return signIn_.FetchCustomerInfo();
}
bool CCloudMgr::RestoreSession() {
    return signIn_.RestoreSession();
}
void CCloudMgr::Logout() {
    signIn_.Logout();
}

bool CCloudMgr::QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async) {
    return drive_.QueryQuota(quota, task, async);
}
bool CCloudMgr::CreateFolder(CloudFileInfo& folder, ServiceError* error) {
    return drive_.CreateFolder(folder, error);
}
bool CCloudMgr::DeleteFolder(std::int32_t folderId, std::int32_t deleteValue, ServiceError* error) {
    return drive_.DeleteFolder(folderId, deleteValue, error);
}
bool CCloudMgr::DeleteFile(std::int32_t fileId, std::int32_t deleteValue, ServiceError* error) {
    return drive_.DeleteFile(fileId, deleteValue, error);
}
bool CCloudMgr::ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error) {
    return drive_.ListFiles(folderId, items, error);
}
bool CCloudMgr::ListSubFolders(std::int32_t parentId, CloudItemList& items, ServiceError* error) {
    return drive_.ListSubFolders(parentId, items, error);
}
bool CCloudMgr::RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                           ServiceError* error) {
    return drive_.RenameFile(file, newName, newDescp, error);
}
bool CCloudMgr::MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                         ServiceError* error) {
    return drive_.MoveItem(isFolder, itemId, targetFolderId, error);
}
bool CCloudMgr::GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder, ServiceError* error) {
    return drive_.GetFolderInfo(folderId, folder, error);
}
bool CCloudMgr::GetFileInfo(CloudFileInfo& file, ServiceError* error) {
    return drive_.GetFileInfo(file, error);
}
bool CCloudMgr::EnumerateFolder(std::int32_t folderId, CloudItemList& items, EnumDirTask** task,
                                ServiceError* error) {
    return drive_.EnumerateFolder(folderId, items, task, error);
}

std::int32_t CCloudMgr::SyncFile(const CloudFileInfo& item, platform::NotifyTarget* window,
                                 std::int32_t* taskId, void* userData, ServiceError* error) {
    return sync_.SyncFile(item, window, taskId, userData, error);
}
bool CCloudMgr::RefreshFileState(CloudFileInfo& record, ServiceError* error) {
    return sync_.RefreshFileState(record, error);
}
// Reports true whatever the workspace does with the record.
bool CCloudMgr::RecordLocalFile(CloudFileInfo& record) {
    workspace_.RecordLocalFile(record);
    return true;
}
bool CCloudMgr::UploadLocalFile(std::int32_t folderId, const std::string& source,
                                const std::string& description, platform::NotifyTarget* window,
                                std::int32_t* taskId) {
    return sync_.UploadLocalFile(folderId, source, description, window, taskId);
}
bool CCloudMgr::DownloadFileTo(CloudFileInfo& file, const std::string& folder,
                               platform::NotifyTarget* window, std::int32_t* taskId,
                               void* userData) {
    return sync_.DownloadFileTo(file, folder, window, taskId, userData);
}
bool CCloudMgr::FetchThumbnails(const CloudItemList& items, platform::NotifyTarget* window,
                                std::int32_t* taskId, void* userData) {
    return sync_.FetchThumbnails(items, window, taskId, userData);
}

// Returns false without starting anything when the gate stays closed past kShareGateWait. The user
// then sees a box that has only an OK button.
bool CCloudMgr::ShareDrawing(const std::string& path, const std::string& name,
                             platform::NotifyTarget* window, std::int32_t* taskId) {
    if (!WaitServerGate(kShareGateWait)) {
        platform::MessageBoxRequest box;
        box.text = kServerBusyMessage;
        box.buttons = platform::MessageBoxButtons::Ok;
        static_cast<void>(platform::ShowMessageBox(box));
        return false;
    }
    // The gate is reset before and set again after the server check, so that check sits between
    // the two gate calls.
    ResetServerGate();
    // A server is chosen here only when the current endpoints are incomplete. A null code is
    // passed, and the result is ignored.
    if (!state_.endpoints.IsComplete()) {
        static_cast<void>(SelectServer(nullptr));
    }
    SetServerGate();
    // Missing customer data is fetched first, but a failed fetch does not stop the share.
    if (!HasCustomerInfo()) {
        static_cast<void>(FetchCustomerInfo());
    }
    // Reached even when the server selection or customer fetch above failed; the share itself then
    // reports the outcome.
    return sync_.ShareDrawing(path, name, window, taskId);
}

bool CCloudMgr::UpdateSyncState(CloudFileInfo* record) {
    return workspace_.UpdateSyncState(record);
}
bool CCloudMgr::ResolveLocalPath(CloudFileInfo& record) {
    return workspace_.ResolveLocalPath(record);
}
void CCloudMgr::ListConflictCopies(CloudItemList& items) {
    workspace_.ListConflictCopies(items);
}
bool CCloudMgr::ForgetConflictCopy(const std::string& path) {
    // Without a signed-in user the copy is left alone. When someone is signed in the result is
    // true, even if the workspace could not forget the path.
    if (!IsSignedIn()) {
        return false;
    }
    (void)workspace_.ForgetConflictCopy(path);
    return true;
}

}  // namespace tolva
