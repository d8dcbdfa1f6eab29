// The module in a fresh host process, signing in from the saved sign-in against the stand-in
// service.
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "bytes.h"
#include "process.h"
#include "session/deployment.h"
#include "session_fixture.h"
#include "stand_in.h"
#include "wait.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::session_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::RunProcess;

// The fixture's process plays the earlier host session that signed in; the host process started
// by the test is the next one, on the same documents folder and network adapter.
class SessionModuleTest : public SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        WriteSupportFiles(Support());
        Deployment deployment = CurrentDeployment();
        ASSERT_TRUE(ApplyDeploymentFile(Support() / "Deployment.ini", deployment));
        SetDeployment(deployment);
    }

    [[nodiscard]] fs::path Support() const { return dir_.Path() / "support"; }
    [[nodiscard]] fs::path Documents() const { return dir_.Path() / "Documents"; }
    [[nodiscard]] fs::path Sysfs() const { return dir_.Path() / "sys"; }
    [[nodiscard]] fs::path Root() const { return workspace::WorkspaceRoot(Documents()); }

    // Signs in as an earlier session would; gives the user's name.
    std::string SignInEarlier() {
        CCloudMgr mgr;
        mgr.PrepareServerTables();
        EXPECT_TRUE(mgr.SelectServer(nullptr));
        PassLoginPage();
        EXPECT_TRUE(mgr.CompleteLogin(kUser));
        return mgr.GetUserName();
    }

    [[nodiscard]] std::vector<std::string> LoggedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : Requests()) {
            paths.push_back(request["path"].asString());
        }
        return paths;
    }

    // `whileRunning`, when given, runs once the host has started; the host's output is read
    // when it returns.
    testing_support::ProcessResult RunHost(const std::string& script,
                                           const std::vector<std::string>& extraArgs = {},
                                           const std::function<void()>& whileRunning = {}) {
        const fs::path file = dir_.Path() / "session.scr";
        std::ofstream(file) << script;
        std::vector<std::string> argv = {TOLVA_HOST,  "--support", Support().string(),
                                         "--support", TOLVA_BIN,   "--load",
                                         module_,     "--script",  file.string()};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        std::vector<std::string> env = {"XDG_DOCUMENTS_DIR=" + Documents().string(),
                                        "TOLVA_SYSFS_ROOT=" + Sysfs().string(),
                                        // Named mutexes of the test's own: ctest may run it
                                        // alone and in the whole program at the same time.
                                        "XDG_RUNTIME_DIR=" + dir_.Path().string(),
                                        // The login page's browser engine, under the sanitizers.
                                        "QTWEBENGINE_DISABLE_SANDBOX=1",
                                        "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0"};
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        if (!whileRunning) {
            return RunProcess(argv, env);
        }
        testing_support::ChildProcess host(argv, env);
        EXPECT_TRUE(host.Started());
        whileRunning();
        return host.Finish(std::chrono::seconds(60));
    }

    // An installation of the product: the module in a folder of it, the updater beside.
    void InstallProduct() {
        const fs::path product = dir_.Path() / "product";
        fs::create_directories(product / "modules");
        fs::copy_file(QARNCLOUD_MODULE, product / "modules" / "QarnCloud.so");
        fs::copy_file(fs::path(TOLVA_BIN) / "QarnUpdateStart.exe", product / "QarnUpdateStart.exe");
        module_ = (product / "modules" / "QarnCloud.so").string();
    }
    [[nodiscard]] fs::path Product() const { return dir_.Path() / "product"; }
    // The service offers `version` with a package of its own bytes; gives them.
    std::string OfferUpdate(const std::string& version) {
        std::string package = testing_support::RandomBytes(std::size_t{1} << 20, 5);
        const fs::path file = dir_.Path() / "packages" / ("update-" + version + ".zip");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << package;
        (void)Control("upgrade", R"({"latestVersion": ")" + version + R"(", "packageFile": ")" +
                                     file.string() + "\"}");
        std::ofstream(Support() / "Qarn.ini") << "[Product]\nSubVer=V3.0.1234\n";
        return package;
    }

    std::string module_ = QARNCLOUD_MODULE;
    std::vector<std::string> extraEnv_;
};

std::size_t CountEnding(const std::vector<std::string>& paths, const std::string& suffix) {
    return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [&](const auto& p) {
        return p.size() >= suffix.size() &&
               p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
}

TEST_F(SessionModuleTest, NextLoadRestoresTheSignInWithOneStatusRequestAndShowsTheUser) {
    const std::string name = SignInEarlier();
    ASSERT_FALSE(name.empty());
    const std::size_t before = LoggedPaths().size();

    const auto run = RunHost("COMPANION\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::vector<std::string> paths = LoggedPaths();
    paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(CountEnding(paths, "/api/v1/mobileLoginStatus"), 1U);
    // The stand-in's list comes over plain http, which is never cached: asked again.
    EXPECT_EQ(CountEnding(paths, "/v1/serverList"), 1U);
    EXPECT_EQ(paths.size(), 2U) << "the avatar of a recent sign-in is not fetched again";

    EXPECT_NE(run.output.find("[menu] MENU_USER caption=\"\" tip=\"会员中心，当前登录用户：" +
                              name + "\" picture"),
              std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find("[menu] CMD_ZY_LOGIN caption=\"注    销\" tip=\"退出当前登录的账户\""),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("[track] 登录 | " + name), std::string::npos) << run.output;

    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(Root(), record, nullptr));
    EXPECT_EQ(record.userId, kUser);
    EXPECT_EQ(record.serverCode, "CN");
}

TEST_F(SessionModuleTest, LoginPageSignsInAndTheLoginCommandSignsOutAgain) {
    std::string script = "ZyLogin\nCOMPANION\n";
    if (const char* shots = std::getenv("TOLVA_SCREENSHOT_DIR")) {
        // The picture shows the command: its path is relative to the working folder, not one of
        // the machine that made it.
        const fs::path shot = fs::path(shots) / "host-signed-in.png";
        script += "SCREENSHOT " + shot.lexically_proximate(fs::current_path()).string() + "\n";
    }
    script += "ZyLogin\nCOMPANION\n";
    const auto run =
        RunHost(script, {"--web-form", "name=demo,password=demo123", "--answers", "ok"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto signedIn =
        run.output.find("[menu] MENU_USER caption=\"\" tip=\"会员中心，当前登录用户：");
    ASSERT_NE(signedIn, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[track] 登录 | "), std::string::npos) << run.output;
    // The second ZyLogin asks, is answered OK, and resets the menu.
    const auto asked = run.output.find("确认退出登录?", signedIn);
    ASSERT_NE(asked, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[menu] MENU_USER caption=\"\" tip=\"\"", asked), std::string::npos)
        << run.output;

    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(Root(), record, nullptr));
    EXPECT_EQ(record.userId, -1) << "signed out: nothing to restore";
    const auto paths = LoggedPaths();
    EXPECT_EQ(CountEnding(paths, "/api/v1/mobileBind"), 1U);
    EXPECT_EQ(CountEnding(paths, "/api/v1/mobileLogout"), 1U);
}

TEST_F(SessionModuleTest, SavedSignInOfAnotherMachineIsNotRestored) {
    (void)SignInEarlier();
    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(Root(), record, nullptr));
    record.deviceId = "00-16-3E-00-00-01-00-00";
    ASSERT_TRUE(workspace::WriteLoginRecord(Root(), record, nullptr));
    const std::size_t before = LoggedPaths().size();

    const auto run = RunHost("COMPANION\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(LoggedPaths().size(), before) << "nothing is sent for another machine's sign-in";
    EXPECT_EQ(run.output.find("[menu] MENU_USER"), std::string::npos) << run.output;
}

// The cloud drive window worked in the host as a user would: a drawing synchronised and opened in
// the host, edited there, refused while the host holds it, and uploaded once closed.
TEST_F(SessionModuleTest, ADrawingOpenedFromTheCloudDriveIsEditedInTheHostAndUploaded) {
    (void)SignInEarlier();
    const auto steps = [&](const std::string& name, const std::string& text) {
        const fs::path file = dir_.Path() / name;
        std::ofstream(file) << text;
        return "我的云盘=" + file.string();
    };
    const std::string open = steps("open.steps",
                                   "DOUBLECLICK 图纸\n"
                                   "SELECT floor-plan.dwg\n"
                                   "MENU 同步\n"
                                   "WAIT_ROW floor-plan.dwg 已同步\n"
                                   "DOUBLECLICK floor-plan.dwg\n");
    const std::string held = steps("held.steps",
                                   "DOUBLECLICK 图纸\n"
                                   "WAIT_ROW floor-plan.dwg 本地更改\n"
                                   "SELECT floor-plan.dwg\n"
                                   "MENU 同步\n"
                                   "CLOSE\n");
    const std::string upload = steps("upload.steps",
                                     "DOUBLECLICK 图纸\n"
                                     "SELECT floor-plan.dwg\n"
                                     "MENU 同步\n"
                                     "WAIT_ROW floor-plan.dwg 已同步\n");
    ClearRequests();
    const auto run =
        RunHost("ZyMyCloud\nQSAVE\nZyMyCloud\nCLOSE\nZyMyCloud\n",
                {"--drive-dialog", open, "--drive-dialog", held, "--drive-dialog", upload});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Opened in the host from its local copy, then saved there.
    const auto saved = run.output.find("Saved ");
    ASSERT_NE(saved, std::string::npos) << run.output;
    const fs::path local = run.output.substr(saved + 6, run.output.find('\n', saved) - saved - 6);
    EXPECT_EQ(local.filename(), "floor-plan.dwg");
    EXPECT_EQ(local.string().rfind(Root().string() + "/", 0), 0U) << "in the workspace: " << local;
    const std::string edited = testing_support::ReadFile(local);
    EXPECT_NE(edited.find("; edited "), std::string::npos);

    // Held open by the host: refused with the window's message, nothing sent.
    const auto refused = run.output.find("文件正在被使用，请先关闭文件再操作");
    ASSERT_NE(refused, std::string::npos) << run.output;
    EXPECT_LT(run.output.find("Closed " + local.string()), run.output.size());
    EXPECT_GT(run.output.find("Closed " + local.string()), refused);

    // Closed: the edit went up once, whole.
    const auto uploads = RequestsTo("/upload.do");
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0]["status"].asInt(), 200);
    EXPECT_GT(uploads[0]["bodySize"].asUInt64(), edited.size());
    EXPECT_EQ(CountEnding(LoggedPaths(), "/download.do"), 1U);
}

// ZyUpdate finds 3.1, its dialog downloads it in the background and is shown again by the next
// ZyUpdate without a request; once handed over, ZyUpdate says so and opens nothing.
TEST_F(SessionModuleTest, ZyUpdateDownloadsTheNewerPackageOnceAndHandsItToTheUpdater) {
    (void)SignInEarlier();
    InstallProduct();
    const std::string package = OfferUpdate("3.1");
    // An installed version without a digit asks nothing and finds nothing.
    std::ofstream(Support() / "Qarn.ini") << "[Product]\nSubVer=Version\n";
    ClearRequests();
    auto nothing = RunHost("ZyUpdate\n");
    ASSERT_EQ(nothing.exitCode, 0) << nothing.output;
    EXPECT_NE(nothing.output.find("[message box] Tolva云建筑: 未发现更新版本!"), std::string::npos)
        << nothing.output;
    EXPECT_EQ(CountEnding(LoggedPaths(), "/api/v2/incrementalUpgradeCheck"), 0U);
    std::ofstream(Support() / "Qarn.ini") << "[Product]\nSubVer=V3.0.1234\n";

    // The package is held back until the second ZyUpdate has found the download running.
    service_.Hold("/packages/update-3.1.zip");
    const fs::path hide = dir_.Path() / "hide.steps";
    std::ofstream(hide) << "WAIT_TEXT 发现新版本！版本号：3.1，正式版\nCLICK 后台下载\n";
    const fs::path again = dir_.Path() / "again.steps";
    std::ofstream(again) << "SHOT \"" << (dir_.Path() / "again.png").string() << "\"\n";
    ClearRequests();
    // The dialog goes once its download has started, and again, for the third ZyUpdate, once the
    // download ended; the updater then records its start.
    const std::string script =
        "ZyUpdate\nWAIT_FOR CLOSED 检查更新\nZyUpdate\nWAIT_FOR CLOSED 检查更新\nWAIT_FOR LOG \"" +
        (Product() / "outside-programs.log").string() +
        "\" \"QarnUpdateStart.exe started\"\nZyUpdate\n";
    const auto run =
        RunHost(script,
                {"--drive-dialog", "检查更新=" + hide.string(), "--drive-dialog",
                 "检查更新=" + again.string()},
                [&] {
                    EXPECT_TRUE(testing_support::WaitUntil(
                        [&] { return fs::exists(dir_.Path() / "again.png"); },
                        "the second ZyUpdate shows the dialog again", std::chrono::seconds(60)));
                    // A release frees only what is held by then.
                    EXPECT_TRUE(service_.AwaitHeld());
                    service_.Release();
                });
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string ready = "新版本(3.1)已下载完成，下次重启软件时将自动更新!";
    const auto first = run.output.find(ready);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(ready, first + 1), std::string::npos) << "the third ZyUpdate";
    EXPECT_TRUE(fs::exists(dir_.Path() / "again.png")) << "shown again by the second ZyUpdate";
    const auto paths = LoggedPaths();
    EXPECT_EQ(CountEnding(paths, "/api/v2/incrementalUpgradeCheck"), 2U)
        << "the second ZyUpdate only shows the dialog";
    EXPECT_EQ(CountEnding(paths, "/packages/update-3.1.zip"), 1U);
    EXPECT_TRUE(testing_support::ReadFile(Product() / "Update" / "update.zip") == package);
    EXPECT_FALSE(fs::exists(Product() / "Update" / "update.download"));
    const std::string started = testing_support::ReadFile(Product() / "outside-programs.log");
    EXPECT_NE(started.find("QarnUpdateStart.exe started "), std::string::npos) << started;
    EXPECT_TRUE(started.ends_with(" with: /p\n")) << started;
    EXPECT_NE(run.output.find("[track] 版本更新 | 3.1"), std::string::npos) << run.output;
}

// Unloading while the background check waits, or while it downloads a package that stalls:
// the host gets its module back at once and nothing of it runs afterwards.
TEST_F(SessionModuleTest, UnloadDoesNotWaitForTheUpdateCheckOrItsDownload) {
    (void)SignInEarlier();
    InstallProduct();
    (void)OfferUpdate("3.1");
    std::ofstream(Support() / "Cloud.ini")
        << "[Cloud]\nAUTHLINK=" << Url("/v1/serverList") << "\nAUTOUPDATE=1\n";
    const auto unloadTime = [](const std::string& output) {
        const std::string mark = "QarnCloud successfully unloaded. (";
        const auto at = output.find(mark);
        return at == std::string::npos ? -1 : std::stoi(output.substr(at + mark.size()));
    };

    // Each unload is followed by a moment of the host's event loop: what the module could have
    // left queued there would run in it, and nothing but a crash would tell.

    // Waiting out its five minutes.
    auto run = RunHost("ARXUNLOAD QarnCloud\nDELAY 500\nCMDLIST\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
    std::cout << "unloaded while the check waits: " << unloadTime(run.output) << " ms\n";
    EXPECT_GE(unloadTime(run.output), 0);

    // In the middle of the package.
    Fault(R"({"path": "/packages/update-3.1.zip", "kind": "stall", "afterBytes": 200000,
              "stallMs": 20000})");
    extraEnv_ = {"TOLVA_UPDATE_STEP_MS=50"};
    ClearRequests();
    // Unloaded once the service logged the package's request: its stall has begun.
    run = RunHost("WAIT_FOR LOG \"" + service_.Service().RequestLogPath().string() +
                  "\" /packages/update-3.1.zip\nARXUNLOAD QarnCloud\nDELAY 500\nCMDLIST\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
    std::cout << "unloaded while the package downloads: " << unloadTime(run.output) << " ms\n";
    EXPECT_GE(unloadTime(run.output), 0);
    EXPECT_EQ(CountEnding(LoggedPaths(), "/packages/update-3.1.zip"), 1U) << "it was downloading";
    EXPECT_FALSE(fs::exists(Product() / "Update" / "update.zip"));
    EXPECT_FALSE(fs::exists(Product() / "Update" / "update.download"));
    EXPECT_FALSE(fs::exists(Product() / "outside-programs.log"));
}

}  // namespace
}  // namespace tolva::session_testing
