// The account commands and the sign-in callback, on the module's own cloud manager, against the
// stand-in service; the login page is played by a front end that records what it was asked.
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <tolva/companion/recorder.h>
#include <tolva/platform/message_box.h>
#include <tolva/platform/named_mutex.h>
#include <tolva/platform/opener.h>

#include "frame/frame.h"
#include "session/session_front_end.h"
#include "session_fixture.h"
#include "transport/form_builder.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::session_testing {
namespace {

class RecordingFrontEnd final : public SessionFrontEnd {
public:
    void ShowSignedInUser(const UserInfo& user) override { calls.push_back("menu " + user.name); }
    void ResetUserMenu() override { calls.emplace_back("reset"); }
    void TrackEvent(const std::string& event, const std::string&) override {
        calls.push_back("track " + event);
    }
    std::optional<std::filesystem::path> LocateSupportFile(const std::string&) override {
        return std::nullopt;
    }
    void ShowWarning(const std::string& text) override { calls.push_back("warning " + text); }
    bool RunLoginDialog(const std::string& address, std::string& userIdText) override {
        calls.push_back("dialog " + address);
        userIdText = dialogAnswer;
        return !dialogAnswer.empty();
    }

    std::string dialogAnswer;  // empty: the user closes the page
    std::vector<std::string> calls;
};

class RecordingOpener final : public platform::Opener {
public:
    bool OpenUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool OpenDocument(const std::filesystem::path&) override { return false; }
    std::vector<std::string> urls;
};

// Sets an environment variable for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// The module's cloud drive runner while it lives. The one a test sets refers to the test's
// locals: it goes even when an assertion ends the test early.
class ScopedDriveRunner {
public:
    explicit ScopedDriveRunner(frame::CloudDriveRunner runner)
        : previous_(frame::SetCloudDriveRunner(std::move(runner))) {}
    ScopedDriveRunner(const ScopedDriveRunner&) = delete;
    ScopedDriveRunner& operator=(const ScopedDriveRunner&) = delete;
    ~ScopedDriveRunner() { (void)frame::SetCloudDriveRunner(std::move(previous_)); }

private:
    frame::CloudDriveRunner previous_;
};

class AccountCommandsTest : public SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        runtimeDir_.emplace("XDG_RUNTIME_DIR", dir_.Path().string());
        previousOpener_ = platform::SetOpener(opener_);
        previousBoxes_ = platform::SetMessageBoxPresenter(boxes_);
        Mgr().SetFrontEnd(&frontEnd_);
        // The module's manager lives as long as the program: the root it opened may be in an
        // earlier test's documents folder.
        (void)Mgr().Workspace().OpenRoot();
        UseServer(Mgr());
    }
    void TearDown() override {
        Mgr().SetFrontEnd(nullptr);
        // The next test finds the module's manager as a fresh load does: nobody signed in, no
        // server. Signed out while this test's documents folder is still the one in use.
        Mgr().SignOutLocally();
        Mgr().SetCustomer(CustomerInfo{});
        Mgr().SetServerRecords({});
        Mgr().SetCurrentServer(ServerRecord{});
        platform::SetMessageBoxPresenter(previousBoxes_);
        platform::SetOpener(previousOpener_);
        runtimeDir_.reset();
        SessionServiceTest::TearDown();
    }

    static CCloudMgr& Mgr() { return frame::GetCloudMgr(); }
    static void Run(const char* name) {
        for (const auto& command : frame::Commands()) {
            if (std::string_view(command.name) == name) {
                command.handler();
                return;
            }
        }
        FAIL() << name;
    }
    [[nodiscard]] std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->Boxes()) {
            texts.push_back(box.request.text);
        }
        return texts;
    }

    RecordingFrontEnd frontEnd_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::ostringstream boxLog_;
    std::shared_ptr<platform::UnattendedMessageBox> boxes_ =
        std::make_shared<platform::UnattendedMessageBox>(boxLog_, platform::kIdCancel);
    std::shared_ptr<platform::Opener> previousOpener_;
    std::shared_ptr<platform::MessageBoxPresenter> previousBoxes_;
    // The named mutexes live in the test's own folder, which goes with the test.
    std::optional<ScopedEnv> runtimeDir_;
};

TEST_F(AccountCommandsTest, PagesNeedASignInAndOpenNothingWhenTheLoginPageIsClosed) {
    for (const char* command : {"ZyUserCenter", "ZyUserSetting"}) {
        SCOPED_TRACE(command);
        frontEnd_.calls.clear();
        Run(command);
        ASSERT_EQ(frontEnd_.calls.size(), 1U);
        EXPECT_EQ(frontEnd_.calls[0], "dialog " + Mgr().GetUserLoginUrl());
        EXPECT_TRUE(opener_->urls.empty());
        EXPECT_TRUE(BoxTexts().empty()) << "a closed login page says nothing";
    }
}

TEST_F(AccountCommandsTest, PagesOpenWithTheUsersIdentity) {
    frontEnd_.dialogAnswer = "10001";
    PassLoginPage();
    Run("ZyUserCenter");  // signs in through the page first
    ASSERT_TRUE(Mgr().IsSignedIn());
    Run("ZyUserSetting");
    const std::string id = std::to_string(kUser);
    const std::string token = FormBuilder::Encode(Mgr().GetUserToken());
    ASSERT_EQ(opener_->urls.size(), 2U);
    EXPECT_EQ(
        opener_->urls[0],
        Url("/srv/CN/jz/personalcenter?clientType=TolvaCloudArch&uid=" + id + "&utoken=" + token));
    EXPECT_EQ(opener_->urls[1], Url("/srv/CN/user/profile?clientType=TolvaCloudArch&userid=" + id +
                                    "&utoken=" + token));
    EXPECT_EQ(frontEnd_.calls.front(), "dialog " + Mgr().GetUserLoginUrl());
    EXPECT_EQ(std::count(frontEnd_.calls.begin(), frontEnd_.calls.end(),
                         "dialog " + Mgr().GetUserLoginUrl()),
              1)
        << "signed in once, the second page needs no page";
}

TEST_F(AccountCommandsTest, LoginWhileSignedInAsksBeforeSigningOut) {
    boxes_ = std::make_shared<platform::UnattendedMessageBox>(
        boxLog_, platform::kIdCancel, std::deque<int>{platform::kIdCancel, platform::kIdOk});
    (void)platform::SetMessageBoxPresenter(boxes_);
    SignInDirectly(Mgr());
    const std::string name = Mgr().GetUserName();
    ASSERT_FALSE(name.empty());
    const auto root = workspace::WorkspaceRoot(dir_.Path() / "Documents");

    Run("ZyLogin");  // answered Cancel
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"确认退出登录?"});
    EXPECT_TRUE(Mgr().IsSignedIn());
    EXPECT_TRUE(RequestsTo("/api/v1/mobileLogout").empty());

    Run("ZyLogin");  // answered OK
    EXPECT_FALSE(Mgr().IsSignedIn());
    EXPECT_EQ(RequestsTo("/api/v1/mobileLogout").size(), 1U);
    EXPECT_EQ(frontEnd_.calls.back(), "reset");
    EXPECT_EQ(frame::GetUserNameCallback(), name) << "the last user's name stays";
    EXPECT_EQ(frame::GetUserAvatarCallback(), "");
    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(root, record, nullptr));
    EXPECT_EQ(record.userId, -1);
}

TEST_F(AccountCommandsTest, CloudDriveIsRefusedWhileAnotherOneIsOpen) {
    SignInDirectly(Mgr());
    int windows = 0;
    bool heldWhileOpen = false;
    const ScopedDriveRunner runner([&] {
        ++windows;
        auto probe = platform::NamedMutex::Open("mycloudMutex");
        heldWhileOpen = probe && !probe->TryLockFor(std::chrono::milliseconds(0));
    });
    auto other = platform::NamedMutex::Open("mycloudMutex");
    ASSERT_TRUE(other && other->TryLockFor(std::chrono::milliseconds(0)));
    Run("ZyMyCloud");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"我的云盘已经打开!"});
    EXPECT_EQ(windows, 0);

    other->Unlock();
    Run("ZyMyCloud");
    EXPECT_EQ(BoxTexts().size(), 1U) << "taken at once when free";
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(heldWhileOpen);
    // Released when the window closed.
    ASSERT_TRUE(other->TryLockFor(std::chrono::milliseconds(0)));
    other->Unlock();
}

}  // namespace
}  // namespace tolva::session_testing
