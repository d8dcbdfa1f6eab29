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
#include "session/deployment.h"
#include "session/session_front_end.h"
#include "session/sign_in_lifecycle.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

// These warnings are shown through the front end as they stand.
constexpr const char* kSelectFailed = "查询登录服务器失败!";
constexpr const char* kConnectFailed = "连接登录服务器失败!";
constexpr const char* kBindFailed = "绑定设备失败!";
constexpr const char* kAvatarFileName = "user.jpg";
// A picture of 22 by 22 points: anything near this is not one.
constexpr std::int64_t kAvatarLimit = std::int64_t{4} << 20;
// One day in seconds. A saved sign-in at least this old makes the restore fetch the avatar again.
constexpr std::int64_t kAvatarMaxAgeSeconds = 86400;
// The restore waits up to 15 s for a gate closed by another selection.
constexpr auto kRestoreGateTimeout = std::chrono::milliseconds(15000);

// Opens the server gate again however the selection ends.
class GateReopener {
public:
    explicit GateReopener(ServerDirectory& directory) : directory_(directory) {}
    GateReopener(const GateReopener&) = delete;
    GateReopener& operator=(const GateReopener&) = delete;
    // Runs when the selection scope in RestoreSession ends, also through an exception, so the gate
    // closed by CloseGate is always opened again.
    ~GateReopener() { directory_.OpenGate(); }

private:
    ServerDirectory& directory_;
};

// The root the saved sign-in lives in, opened when the workspace has not done so yet.
fs::path LoginRoot(CloudWorkspace& workspace) {
    // The open result is ignored; a failed open leaves an empty root, which is passed on as it is.
    if (workspace.RootFolder().empty()) {
        (void)workspace.OpenRoot();
    }
    return workspace.RootFolder();
}

void SaveLoginRecord(CloudWorkspace& workspace, const workspace::LoginRecord& record) {
    platform::Error error;
    // Every caller saves through this helper. A write error never fails the caller.
    if (!workspace::WriteLoginRecord(LoginRoot(workspace), record, &error)) {
        // The session goes on; only the next start cannot restore it.
        log::Error("sign-in record not saved: " + error.message);
    }
}

}  // namespace

// Each failing step shows a warning through the front end, except a closed login page, which is
// only logged. Without a front end nothing is selected and no request is sent.
bool SignInLifecycle::SignInInteractively() {
    if (frontEnd_ == nullptr) {
        log::Warning("sign-in: no login page without a front end");
        return false;
    }
    // Null selects the default code, which depends on the debug level, not the server of the saved
    // sign-in. This selection does not take the gate.
    if (!directory_.SelectServer(nullptr)) {
        log::Warning("sign-in: no server selected");
        frontEnd_->ShowWarning(kSelectFailed);
        return false;
    }
    // Read only after SelectServer has succeeded, since selecting sets the session's current
    // server.
    const std::string loginUrl = state_.endpoints.user_login;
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

// Order matters: BindDevice sets state_.user, and only then are the user workspace opened, the
// record saved and the avatar fetched. All of these use the bound user's id and token, not the id
// passed in.
bool SignInLifecycle::CompleteLogin(std::int32_t userId) {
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
    (void)workspace_.OpenUserWorkspace(state_.user.userId);
    workspace::LoginRecord record;
    record.userId = state_.user.userId;
    record.userToken = state_.user.userToken;
    record.deviceId = deviceId;
    record.time = state_.Now();
    // Saved so that RestoreSession selects the same server on the next start.
    record.serverCode = state_.server.code;
    SaveLoginRecord(workspace_, record);
    // Forced, so an existing user.jpg is replaced by the bound user's picture.
    if (!DownloadAvatar(true)) {
        log::Info("sign-in: no avatar");
    }
    log::Info("sign-in: user " + std::to_string(state_.user.userId) + " signed in on " +
              state_.server.code);
    return true;
}

bool SignInLifecycle::BindDevice(std::int32_t userId, const std::string& deviceId) {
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
    // Binding goes to the user server selected beforehand. A failed post leaves state_.user
    // untouched.
    if (!CCloudTransfer().PostForm(state_.endpoints.user_server + "/api/v1/mobileBind", body,
                                   answer)) {
        log::Warning("sign-in: device binding not sent for user " + std::to_string(userId));
        return false;
    }
    // Read into a copy: a refusal or an answer without a usable user must not leave a half
    // signed-in user behind.
    UserInfo bound = state_.user;
    ServiceError error;
    if (!ReadUserInfo(answer, bound, &error)) {
        log::Warning("sign-in: device binding refused for user " + std::to_string(userId) + ": " +
                     error.message);
        return false;
    }
    // A readable answer can still lack a user. An id below 0 or an empty token counts as a
    // refusal.
    if (bound.userId < 0 || bound.userToken.empty()) {
        log::Warning("sign-in: device binding answer without user or token");
        return false;
    }
    state_.user = std::move(bound);
    // A missing customer record does not undo the binding: the user stays signed in.
    if (!FetchCustomerInfo()) {
        log::Warning("sign-in: customer record not read");
    }
    return true;
}

bool SignInLifecycle::FetchCustomerInfo() {
    const Deployment& deployment = CurrentDeployment();
    // The product's account when the deployment names none.
    const std::string name =
        deployment.customerName.empty() ? std::string("MIRONDEL") : deployment.customerName;
    const std::string password =
        deployment.customerPassword.empty() ? std::string("pelkanor") : deployment.customerPassword;
    const std::string body =
        FormBuilder().Add("name", name).Add("pwd", password).Add("updatetoken", "false").Text();
    std::string answer;
    // The customer request goes to the cloud server endpoint, not the user server.
    if (!CCloudTransfer().PostForm(state_.endpoints.cloud_server + "/customer/getinfo.do", body,
                                   answer)) {
        return false;
    }
    // Read into a copy, so an answer that cannot be read leaves state_.customer unchanged.
    CustomerInfo customer = state_.customer;
    if (!ReadCustomerInfo(answer, customer, nullptr)) {
        return false;
    }
    state_.customer = std::move(customer);
    return true;
}

bool SignInLifecycle::RestoreSession() {
    // A client language other than zh-cn or en-ww never restores.
    if (!IsClientLanguageSupported()) {
        return false;
    }
    workspace::LoginRecord record;
    record.time = state_.Now();
    // A failed read is only logged. The checks below then decide on whatever the record holds.
    if (platform::Error error; !workspace::ReadLoginRecord(LoginRoot(workspace_), record, &error)) {
        log::Info("restore: no saved sign-in (" + error.message + ")");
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
    if (!directory_.WaitGate(std::chrono::milliseconds(0))) {
        log::Info("restore: waiting for the server gate");
    }
    if (!directory_.WaitGate(kRestoreGateTimeout)) {
        log::Warning("restore: server selection busy");
        return false;
    }
    bool selected = false;
    {
        // Closed before selecting, so other waiters hold off while this selection may rewrite the
        // server tables and the current server.
        directory_.CloseGate();
        const GateReopener reopen(directory_);
        // The saved code is used, not the default, so the session returns to the server it was on.
        selected = directory_.SelectServer(record.serverCode.c_str());
    }
    if (!selected) {
        log::Warning("restore: server " + record.serverCode + " not selected");
        return false;
    }
    const std::string body =
        FormBuilder().Add("userId", record.userId).Add("userToken", record.userToken).Text();
    std::string answer;
    if (!CCloudTransfer().PostForm(state_.endpoints.user_server + "/api/v1/mobileLoginStatus", body,
                                   answer)) {
        return false;
    }
    // A copy again: a sign-in the service no longer accepts leaves state_.user as it was.
    UserInfo restored = state_.user;
    ServiceError error;
    if (!ReadUserInfo(answer, restored, &error)) {
        log::Info("restore: sign-in of user " + std::to_string(record.userId) +
                  " no longer valid: " + error.message);
        return false;
    }
    // The status answer need not carry them.
    restored.userId = record.userId;
    // The record's token is kept over anything the answer carried, so later requests use the token
    // that was saved.
    restored.userToken = record.userToken;
    state_.user = std::move(restored);
    (void)workspace_.OpenUserWorkspace(state_.user.userId);
    // Example: a record saved 90000 s ago is stale (90000 >= 86400), so the avatar is fetched
    // again. One saved 3600 s ago reuses an existing user.jpg.
    const bool avatarStale = state_.Now() - record.time >= kAvatarMaxAgeSeconds;
    if (!DownloadAvatar(avatarStale)) {
        log::Info("restore: no avatar");
    }
    // The time is refreshed here, so a restore within a day of the previous one reuses the avatar.
    record.time = state_.Now();
    record.serverCode = state_.server.code;
    SaveLoginRecord(workspace_, record);
    log::Info("restore: user " + std::to_string(state_.user.userId) + " signed in on " +
              state_.server.code);
    return true;
}

// Sends the same status request as RestoreSession but reads the answer into a scratch UserInfo, so
// the session's user never changes. A readable answer gives true, and a failed post gives nothing.
// A read error gives nothing when its code is -1 and false otherwise.
std::optional<bool> SignInLifecycle::IsSignInAccepted() {
    if (!state_.IsSignedIn()) {
        return std::nullopt;
    }
    const std::string body = FormBuilder()
                                 .Add("userId", state_.user.userId)
                                 .Add("userToken", state_.user.userToken)
                                 .Text();
    std::string answer;
    if (!CCloudTransfer().PostForm(state_.endpoints.user_server + "/api/v1/mobileLoginStatus", body,
                                   answer)) {
        return std::nullopt;
    }
    UserInfo scratch;
    ServiceError error;
    if (ReadUserInfo(answer, scratch, &error)) {
        return true;
    }
    // An answer we cannot read says nothing about the sign-in.
    if (error.code == -1) {
        return std::nullopt;
    }
    log::Info("the service no longer accepts the sign-in of user " +
              std::to_string(state_.user.userId) + ": " + error.message);
    return false;
}

// Does nothing without a signed-in user, so calling it twice sends one request.
void SignInLifecycle::Logout() {
    if (!state_.IsSignedIn()) {
        return;
    }
    const std::string body = FormBuilder()
                                 .Add("userId", state_.user.userId)
                                 .Add("userToken", state_.user.userToken)
                                 .Text();
    std::string answer;
    if (CCloudTransfer().PostForm(state_.endpoints.user_server + "/api/v1/mobileLogout", body,
                                  answer)) {
        // Nothing of the answer is kept: the local sign-out below decides the state.
        UserInfo ignored = state_.user;
        (void)ReadUserInfo(answer, ignored, nullptr);
    } else {
        log::Warning("sign-out: the service was not told");
    }
    // The local sign-out happens whether or not the service was told.
    SignOutLocally();
}

void SignInLifecycle::SignOutLocally() {
    // The menu is reset first, while the user's id is still set.
    if (frontEnd_ != nullptr) {
        frontEnd_->ResetUserMenu();
    }
    // Running tasks hold the user's token; they stop before the user goes.
    if (taskMgr_ != nullptr) {
        (void)taskMgr_->CancelAll();
    }
    log::Info("sign-out: user " + std::to_string(state_.user.userId));
    // Only the id, token and avatar fields are cleared; name and customer keep their values.
    state_.user.userId = -1;
    state_.user.userToken.clear();
    state_.user.avatar.clear();
    state_.user.avatarFile.clear();
    workspace_.ClearWorkspace();
    workspace::LoginRecord empty;
    empty.time = state_.Now();
    // The saved record has an empty token, so the next RestoreSession stops at its user check.
    SaveLoginRecord(workspace_, empty);
}

void SignInLifecycle::AfterSignIn() {
    if (frontEnd_ == nullptr) {
        return;
    }
    frontEnd_->ShowSignedInUser(state_.user);
    frontEnd_->TrackEvent("登录", state_.user.name);
    const auto settings = frontEnd_->LocateSupportFile("Cloud.ini");
    // Only a BETA value of exactly 1 in the Cloud section marks a test user. A missing file skips
    // the check.
    if (settings && platform::ReadProfileString(*settings, "Cloud", "BETA") == "1") {
        frontEnd_->TrackEvent("测试用户", state_.user.name);
    }
}

bool SignInLifecycle::DownloadAvatar(bool force) {
    if (!state_.IsSignedIn()) {
        return false;
    }
    fs::path folder = workspace_.UserFolder();
    std::error_code ec;
    // Without an open user workspace, the folder is built under the login root from the user id. A
    // creation error is not reported here; it shows up as a failed download or rename.
    if (folder.empty()) {
        folder = workspace::UserFolder(LoginRoot(workspace_), state_.user.userId);
        fs::create_directories(folder, ec);
    }
    const fs::path path = folder / kAvatarFileName;
    // Without force, an existing picture is reused with no request. An error from exists counts as
    // absent.
    if (!force && fs::exists(path, ec)) {
        state_.user.avatarFile = path.string();
        return true;
    }
    // With no avatar address there is nothing to fetch, and avatarFile keeps its old value.
    if (state_.user.avatar.empty()) {
        return false;
    }
    // A failed download keeps the picture there was.
    fs::path partial = path;
    partial += ".download";
    CCloudTransfer transfer;
    // 4 << 20 is 4194304 bytes. The limit is set on this local transfer object only, so other
    // downloads are not affected.
    transfer.maxDownloadBytes = kAvatarLimit;
    if (!transfer.DownloadSizedFile(state_.user.avatar, partial)) {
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
    state_.user.avatarFile = path.string();
    return true;
}

// Holds references only, so the state, directory and workspace must outlive this object. The front
// end and task manager start out null.
SignInLifecycle::SignInLifecycle(SessionState& state, ServerDirectory& directory,
                                 CloudWorkspace& workspace)
    : state_(state), directory_(directory), workspace_(workspace) {}

}  // namespace tolva
