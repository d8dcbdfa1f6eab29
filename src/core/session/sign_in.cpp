// Sign-in, restore of the saved sign-in, sign-out, the user menu and the avatar.
#include "session/cloud_mgr.h"

namespace tolva {

bool CCloudMgr::SignInInteractively() {
    return false;
}
bool CCloudMgr::CompleteLogin(std::int32_t /*userId*/) {
    return false;
}
bool CCloudMgr::BindDevice(std::int32_t /*userId*/, const std::string& /*deviceId*/) {
    return false;
}
bool CCloudMgr::FetchCustomerInfo() {
    return false;
}
bool CCloudMgr::RestoreSession() {
    return false;
}
void CCloudMgr::Logout() {}
void CCloudMgr::SignOutLocally() {}
void CCloudMgr::AfterSignIn() {}
bool CCloudMgr::DownloadAvatar(bool /*force*/) {
    return false;
}

}  // namespace tolva
