#pragma once
// Sign-in, restore of the saved sign-in, sign-out, the user menu and the avatar.
#include <cstdint>
#include <optional>
#include <string>

#include "session/server_directory.h"
#include "session/session_state.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

class CCloudTaskManager;
class SessionFrontEnd;

class SignInLifecycle {
public:
    SignInLifecycle(SessionState& state, ServerDirectory& directory, CloudWorkspace& workspace);
    SignInLifecycle(const SignInLifecycle&) = delete;
    SignInLifecycle& operator=(const SignInLifecycle&) = delete;

    // The module's menu, tracker, support path and login page; null in a bare core.
    void SetFrontEnd(SessionFrontEnd* frontEnd) { frontEnd_ = frontEnd; }
    [[nodiscard]] SessionFrontEnd* FrontEnd() const { return frontEnd_; }
    // The task manager whose tasks sign-out cancels; null: none.
    void SetTaskManager(CCloudTaskManager* taskMgr) { taskMgr_ = taskMgr; }
    [[nodiscard]] CCloudTaskManager* TaskManager() const { return taskMgr_; }

    // Login command and sign-in callback: server, connection test, login page, binding, menu.
    bool SignInInteractively();
    bool CompleteLogin(std::int32_t userId);
    bool BindDevice(std::int32_t userId, const std::string& deviceId);
    bool FetchCustomerInfo();
    bool RestoreSession();
    // Asks the service whether it still accepts the signed-in user's token (the sign-in status
    // request); nothing when it could not be asked (no sign-in, no answer).
    [[nodiscard]] std::optional<bool> IsSignInAccepted();
    void Logout();
    void SignOutLocally();
    void AfterSignIn();
    bool DownloadAvatar(bool force);

private:
    SessionState& state_;
    ServerDirectory& directory_;
    CloudWorkspace& workspace_;
    SessionFrontEnd* frontEnd_ = nullptr;
    CCloudTaskManager* taskMgr_ = nullptr;
};

}  // namespace tolva
