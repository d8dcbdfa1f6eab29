#include "session/cloud_mgr.h"

#include <ctime>

#include <tolva/platform/text.h>

namespace tolva {

using platform::AsciiUpper;

CloudItemPtr CCloudMgr::NewItem() {
    return std::make_unique<CloudFileInfo>();
}

void CCloudMgr::FreeItems(CloudItemList& items) {
    for (auto& item : items) {
        FreeItem(std::move(item));
    }
    items.clear();
}

void CCloudMgr::FreeItem(CloudItemPtr item) {
    if (!item) {
        return;
    }
    if (!item->children.empty()) {
        FreeItems(item->children);
    }
    item.reset();
}

bool CCloudMgr::IsLanguageSupported() {
    return platform::EqualsIgnoreAsciiCase(kClientLanguage, "zh-cn") ||
           platform::EqualsIgnoreAsciiCase(kClientLanguage, "en-ww");
}

bool CCloudMgr::IsSignedIn() {
    return user_.userId >= 0 && !user_.userToken.empty();
}

bool CCloudMgr::HasCustomerInfo() {
    return customer_.id >= 0 && !customer_.token.empty();
}

bool CCloudMgr::GetUserInfo(UserInfo& info) {
    if (IsSignedIn()) {
        info = user_;
    }
    return true;
}

std::string CCloudMgr::GetUserName() {
    return user_.name;
}
std::int32_t CCloudMgr::GetUserId() {
    return user_.userId;
}
std::string CCloudMgr::GetUserToken() {
    return user_.userToken;
}

std::string CCloudMgr::GetUserLoginUrl() {
    return endpoints_.user_login;
}
std::string CCloudMgr::GetCloudServerUrl() {
    return endpoints_.cloud_server;
}
std::string CCloudMgr::GetApiServerUrl() {
    return endpoints_.api_server;
}
std::string CCloudMgr::GetUserProfileUrl() {
    return endpoints_.user_profile;
}
std::string CCloudMgr::GetYuntuServerUrl() {
    return endpoints_.yuntu_server;
}
std::string CCloudMgr::GetGlobalServerUrl() {
    return endpoints_.global_server;
}
std::string CCloudMgr::GetUserServerUrl() {
    return endpoints_.user_server;
}
std::string CCloudMgr::GetJzUrl() {
    return endpoints_.jz_url;
}
std::string CCloudMgr::GetClientType() {
    return std::string(kClientType);
}

std::string CCloudMgr::GetSetting(const char* key) {
    if (key == nullptr) {
        return {};
    }
    const auto it = settings_.find(AsciiUpper(key));
    return it == settings_.end() ? std::string() : it->second;
}

std::int32_t CCloudMgr::SetSetting(const char* key, const char* value) {
    if (key == nullptr) {
        return -1;
    }
    const auto [it, inserted] = settings_.try_emplace(AsciiUpper(key), value ? value : "");
    return inserted ? static_cast<std::int32_t>(settings_.size()) : -1;
}

int CCloudMgr::DebugLevel() {
    return platform::ParseLeadingInt(GetSetting("DEBUG"));
}

void CCloudMgr::SetClock(std::function<std::int64_t()> clock) {
    clock_ = clock;
    workspace_.SetClock(std::move(clock));
}

std::int64_t CCloudMgr::Now() const {
    return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

bool CCloudMgr::WaitServerGate(std::chrono::milliseconds timeout) {
    std::unique_lock lock(gateMutex_);
    return gateChanged_.wait_for(lock, timeout, [this] { return gateOpen_; });
}

void CCloudMgr::ResetServerGate() {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
}

void CCloudMgr::SetServerGate() {
    {
        std::lock_guard lock(gateMutex_);
        gateOpen_ = true;
    }
    gateChanged_.notify_all();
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
    if (!IsSignedIn()) {
        return false;
    }
    (void)workspace_.ForgetConflictCopy(path);
    return true;
}

}  // namespace tolva
