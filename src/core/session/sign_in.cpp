// Sign-in, restore of the saved sign-in, sign-out, the user menu and the avatar.
#include <filesystem>
#include <string>
#include <system_error>

#include <tolva/platform/profile.h>
#include <tolva/platform/text.h>

#include "identity/auth_token.h"
#include "identity/device_id.h"
#include "log/log.h"
#include "models/account_readers.h"
#include "session/cloud_mgr.h"
#include "session/deployment.h"
#include "session/session_front_end.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSelectFailed = "查询登录服务器失败!";
constexpr const char* kConnectFailed = "连接登录服务器失败!";
constexpr const char* kBindFailed = "绑定设备失败!";
constexpr const char* kAvatarFileName = "user.jpg";
// One day in seconds. A saved sign-in at least this old makes the restore fetch the avatar again.
constexpr std::int64_t kAvatarMaxAgeSeconds = 86400;
// How long the restore waits, 15 s, for a closed server gate to open.
constexpr auto kRestoreGateTimeout = std::chrono::milliseconds(15000);

// Opens the server gate again however the selection ends.
class GateReopener {
public:
    explicit GateReopener(CCloudMgr& mgr) : mgr_(mgr) {}
    GateReopener(const GateReopener&) = delete;
    GateReopener& operator=(const GateReopener&) = delete;
    // Runs when the selection scope in RestoreSession ends, also through an exception, so the gate
    // closed by ResetServerGate is always opened again.
    ~GateReopener() { mgr_.SetServerGate(); }

private:
    CCloudMgr& mgr_;
};

// The root the saved sign-in lives in, opened when the workspace has not done so yet.
fs::path LoginRoot(CloudWorkspace& workspace) {
    // The result of the open is ignored. A failed open leaves an empty root, and that empty root
    // is passed on as it is.
    if (workspace.RootFolder().empty()) {
        (void)workspace.OpenRoot();
    }
    return workspace.RootFolder();
}

void SaveLoginRecord(CloudWorkspace& workspace, const workspace::LoginRecord& record) {
    std::string error;
    if (!workspace::WriteLoginRecord(LoginRoot(workspace), record, &error)) {
        // The session goes on; only the next start cannot restore it.
        log::Error("sign-in record not saved: " + error);
    }
}

}  // namespace

// Each failing step shows a warning through the front end, except a closed login page, which is
// only logged. Without a front end the method returns before selecting a server.
bool CCloudMgr::SignInInteractively() {
    if (frontEnd_ == nullptr) {
        log::Warning("sign-in: no login page without a front end");
        return false;
    }
    // Null selects the default code, which depends on the debug level, not the server of the saved
    // sign-in.
    if (!SelectServer(nullptr)) {
        log::Warning("sign-in: no server selected");
        frontEnd_->ShowWarning(kSelectFailed);
        return false;
    }
    const std::string loginUrl = GetUserLoginUrl();
    if (!CCloudTransfer::CheckConnection(loginUrl)) {
        frontEnd_->ShowWarning(kConnectFailed);
        return false;
    }
    std::string userIdText;
    if (!frontEnd_->RunLoginDialog(loginUrl, userIdText)) {
        log::Info("sign-in: login page closed");
        return false;
    }
    // An empty answer becomes -1, which CompleteLogin refuses.
    const std::int32_t userId = userIdText.empty() ? -1 : platform::ParseLeadingInt(userIdText);
    if (!CompleteLogin(userId)) {
        frontEnd_->ShowWarning(kBindFailed);
        return false;
    }
    AfterSignIn();
    return true;
}

// Order matters: BindDevice sets user_, and only then are the user workspace opened, the record
// saved and the avatar fetched. All of these use the bound user's id and token, not the id passed
// in.
bool CCloudMgr::CompleteLogin(std::int32_t userId) {
    if (userId < 0) {
        log::Warning("sign-in: no user id");
        return false;
    }
    std::string deviceId;
    if (!GetDeviceId(deviceId)) {
        log::Warning("sign-in: this machine has no device id");
        return false;
    }
    if (!BindDevice(userId, deviceId)) {
        return false;
    }
    (void)workspace_.OpenUserWorkspace(user_.userId);
    workspace::LoginRecord record;
    record.userId = user_.userId;
    record.userToken = user_.userToken;
    record.deviceId = deviceId;
    record.time = Now();
    // The server code is saved so that the next restore selects the same server.
    record.serverCode = server_.code;
    SaveLoginRecord(workspace_, record);
    // Forced, so an existing user.jpg is replaced by the bound user's picture.
    if (!DownloadAvatar(true)) {
        log::Info("sign-in: no avatar");
    }
    log::Info("sign-in: user " + std::to_string(user_.userId) + " signed in on " + server_.code);
    return true;
}

bool CCloudMgr::BindDevice(std::int32_t userId, const std::string& deviceId) {
    // The signature covers the same date the request carries, also across midnight.
    const std::string date = LocalDateText();
    const std::string body = FormBuilder()
                                 .Add("userId", userId)
                                 .Add("uuid", deviceId)
                                 .Add("date", date)
                                 .Add("signature", MakeSignature(userId, deviceId, date))
                                 .Add("clientType", kClientType)
                                 .Add("equipName", GetDeviceName())
                                 .Add("clientVersion", kClientVersion)
                                 .Text();
    std::string answer;
    if (!CCloudTransfer().PostForm(GetUserServerUrl() + "/api/v1/mobileBind", body, answer)) {
        log::Warning("sign-in: device binding not sent for user " + std::to_string(userId));
        return false;
    }
    // Read into a copy: a refusal or an answer without a usable user must not leave a half
    // signed-in user behind.
    UserInfo bound = user_;
    ServiceError error;
    if (!ReadUserInfo(answer, bound, &error)) {
        log::Warning("sign-in: device binding refused for user " + std::to_string(userId) + ": " +
                     error.message);
        return false;
    }
    // A readable answer can still lack a user. An id below 0 or an empty token counts as a
    // refusal, and user_ stays as it was.
    if (bound.userId < 0 || bound.userToken.empty()) {
        log::Warning("sign-in: device binding answer without user or token");
        return false;
    }
    user_ = std::move(bound);
    // A missing customer record does not undo the binding: the user stays signed in.
    if (!FetchCustomerInfo()) {
        log::Warning("sign-in: customer record not read");
    }
    return true;
}

bool CCloudMgr::FetchCustomerInfo() {
    const Deployment& deployment = CurrentDeployment();
    // The product's account when the deployment names none.
    const std::string name =
        deployment.customerName.empty() ? std::string("MIRONDEL") : deployment.customerName;
    const std::string password =
        deployment.customerPassword.empty() ? std::string("pelkanor") : deployment.customerPassword;
    const std::string body =
        FormBuilder().Add("name", name).Add("pwd", password).Add("updatetoken", "false").Text();
    std::string answer;
    if (!CCloudTransfer().PostForm(GetCloudServerUrl() + "/customer/getinfo.do", body, answer)) {
        return false;
    }
    // Read into a copy, so an answer that cannot be read leaves customer_ unchanged.
    CustomerInfo customer = customer_;
    if (!ReadCustomerInfo(answer, customer, nullptr)) {
        return false;
    }
    customer_ = std::move(customer);
    return true;
}

bool CCloudMgr::RestoreSession() {
    // A client language other than zh-cn or en-ww never restores.
    if (!IsLanguageSupported()) {
        return false;
    }
    workspace::LoginRecord record;
    record.time = Now();
    // A failed read is only logged. The checks below then decide on whatever the record holds.
    if (std::string error; !workspace::ReadLoginRecord(LoginRoot(workspace_), record, &error)) {
        log::Info("restore: no saved sign-in (" + error + ")");
    }
    if (record.userId < 0 || record.userToken.empty()) {
        return false;
    }
    // Only a record whose device id IsOwnDeviceId accepts is used.
    if (!IsOwnDeviceId(record.deviceId)) {
        log::Info("restore: the saved sign-in belongs to another machine");
        return false;
    }
    // A zero wait only tests the gate. The log line tells that another selection is running before
    // the real wait starts.
    if (!WaitServerGate(std::chrono::milliseconds(0))) {
        log::Info("restore: waiting for the server gate");
    }
    if (!WaitServerGate(kRestoreGateTimeout)) {
        log::Warning("restore: server selection busy");
        return false;
    }
    bool selected = false;
    {
        // Closed before selecting, so other waiters hold off while this selection may rewrite the
        // tables and the current server.
        ResetServerGate();
        const GateReopener reopen(*this);
        // The saved code is used, not the default, so the session returns to the server it was on.
        selected = SelectServer(record.serverCode.c_str());
    }
    if (!selected) {
        log::Warning("restore: server " + record.serverCode + " not selected");
        return false;
    }
    const std::string body =
        FormBuilder().Add("userId", record.userId).Add("userToken", record.userToken).Text();
    std::string answer;
    if (!CCloudTransfer().PostForm(GetUserServerUrl() + "/api/v1/mobileLoginStatus", body,
                                   answer)) {
        return false;
    }
    // A copy again: a sign-in the service no longer accepts leaves user_ as it was.
    UserInfo restored = user_;
    ServiceError error;
    if (!ReadUserInfo(answer, restored, &error)) {
        log::Info("restore: sign-in of user " + std::to_string(record.userId) +
                  " no longer valid: " + error.message);
        return false;
    }
    // The status answer need not carry them.
    restored.userId = record.userId;
    restored.userToken = record.userToken;
    user_ = std::move(restored);
    (void)workspace_.OpenUserWorkspace(user_.userId);
    // Example: a record saved 90000 s ago is stale (90000 >= 86400), so the avatar is fetched
    // again. One saved 3600 s ago reuses an existing user.jpg.
    const bool avatarStale = Now() - record.time >= kAvatarMaxAgeSeconds;
    if (!DownloadAvatar(avatarStale)) {
        log::Info("restore: no avatar");
    }
    // The time is refreshed here, so a restore within a day of the previous one reuses the avatar.
    record.time = Now();
    record.serverCode = server_.code;
    SaveLoginRecord(workspace_, record);
    log::Info("restore: user " + std::to_string(user_.userId) + " signed in on " + server_.code);
    return true;
}

void CCloudMgr::Logout() {
    if (!IsSignedIn()) {
        return;
    }
    const std::string body =
        FormBuilder().Add("userId", user_.userId).Add("userToken", user_.userToken).Text();
    std::string answer;
    if (CCloudTransfer().PostForm(GetUserServerUrl() + "/api/v1/mobileLogout", body, answer)) {
        // Nothing of the answer is kept: the local sign-out below decides the state.
        UserInfo ignored = user_;
        (void)ReadUserInfo(answer, ignored, nullptr);
    } else {
        log::Warning("sign-out: the service was not told");
    }
    // The local sign-out happens whether or not the service was told.
    SignOutLocally();
}

void CCloudMgr::SignOutLocally() {
    if (frontEnd_ != nullptr) {
        frontEnd_->ResetUserMenu();
    }
    // Running tasks hold the user's token; they stop before the user goes.
    if (taskMgr_ != nullptr) {
        (void)taskMgr_->CancelAll();
    }
    log::Info("sign-out: user " + std::to_string(user_.userId));
    // Only the id, token and avatar fields are cleared; name and the other fields keep their
    // values.
    user_.userId = -1;
    user_.userToken.clear();
    user_.avatar.clear();
    user_.avatarFile.clear();
    workspace_.ClearWorkspace();
    workspace::LoginRecord empty;
    empty.time = Now();
    // The saved record has an empty token, so the next RestoreSession stops at its user check.
    SaveLoginRecord(workspace_, empty);
}

void CCloudMgr::AfterSignIn() {
    if (frontEnd_ == nullptr) {
        return;
    }
    frontEnd_->ShowSignedInUser(user_);
    frontEnd_->TrackEvent("登录", user_.name);
    const auto settings = frontEnd_->LocateSupportFile("Cloud.ini");
    // Only a BETA value of exactly 1 in the Cloud section marks a test user. A missing file skips
    // the check.
    if (settings && platform::ReadProfileString(*settings, "Cloud", "BETA") == "1") {
        frontEnd_->TrackEvent("测试用户", user_.name);
    }
}

bool CCloudMgr::DownloadAvatar(bool force) {
    if (!IsSignedIn()) {
        return false;
    }
    fs::path folder = workspace_.UserFolder();
    std::error_code ec;
    // Without an open user workspace, the folder is built under the login root from the user id. A
    // creation error is not reported here; it shows up later as a failed download or rename.
    if (folder.empty()) {
        folder = workspace::UserFolder(LoginRoot(workspace_), user_.userId);
        fs::create_directories(folder, ec);
    }
    const fs::path path = folder / kAvatarFileName;
    // Without force, an existing picture is reused with no request. An error from exists counts as
    // absent.
    if (!force && fs::exists(path, ec)) {
        user_.avatarFile = path.string();
        return true;
    }
    // With no avatar address there is nothing to fetch, and avatarFile keeps its old value.
    if (user_.avatar.empty()) {
        return false;
    }
    // A failed download keeps the picture there was.
    fs::path partial = path;
    partial += ".download";
    if (!CCloudTransfer().DownloadSizedFile(user_.avatar, partial)) {
        fs::remove(partial, ec);
        return false;
    }
    // std::filesystem::rename replaces an existing user.jpg, so the picture changes only once the
    // download is complete.
    fs::rename(partial, path, ec);
    if (ec) {
        log::Warning("avatar not stored: " + ec.message());
        fs::remove(partial, ec);
        return false;
    }
    user_.avatarFile = path.string();
    return true;
}

}  // namespace tolva
