#pragma once
// The core as the command line runs it: the support files found along its support path, the
// core's runtime set up as the plug-in sets it up at load (log, server tables, task manager),
// the saved sign-in restored, and the cloud drive window's one-window lock held while a command
// works on the workspace.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolva/platform/named_mutex.h>

#include "client/cloud_update_session.h"
#include "session/cloud_mgr.h"
#include "session/session_front_end.h"
#include "tasks/cloud_task_mgr.h"
#include "update/updater.h"

namespace tolva::cli {

inline constexpr const char* kSupportPathVariable = "QARNCLOUD_SUPPORT";
inline constexpr const char* kLogFile = "qarncloud.log";
// The cloud drive window's guard: whoever holds it works on the workspace alone.
inline constexpr const char* kWindowMutex = "mycloudMutex";

// Folders searched for the support files, in order: each --support, then the entries of
// QARNCLOUD_SUPPORT (separated by ':'), then the program's own folder.
[[nodiscard]] std::vector<std::filesystem::path> SupportFolders(
    const std::vector<std::string>& given, const char* variable,
    const std::filesystem::path& programFolder);
// The first folder holding `name` (exactly, then ignoring case, as the host's search does).
[[nodiscard]] std::optional<std::filesystem::path> FindSupportFile(
    const std::vector<std::filesystem::path>& folders, const std::string& name);

// Shows the login page; true with the page's user id text. `switchServer` selects the server of
// a code and gives its login page.
using LoginRunner = std::function<bool(
    const std::string& address,
    const std::function<bool(const std::string& code, std::string& loginUrl)>& switchServer,
    std::string& userIdText)>;

class CliSession final : public SessionFrontEnd {
public:
    CliSession(std::vector<std::filesystem::path> supportFolders,
               std::function<void(const std::string&)> warn);
    ~CliSession() override;
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Settings, deployment and runtime; the signed-in user is not restored yet. `caFile`, when
    // given, holds the only certificate authorities trusted (in place of the system's).
    void Start(const std::string& caFile = {});
    // Restores the saved sign-in (one status request); false when there is none or it is no
    // longer valid.
    [[nodiscard]] bool Restore();
    // Whether this machine keeps a sign-in (valid or not) to restore.
    [[nodiscard]] bool HasSavedSignIn();
    // Takes the window's lock, waiting at most `wait`; false while the window is open.
    [[nodiscard]] bool LockWorkspace(std::chrono::milliseconds wait);

    void SetLoginRunner(LoginRunner runner) { loginRunner_ = std::move(runner); }

    [[nodiscard]] CCloudMgr& Mgr() { return mgr_; }
    [[nodiscard]] CCloudTaskManager& Tasks() { return tasks_; }
    [[nodiscard]] Updater& Update() { return updater_; }

    // SessionFrontEnd: no menu and no tracker here.
    void ShowSignedInUser(const UserInfo& /*user*/) override {}
    void ResetUserMenu() override {}
    void TrackEvent(const std::string& /*event*/, const std::string& /*value*/) override {}
    std::optional<std::filesystem::path> LocateSupportFile(const std::string& name) override;
    void ShowWarning(const std::string& text) override;
    bool RunLoginDialog(const std::string& address, std::string& userIdText) override;

private:
    std::vector<std::filesystem::path> supportFolders_;
    std::function<void(const std::string&)> warn_;
    LoginRunner loginRunner_;
    CCloudMgr mgr_;
    CCloudTaskMgrImpl tasks_{platform::SystemClock(), std::chrono::milliseconds(0)};
    CloudUpdateSession updateSession_{mgr_};
    Updater updater_{updateSession_};
    std::optional<platform::NamedMutex> windowLock_;
    bool started_ = false;
};

}  // namespace tolva::cli
