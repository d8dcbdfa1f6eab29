// Command handlers and the callbacks handed to the companion library.
#include <memory>

#include <tolva/platform/message_box.h>
#include <tolva/platform/named_mutex.h>
#include <tolva/platform/opener.h>
#include <tolva/platform/resources.h>

#include "frame/frame.h"
#include "log/log.h"
#include "session/cloud_mgr.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "ui/drive/kora_cloud_dlg.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/update/download_dlg.h"
#include "ui/update_model/update_rules.h"
#include "update/updater.h"

namespace tolva::frame {

namespace {

constexpr const char* kConfirmLogout = "确认退出登录?";
constexpr const char* kMyCloudOpen = "我的云盘已经打开!";
constexpr const char* kMyCloudMutex = "mycloudMutex";
// How long a second ZyMyCloud waits for the window's named mutex before it gives up and warns.
constexpr std::chrono::milliseconds kMyCloudWait{1000};

// Logs out unless the user answers Cancel (closing the box counts as Cancel).
void ConfirmLogout() {
    if (ShowWarning(kConfirmLogout, PluginString(IDS_CAPTION), true) != platform::kIdCancel) {
        GetCloudMgr().Logout();
    }
}

// Acts as a toggle: a signed-in user is asked to confirm logout, anyone else gets the interactive
// sign-in.
void LoginCommand() {
    ZyUtPushResource resource;
    if (GetCloudMgr().IsSignedIn()) {
        ConfirmLogout();
    } else {
        (void)GetCloudMgr().SignInInteractively();
    }
}

// Needs a signed-in user first. The named mutex lets only one drive window run at a time, so a
// failed open or a lock not taken within kMyCloudWait ends with the "already open" warning.
void MyCloudCommand() {
    if (!AutoLoginCallback()) {
        return;
    }
    ZyUtPushResource resource;
    auto mutex = platform::NamedMutex::Open(kMyCloudMutex);
    if (!mutex || !mutex->TryLockFor(kMyCloudWait)) {
        (void)ShowWarning(kMyCloudOpen, PluginString(IDS_CAPTION), false);
        return;
    }
    // Copies that qarncloud registered while the window was closed: it works on the same
    // workspace, under the same lock.
    if (const std::int32_t user = GetCloudMgr().GetUserId(); user >= 0) {
        (void)GetCloudMgr().Workspace().OpenUserWorkspace(user);
    }
    {
        ZyUtPushResource dialogResource;
        RunCloudDriveWindow();
    }
    // Released only after the modal window has returned, so the lock covers the whole time the
    // window is open.
    mutex->Unlock();
}

// An already open download dialog is brought back and nothing else runs. Otherwise the check fills
// `info` and `run`. If an upgrade is offered and newer, the dialog takes the lock and the command
// ends. If it is offered but not newer, the user sees the downloaded-version text. If nothing is
// offered, the user sees kNoUpdate.
void UpdateCommand() {
    ZyUtPushResource resource;
    if (ui::CDownloadDlg::ShowCurrent()) {
        return;
    }
    if (!AutoLoginCallback()) {
        return;
    }
    Updater& updater = GetUpdater();
    UpgradeInfo info;
    Updater::RunLock run;
    const bool offered = updater.RunUpdateCheck(info, run, updater.LocateUpgradeFiles());
    if (offered && updater.IsNewer(info)) {
        // The dialog keeps the run's lock until it goes.
        (void)ui::CDownloadDlg::Open(updater, info, std::move(run), HostFrameWindow());
        return;
    }
    (void)ShowWarning(
        offered ? update_ui::DownloadedText(info.latestVersion) : std::string(update_ui::kNoUpdate),
        PluginString(IDS_CAPTION), false);
}

// A failed open is only logged; the user is told nothing.
void OpenAccountPage(const std::string& address) {
    if (!platform::GetOpener()->OpenUrl(address)) {
        log::Warning("account page not opened");
    }
}

// Both account-page commands need a signed-in user, because the address carries the user's id and
// token.
void UserSettingCommand() {
    if (!AutoLoginCallback()) {
        return;
    }
    ZyUtPushResource resource;
    CCloudMgr& mgr = GetCloudMgr();
    OpenAccountPage(
        UserSettingAddress(mgr.GetUserProfileUrl(), mgr.GetUserId(), mgr.GetUserToken()));
}

void UserCenterCommand() {
    if (!AutoLoginCallback()) {
        return;
    }
    ZyUtPushResource resource;
    CCloudMgr& mgr = GetCloudMgr();
    OpenAccountPage(UserCenterAddress(mgr.GetJzUrl(), mgr.GetUserId(), mgr.GetUserToken()));
}

// The static_assert below pins the combined value, so a change to any of these flag constants
// fails the build.
constexpr std::int32_t kMyCloudFlags =
    arx::kCmdNoUndoMarker | arx::kCmdSession | arx::kCmdNoNewStack;

constexpr CommandSpec kCommands[5] = {
    {"ZyLogin", arx::kCmdModal, &LoginCommand},
    {"ZyMyCloud", kMyCloudFlags, &MyCloudCommand},
    {"ZyUpdate", arx::kCmdModal, &UpdateCommand},
    {"ZyUserSetting", arx::kCmdModal, &UserSettingCommand},
    {"ZyUserCenter", arx::kCmdModal, &UserCenterCommand},
};
static_assert(kMyCloudFlags == 0x1210000);

// Empty until SetCloudDriveRunner puts a runner in; while it is empty, RunCloudDriveWindow shows
// the real dialog.
CloudDriveRunner& DriveRunner() {
    static CloudDriveRunner runner;
    return runner;
}

}  // namespace

CloudDriveRunner SetCloudDriveRunner(CloudDriveRunner runner) {
    // Swapping installs the new runner and hands back the previous one, so passing an empty
    // function brings the built-in window back.
    std::swap(DriveRunner(), runner);
    return runner;
}

// With no document manager this does nothing. Otherwise the open is queued through the manager to
// run later in the application context, not on this call's stack.
void OpenDrawingInHost(const std::string& path) {
    arx::DocManager* documents = acDocManagerPtr();
    if (documents == nullptr) {
        return;
    }
    // The step keeps its own copy of the path and frees it when it ran.
    auto copy = std::make_unique<std::string>(path);
    documents->executeInApplicationContext(
        [](void* data) {
            // Takes back ownership of the released string, so it is freed when the step returns,
            // even when the context check below skips the open.
            const std::unique_ptr<std::string> drawing(static_cast<std::string*>(data));
            arx::DocManager* docs = acDocManagerPtr();
            if (docs != nullptr && docs->isApplicationContext()) {
                (void)docs->appContextOpenDocument(drawing->c_str());
            }
        },
        copy.release());
}

// A runner that has been set replaces the whole dialog; the hooks and services are only built for
// the real window.
void RunCloudDriveWindow() {
    if (DriveRunner()) {
        DriveRunner()();
        return;
    }
    ui::KoraCloudDlg::Hooks hooks;
    hooks.signOut = [] { ConfirmLogout(); };
    hooks.openDrawing = [](const std::string& path) { OpenDrawingInHost(path); };
    drive::DriveServices services;
    services.checkConnection = [](const std::string& address) {
        return CCloudTransfer::CheckConnection(address);
    };
    services.inUse = &drive::LocalCopyInUse;
    // Wildcard matching is done by the host's own matcher, so patterns follow the host's rules.
    services.wildcardMatch = [](const std::string& text, const std::string& pattern) {
        return acutWcMatch(text.c_str(), pattern.c_str());
    };
    ui::KoraCloudDlg dialog(GetCloudMgr(), std::move(services), std::move(hooks));
    (void)dialog.exec();
}

const CommandSpec (&Commands())[5] {
    return kCommands;
}

std::string GetUserNameCallback() {
    return GetCloudMgr().GetUserName();
}

// The result of GetUserInfo is ignored, so on failure this returns the avatarFile of a
// default-made UserInfo.
std::string GetUserAvatarCallback() {
    UserInfo user;
    (void)GetCloudMgr().GetUserInfo(user);
    return user.avatarFile;
}

// Returns true at once when a session exists; otherwise the result of the interactive sign-in
// decides.
bool AutoLoginCallback() {
    ZyUtPushResource resource;
    if (GetCloudMgr().IsSignedIn()) {
        return true;
    }
    return GetCloudMgr().SignInInteractively();
}

// Appends "/personalcenter?" and the form text of clientType, uid and utoken, in that order.
std::string UserCenterAddress(const std::string& jzUrl, std::int32_t userId,
                              const std::string& userToken) {
    return jzUrl + "/personalcenter?" +
           FormBuilder()
               .Add("clientType", CCloudMgr::kClientType)
               .Add("uid", userId)
               .Add("utoken", userToken)
               .Text();
}

std::string UserSettingAddress(const std::string& profileUrl, std::int32_t userId,
                               const std::string& userToken) {
    // The profile address already carries a query part.
    return profileUrl + "&" + FormBuilder().Add("userid", userId).Add("utoken", userToken).Text();
}

}  // namespace tolva::frame
