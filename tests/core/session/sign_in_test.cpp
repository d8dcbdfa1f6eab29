// Sign-in, restore, sign-out and the avatar against the stand-in service.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identity/auth_token.h"
#include "identity/device_id.h"
#include "log/log.h"
#include "manual_clock.h"
#include "null_task_manager.h"
#include "service/text.h"
#include "session/deployment.h"
#include "session/session_front_end.h"
#include "session_fixture.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::session_testing {
namespace {

namespace fs = std::filesystem;

// The display name the manager must report for kUser once it is signed in.
constexpr const char* kDemoName = "演示用户";
// Seconds, the unit of LoginRecord::time and of the ManualClock values below.
constexpr std::int64_t kHour = 3600;

// A loopback port nobody listens on.
int ClosedPort() {
    // Binding to port 0 makes the system choose a free loopback port, and getsockname reads back
    // which one. Closing the socket then leaves a port where connections are refused. If bind or
    // getsockname fails, the function returns 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Field names in body order, and the decoded values.
struct Form {
    std::vector<std::string> names;
    cloud::Fields fields;
};

// The decoded values come from cloud::ParseForm, while the names are split out again by hand so
// the tests can compare the order of the fields in the body.
Form ParseBody(const Json::Value& request) {
    Form form;
    const std::string body = request["body"].asString();
    EXPECT_TRUE(cloud::ParseForm(body, form.fields)) << body;
    std::size_t start = 0;
    // The <= lets the last pair after the final '&' be read. For "a=1&b=2", the pairs are start 0
    // to end 3, then start 4 to end 7, and start 8 ends the loop.
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        // The name is the text before '=', or the whole pair when there is no '='; "?" stands for
        // a name that fails to percent-decode.
        form.names.push_back(cloud::PercentDecode(pair.substr(0, pair.find('='))).value_or("?"));
        start = end + 1;
    }
    return form;
}

// Records each notification in calls in the order it arrives, and answers the login dialog with
// dialogOk and dialogText.
class FakeFrontEnd : public SessionFrontEnd {
public:
    void ShowSignedInUser(const UserInfo& user) override {
        calls.push_back("menu " + user.name);
        shownUser = user;
    }
    void ResetUserMenu() override { calls.push_back("reset menu"); }
    void TrackEvent(const std::string& event, const std::string& value) override {
        calls.push_back("event " + event + " " + value);
    }
    std::optional<fs::path> LocateSupportFile(const std::string& name) override {
        const auto it = supportFiles.find(name);
        return it == supportFiles.end() ? std::nullopt : std::optional<fs::path>(it->second);
    }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool RunLoginDialog(const std::string& address, std::string& userIdText) override {
        dialogAddresses.push_back(address);
        userIdText = dialogText;
        return dialogOk;
    }

    std::vector<std::string> calls;
    std::vector<std::string> warnings;
    std::vector<std::string> dialogAddresses;
    std::map<std::string, fs::path> supportFiles;
    UserInfo shownUser;
    bool dialogOk = true;
    std::string dialogText;
};

// Records whether anybody was still signed in when the tasks were cancelled.
class FakeTaskManager final : public testing_support::NullTaskManager {
public:
    explicit FakeTaskManager(CCloudMgr& mgr) : mgr_(mgr) {}
    // Logout expects this to record true, which means tasks are cancelled before the session state
    // is cleared.
    std::int32_t CancelAll() override {
        signedInAtCancel.push_back(mgr_.IsSignedIn());
        return 0;
    }

    std::vector<bool> signedInAtCancel;

private:
    CCloudMgr& mgr_;
};

class SignInTest : public SessionServiceTest {
protected:
    // The login record lives in the workspace root under the documents folder, and the avatar
    // lives in kUser's folder beneath it.
    fs::path Root() { return workspace::WorkspaceRoot(workspace::DocumentsFolder()); }
    fs::path AvatarPath() { return workspace::UserFolder(Root(), kUser) / "user.jpg"; }

    workspace::LoginRecord SavedRecord() {
        workspace::LoginRecord record;
        platform::Error error;
        // A failed read fails the test without stopping it, and the default-built record is
        // returned.
        EXPECT_TRUE(workspace::ReadLoginRecord(Root(), record, &error)) << error.message;
        return record;
    }
    void SaveRecord(const workspace::LoginRecord& record) {
        platform::Error error;
        fs::create_directories(Root());
        // A failing ASSERT here returns only from this helper, so the caller's test body keeps
        // running.
        ASSERT_TRUE(workspace::WriteLoginRecord(Root(), record, &error)) << error.message;
    }
    // A full sign-in of the demo user through the manager under test.
    void CompleteDemoLogin() {
        UseServer(mgr_);
        PassLoginPage();
        ASSERT_TRUE(mgr_.CompleteLogin(kUser));
        ASSERT_TRUE(mgr_.IsSignedIn());
    }
};

TEST_F(SignInTest, CompleteLoginBindsFetchesCustomerSavesRecordAndAvatar) {
    CompleteDemoLogin();

    const auto binds = RequestsTo("/srv/CN/user/api/v1/mobileBind");
    ASSERT_EQ(binds.size(), 1U);
    const Form bind = ParseBody(binds[0]);
    // The order of the fields in the body is checked as well as their values.
    EXPECT_EQ(bind.names, (std::vector<std::string>{"userId", "uuid", "date", "signature",
                                                    "clientType", "equipName", "clientVersion"}));
    EXPECT_EQ(bind.fields.at("userId"), "10001");
    EXPECT_EQ(bind.fields.at("uuid"), kDeviceId);
    // The signature is recomputed from the date the request itself carried, so this check doesn't
    // depend on when the request was sent.
    EXPECT_EQ(bind.fields.at("signature"), MakeSignature(kUser, kDeviceId, bind.fields.at("date")));
    EXPECT_EQ(bind.fields.at("clientType"), "TolvaCloudArch");
    EXPECT_EQ(bind.fields.at("equipName"), GetDeviceName());
    EXPECT_EQ(bind.fields.at("clientVersion"), "V2018");

    const auto customers = RequestsTo("/srv/CN/cloud/customer/getinfo.do");
    ASSERT_EQ(customers.size(), 1U);
    const Form customer = ParseBody(customers[0]);
    EXPECT_EQ(customer.names, (std::vector<std::string>{"name", "pwd", "updatetoken"}));
    EXPECT_EQ(customer.fields.at("updatetoken"), "false");
    EXPECT_TRUE(mgr_.HasCustomerInfo());

    EXPECT_EQ(mgr_.GetUserName(), kDemoName);
    const auto record = SavedRecord();
    EXPECT_EQ(record.userId, kUser);
    EXPECT_EQ(record.userToken, mgr_.GetUserToken());
    EXPECT_EQ(record.deviceId, kDeviceId);
    EXPECT_EQ(record.serverCode, "CN");

    EXPECT_EQ(RequestsTo("/avatar/10001.png").size(), 1U);
    EXPECT_TRUE(fs::file_size(AvatarPath()) > 0);
    EXPECT_EQ(mgr_.SignedInUser().avatarFile, AvatarPath().string());
    // A completed download leaves no file with the .download suffix beside the picture.
    EXPECT_FALSE(fs::exists(AvatarPath().string() + ".download"));
}

TEST_F(SignInTest, RefusedBindingLeavesNobodySignedInAndNoRecord) {
    UseServer(mgr_);
    // The server refuses 99999 and kUserUs. After each refusal the manager must be back to user -1
    // with an empty token.
    for (const std::int32_t userId : {99999, kUserUs, -1}) {
        SCOPED_TRACE(userId);
        EXPECT_FALSE(mgr_.CompleteLogin(userId));
        EXPECT_FALSE(mgr_.IsSignedIn());
        EXPECT_EQ(mgr_.GetUserId(), -1);
        EXPECT_TRUE(mgr_.GetUserToken().empty());
    }
    // A negative id is refused before anything is sent.
    EXPECT_EQ(RequestsTo("mobileBind").size(), 2U);
    // A refused binding writes no login file at all.
    EXPECT_FALSE(fs::exists(Root() / workspace::kLoginFileName));
}

TEST_F(SignInTest, RestoreInFreshManagerAsksOnceAndKeepsSavedToken) {
    CompleteDemoLogin();
    const auto saved = SavedRecord();
    ClearRequests();

    CCloudMgr fresh;
    UseServer(fresh, "US");  // the saved server code must be the one selected
    // The fresh manager was pointed at US, so the CN record is added to let the restore switch to
    // the server code saved in the record.
    auto records = fresh.ServerRecords();
    records["CN"] = StandInServer("CN");
    fresh.SetServerRecords(records);
    // One hour after the save is well under the avatar age that triggers a download (see
    // RestoreDownloadsAvatarWhenOldOrMissing). That is why the status check is the only request.
    const std::int64_t now = saved.time + kHour;
    testing_support::ManualClock clock(now);
    fresh.SetClock(clock);
    ASSERT_TRUE(fresh.RestoreSession());

    // The stand-in's status answer carries no token: the saved one is kept.
    EXPECT_EQ(Requests().size(), 1U);
    ASSERT_EQ(RequestsTo("/srv/CN/user/api/v1/mobileLoginStatus").size(), 1U);
    EXPECT_TRUE(fresh.IsSignedIn());
    EXPECT_EQ(fresh.GetUserId(), kUser);
    EXPECT_EQ(fresh.GetUserToken(), saved.userToken);
    EXPECT_EQ(fresh.GetUserName(), kDemoName);
    EXPECT_EQ(fresh.CurrentServer().code, "CN");
    EXPECT_EQ(fresh.SignedInUser().avatarFile, AvatarPath().string());
    // A restore doesn't fetch customer info, unlike CompleteLogin.
    EXPECT_FALSE(fresh.HasCustomerInfo());

    const auto refreshed = SavedRecord();
    // A successful restore rewrites the record time to the clock's current value and keeps the
    // saved token.
    EXPECT_EQ(refreshed.time, now);
    EXPECT_EQ(refreshed.userToken, saved.userToken);
    EXPECT_EQ(refreshed.serverCode, "CN");
}

TEST_F(SignInTest, RestoreRefusedWithoutRequest) {
    struct Case {
        const char* name;
        std::int32_t userId;
        const char* token;
        const char* deviceId;
    };
    const Case cases[] = {
        {"another machine", kUser, "token", "00-00-00-00-00-01-00-00"},
        {"own id in lower case", kUser, "token", "52-54-00-ab-cd-ef-00-00"},
        {"no user", -1, "token", kDeviceId},
        {"no token", kUser, "", kDeviceId},
    };
    UseServer(mgr_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Aggregate order is userId, userToken, deviceId, time, serverCode.
        SaveRecord({c.userId, c.token, c.deviceId, 1000, "CN"});
        ClearRequests();
        EXPECT_FALSE(mgr_.RestoreSession());
        EXPECT_FALSE(mgr_.IsSignedIn());
        EXPECT_TRUE(Requests().empty());
        // The record stays for the next start.
        EXPECT_EQ(SavedRecord().deviceId, c.deviceId);
    }
}

TEST_F(SignInTest, RestoreWithRevokedTokenFailsQuietly) {
    UseServer(mgr_);
    SaveRecord({kUser, "revoked", kDeviceId, 1000, "CN"});
    EXPECT_FALSE(mgr_.RestoreSession());
    EXPECT_FALSE(mgr_.IsSignedIn());
    EXPECT_EQ(RequestsTo("mobileLoginStatus").size(), 1U);
    // After the refusal the record is left as it was, token included.
    EXPECT_EQ(SavedRecord().userToken, "revoked");
}

TEST_F(SignInTest, RestoreDownloadsAvatarWhenOldOrMissing) {
    struct Case {
        std::int64_t age;
        bool removePicture;
        std::size_t downloads;
    };
    // Ages of 23 hours with the picture present give no download, and 25 hours gives one. A
    // missing picture is downloaded even when the record is only 1 hour old.
    const Case cases[] = {{23 * kHour, false, 0}, {25 * kHour, false, 1}, {kHour, true, 1}};
    CompleteDemoLogin();
    const auto saved = SavedRecord();
    // Setting now 100 hours past the save lets record.time = now - age be set for every case. Each
    // case starts from the untouched saved record.
    const std::int64_t now = saved.time + 100 * kHour;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        auto record = saved;
        record.time = now - c.age;
        SaveRecord(record);
        if (c.removePicture) {
            fs::remove(AvatarPath());
        }
        ClearRequests();
        CCloudMgr fresh;
        UseServer(fresh);
        testing_support::ManualClock clock(now);
        fresh.SetClock(clock);
        ASSERT_TRUE(fresh.RestoreSession());
        EXPECT_EQ(RequestsTo("/avatar/10001.png").size(), c.downloads);
        EXPECT_TRUE(fs::exists(AvatarPath()));
        EXPECT_EQ(fresh.SignedInUser().avatarFile, AvatarPath().string());
    }
}

TEST_F(SignInTest, FailedAvatarDownloadKeepsPreviousPicture) {
    CompleteDemoLogin();
    const auto size = fs::file_size(AvatarPath());
    // The server is told to answer 503 for the avatar path, so the download fails and the existing
    // picture must keep its size.
    Fault(R"({"path": "/avatar/10001.png", "kind": "status", "status": 503})");
    EXPECT_FALSE(mgr_.DownloadAvatar(true));
    EXPECT_EQ(fs::file_size(AvatarPath()), size);
    EXPECT_FALSE(fs::exists(AvatarPath().string() + ".download"));
}

TEST_F(SignInTest, RestoreWaitsForServerGate) {
    CompleteDemoLogin();
    CCloudMgr fresh;
    UseServer(fresh);

    std::mutex mutex;
    std::condition_variable waiting;
    bool reachedGate = false;
    // Passing nullptr returns the current sink. The new sink forwards to that one and also signals
    // when the restore logs that it is waiting at the server gate.
    auto previous = log::SetSink(nullptr);
    static_cast<void>(log::SetSink([&](log::Level level, std::string_view line) {
        if (previous) {
            previous(level, line);
        }
        if (line.find("server gate") != std::string_view::npos) {
            const std::lock_guard lock(mutex);
            reachedGate = true;
            waiting.notify_all();
        }
    }));
    ClearRequests();
    // With the gate closed, the restore must block before sending its status request; the check
    // below relies on that.
    fresh.ResetServerGate();
    auto restore = std::async(std::launch::async, [&] { return fresh.RestoreSession(); });
    {
        std::unique_lock lock(mutex);
        // The predicate covers the case where the gate line was logged before the wait began.
        waiting.wait(lock, [&] { return reachedGate; });
    }
    EXPECT_TRUE(RequestsTo("mobileLoginStatus").empty());
    fresh.SetServerGate();
    EXPECT_TRUE(restore.get());
    // The previous sink is restored before the locals captured by the lambda go out of scope.
    static_cast<void>(log::SetSink(previous));
    EXPECT_EQ(RequestsTo("mobileLoginStatus").size(), 1U);
    EXPECT_TRUE(fresh.IsSignedIn());
    // The restore opened the gate again after its selection.
    EXPECT_TRUE(fresh.WaitServerGate(std::chrono::milliseconds(0)));
}

TEST_F(SignInTest, LogoutEndsSessionLocallyEvenWhenServiceIsDown) {
    // Logout must reset the menu, cancel tasks while still signed in and blank the token, user and
    // device in the record, whether or not the logout request reaches the service.
    for (const bool serviceUp : {true, false}) {
        SCOPED_TRACE(serviceUp);
        CCloudMgr mgr;
        FakeFrontEnd front;
        FakeTaskManager tasks(mgr);
        mgr.SetFrontEnd(&front);
        mgr.SetTaskManager(&tasks);
        UseServer(mgr);
        PassLoginPage();
        ASSERT_TRUE(mgr.CompleteLogin(kUser));
        const std::string token = mgr.GetUserToken();
        if (!serviceUp) {
            StopService();
        }
        mgr.Logout();
        EXPECT_EQ(front.calls, std::vector<std::string>{"reset menu"});
        EXPECT_EQ(tasks.signedInAtCancel, std::vector<bool>{true});
        EXPECT_FALSE(mgr.IsSignedIn());
        EXPECT_EQ(mgr.GetUserId(), -1);
        EXPECT_TRUE(mgr.GetUserToken().empty());
        EXPECT_TRUE(mgr.SignedInUser().avatarFile.empty());
        // The display name is kept after sign-out.
        EXPECT_EQ(mgr.GetUserName(), kDemoName);
        const auto record = SavedRecord();
        EXPECT_EQ(record.userId, -1);
        EXPECT_TRUE(record.userToken.empty());
        EXPECT_TRUE(record.deviceId.empty());
        if (serviceUp) {
            const auto logouts = RequestsTo("/srv/CN/user/api/v1/mobileLogout");
            ASSERT_EQ(logouts.size(), 1U);
            const Form form = ParseBody(logouts[0]);
            EXPECT_EQ(form.names, (std::vector<std::string>{"userId", "userToken"}));
            EXPECT_EQ(form.fields.at("userToken"), token);
        }
        // Signed out, a second logout does nothing.
        mgr.Logout();
        EXPECT_EQ(front.calls.size(), 1U);
    }
}

TEST_F(SignInTest, AfterSignInShowsUserAndTracksBetaUsers) {
    struct Case {
        const char* cloudIni;  // null: no "Cloud.ini" on the support path
        bool betaEvent;
    };
    // Only a [Cloud] section with BETA=1 adds the beta event, and section and key names match in
    // any case. Values 2 and 10 don't count, so the check is neither "non-zero" nor "starts with
    // 1".
    const Case cases[] = {
        {nullptr, false},
        {"[Cloud]\nBETA=1\n", true},
        {"[cloud]\nbeta=1\n", true},
        {"[Cloud]\nBETA=2\n", false},
        {"[Cloud]\nBETA=10\n", false},
        {"[Other]\nBETA=1\n", false},
    };
    // The user is signed in once, and each case installs a fresh front end before calling
    // AfterSignIn again.
    SignInDirectly(mgr_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cloudIni ? c.cloudIni : "none");
        FakeFrontEnd front;
        if (c.cloudIni != nullptr) {
            const fs::path ini = dir_.Path() / "support" / "Cloud.ini";
            fs::create_directories(ini.parent_path());
            std::ofstream(ini) << c.cloudIni;
            front.supportFiles["Cloud.ini"] = ini;
        }
        mgr_.SetFrontEnd(&front);
        mgr_.AfterSignIn();
        std::vector<std::string> expected = {std::string("menu ") + kDemoName,
                                             std::string("event 登录 ") + kDemoName};
        if (c.betaEvent) {
            expected.push_back(std::string("event 测试用户 ") + kDemoName);
        }
        EXPECT_EQ(front.calls, expected);
        EXPECT_EQ(front.shownUser.userId, kUser);
    }
    // front was local to the last iteration, so the manager must not keep a pointer to it.
    mgr_.SetFrontEnd(nullptr);
}

TEST_F(SignInTest, SignInInteractively) {
    enum class Servers { kNone, kUnreachableLogin, kStandIn };
    struct Case {
        const char* name;
        Servers servers;
        bool dialogOk;
        const char* userIdText;
        bool signedIn;
        std::vector<std::string> warnings;
        bool dialogShown;
    };
    const Case cases[] = {
        {"no server", Servers::kNone, true, "10001", false, {"查询登录服务器失败!"}, false},
        {"login page unreachable",
         Servers::kUnreachableLogin,
         true,
         "10001",
         false,
         {"连接登录服务器失败!"},
         false},
        {"dialog cancelled", Servers::kStandIn, false, "10001", false, {}, true},
        {"unknown user", Servers::kStandIn, true, "99999", false, {"绑定设备失败!"}, true},
        {"empty user id", Servers::kStandIn, true, "", false, {"绑定设备失败!"}, true},
        {"signed in", Servers::kStandIn, true, "10001 ", true, {}, true},
    };
    // Every login-server address in the deployment points at the closed port, so looking up a
    // server finds none, which gives the "no server" case.
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    Deployment nowhere;
    nowhere.authCn1 = nowhere.authCn2 = nowhere.authKr1 = nowhere.authKr2 = nowhere.authKr3 =
        nowhere.authGlobal = nowhere.authUs1 = nowhere.authUs2 = closed;
    SetDeployment(nowhere);
    PassLoginPage();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCloudMgr mgr;
        FakeFrontEnd front;
        front.dialogOk = c.dialogOk;
        front.dialogText = c.userIdText;
        mgr.SetFrontEnd(&front);
        auto server = StandInServer("CN");
        if (c.servers == Servers::kUnreachableLogin) {
            // The record exists but its login page can't be reached, so the warning comes before
            // any dialog is shown.
            server.endpoints.user_login = "http://" + closed + "/login";
        }
        if (c.servers != Servers::kNone) {
            mgr.SetServerRecords({{"CN", server}});
        }
        ClearRequests();

        EXPECT_EQ(mgr.SignInInteractively(), c.signedIn);
        EXPECT_EQ(mgr.IsSignedIn(), c.signedIn);
        EXPECT_EQ(front.warnings, c.warnings);
        EXPECT_EQ(front.dialogAddresses.size(), c.dialogShown ? 1U : 0U);
        if (c.dialogShown) {
            EXPECT_EQ(front.dialogAddresses[0], server.endpoints.user_login);
        }
        if (c.signedIn) {
            EXPECT_EQ(mgr.GetUserId(), kUser);
            EXPECT_EQ(front.calls,
                      (std::vector<std::string>{std::string("menu ") + kDemoName,
                                                std::string("event 登录 ") + kDemoName}));
            EXPECT_EQ(SavedRecord().userId, kUser);
        } else {
            EXPECT_TRUE(front.calls.empty());
        }
        // An empty user id triggers the binding warning without any mobileBind request being sent.
        if (std::string(c.userIdText).empty()) {
            EXPECT_TRUE(RequestsTo("mobileBind").empty());
        }
    }
}

TEST_F(SignInTest, SignInInteractivelyNeedsFrontEnd) {
    UseServer(mgr_);
    // Without a front end there is no dialog to run, so sign-in fails before any request is sent.
    EXPECT_FALSE(mgr_.SignInInteractively());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(SignInTest, CheckConnection) {
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    const struct {
        std::string address;
        bool reachable;
    } cases[] = {
        {Url("/srv/CN/login"), true},
        {"http://" + closed + "/login", false},
        {"https://" + closed + "/login", false},
        {"ftp://" + Host() + "/", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CCloudTransfer::CheckConnection(c.address), c.reachable);
    }
    // A connection check sends no request.
    EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace tolva::session_testing
