// The update check, the package download and its hand-over, and the background check, against
// the stand-in service (its offer and its faults set per test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bytes.h"
#include "session_fixture.h"
#include "transport/transport_settings.h"
#include "update/updater.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCheckPath = "/api/v2/incrementalUpgradeCheck";

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class UpdaterTest : public session_testing::SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        mgr_.SetFrontEnd(&support_);
        ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
        signedIn_ = true;
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", "[Product]\nSubVer=V3.0.1234\n");
        Offer("3.1");
        UpdateEnvironment environment;
        environment.installFolder = dir_.Path() / "product";
        environment.startProgram = [this](const fs::path& program,
                                          const std::vector<std::string>& args) {
            const std::lock_guard lock(mutex_);
            std::string call = program.string();
            for (const auto& arg : args) {
                call += " " + arg;
            }
            starts_.push_back(call);
            return true;
        };
        environment.signedIn = [this] { return signedIn_.load(); };
        environment.handedOver = [this](const std::string& version) {
            const std::lock_guard lock(mutex_);
            handedOver_.push_back(version);
        };
        updater_.SetEnvironment(environment);
    }
    void TearDown() override {
        (void)updater_.StopBackground(10s);
        mgr_.SetFrontEnd(nullptr);
        SessionServiceTest::TearDown();
    }

    // The service offers `version` with a package of its own bytes.
    void Offer(const std::string& version, int beta = 0) {
        package_ = testing_support::RandomBytes(300000, static_cast<unsigned>(version.size() * 7));
        packageName_ = "update-" + version + ".zip";
        const fs::path file = dir_.Write("packages/" + packageName_, package_);
        (void)Control("upgrade", R"({"latestVersion": ")" + version + R"(", "packageFile": ")" +
                                     file.string() + R"(", "beta": )" + std::to_string(beta) + "}");
    }
    [[nodiscard]] std::vector<std::string> Starts() {
        const std::lock_guard lock(mutex_);
        return starts_;
    }
    [[nodiscard]] std::vector<std::string> HandedOver() {
        const std::lock_guard lock(mutex_);
        return handedOver_;
    }
    [[nodiscard]] std::string StartLine() const {
        return (dir_.Path() / "product" / "QarnUpdateStart.exe").string() + " /p";
    }
    // A check as the command makes it; the run's lock goes with it.
    bool Check(UpgradeInfo& info) {
        Updater::RunLock run;
        return updater_.RunUpdateCheck(info, run);
    }

    session_testing::SupportFilesFrontEnd support_;
    Updater updater_{mgr_};
    std::string package_;
    std::string packageName_;
    // What the module's menu says: the session's records belong to the test's thread.
    std::atomic<bool> signedIn_{false};
    std::mutex mutex_;
    std::vector<std::string> starts_;
    std::vector<std::string> handedOver_;
};

TEST_F(UpdaterTest, TheCheckSendsTheInstalledVersionFromItsFirstDigitAndTheBetaFlag) {
    struct Case {
        const char* subVer;
        const char* cloudIni;  // null: no "Cloud.ini"
        const char* body;      // null: no request
    };
    const Case cases[] = {
        {"V3.0.1234", nullptr,
         "clientType=TolvaCloudArch&clientSubType=chs&version=3.0.1234&beta=0"},
        {"3.0", "[Cloud]\nBETA=1\n",
         "clientType=TolvaCloudArch&clientSubType=chs&version=3.0&beta=1"},
        {"Build 2.9 rc", "[Cloud]\nBETA=\n",
         "clientType=TolvaCloudArch&clientSubType=chs&version=2.9+rc&beta=0"},
        {"Version", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subVer);
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", std::string("[Product]\nSubVer=") + c.subVer + "\n");
        support_.files.erase("Cloud.ini");
        if (c.cloudIni != nullptr) {
            support_.files["Cloud.ini"] = dir_.Write("support/Cloud.ini", c.cloudIni);
        }
        ClearRequests();
        UpgradeInfo info;
        const bool offered = Check(info);
        const auto requests = RequestsTo(kCheckPath);
        if (c.body == nullptr) {
            EXPECT_FALSE(offered);
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0]["body"].asString(), c.body);
        EXPECT_TRUE(offered) << "3.1 is offered for every one of them";
    }
    // Without "Qarn.ini" nothing is asked either.
    support_.files.erase("Qarn.ini");
    ClearRequests();
    UpgradeInfo info;
    EXPECT_FALSE(Check(info));
    EXPECT_TRUE(RequestsTo(kCheckPath).empty());
}

TEST_F(UpdaterTest, AnOfferReadsTheSameWhetherItsPayloadIsAnObjectOrAText) {
    Offer("3.1", 1);
    support_.files["Cloud.ini"] = dir_.Write("support/Cloud.ini", "[Cloud]\nBETA=1\n");
    UpgradeInfo asObject;
    ASSERT_TRUE(Check(asObject));
    (void)Control("config", R"({"rsAsText": true})");
    UpgradeInfo asText;
    ASSERT_TRUE(Check(asText));
    for (const UpgradeInfo* info : {&asObject, &asText}) {
        EXPECT_EQ(info->latestVersion, "3.1");
        EXPECT_EQ(info->beta, 1);
        EXPECT_EQ(info->upgradeUrl, Url("/packages/" + packageName_));
    }
    // A failed request keeps the last answer; a refused offer clears only the state.
    Fault(R"({"path": "/api/v2/incrementalUpgradeCheck", "kind": "status", "status": 503})");
    UpgradeInfo kept;
    EXPECT_FALSE(Check(kept));
    EXPECT_TRUE(kept.state);
    EXPECT_EQ(kept.latestVersion, "3.1");
    (void)Control("upgrade", R"({"clear": true})");
    UpgradeInfo none;
    EXPECT_FALSE(Check(none));
    EXPECT_EQ(none.latestVersion, "3.1");
}

TEST_F(UpdaterTest, ANewerPackageIsHandedOverWholeAndTheSameVersionNotAgain) {
    UpgradeInfo info;
    ASSERT_TRUE(Check(info));
    ASSERT_TRUE(updater_.IsNewer(info));
    updater_.FetchNewerPackage(info);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(updater_.PackageFile(), dir_.Path() / "product" / "Update" / "update.zip");
    EXPECT_FALSE(fs::exists(updater_.UpdateFolder() / "update.download"));
    EXPECT_EQ(Starts(), std::vector<std::string>{StartLine()});
    EXPECT_EQ(HandedOver(), std::vector<std::string>{"3.1"});
    EXPECT_TRUE(updater_.Task().finished);
    EXPECT_EQ(updater_.Task().doneBytes, static_cast<std::int64_t>(package_.size()));
    EXPECT_EQ(updater_.Task().totalBytes, static_cast<std::int64_t>(package_.size()));

    // 3.1.5 reads as 3.1: not newer, not fetched; 3.2 is.
    for (const char* version : {"3.1.5", "3.2"}) {
        SCOPED_TRACE(version);
        Offer(version);
        ClearRequests();
        ASSERT_TRUE(Check(info));
        updater_.FetchNewerPackage(info);
        const bool newer = std::string(version) == "3.2";
        EXPECT_EQ(RequestsTo("/packages/" + packageName_).size(), newer ? 1U : 0U);
        EXPECT_EQ(Starts().size(), newer ? 2U : 1U);
    }
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(HandedOver(), (std::vector<std::string>{"3.1", "3.2"}));
}

TEST_F(UpdaterTest, APackageThatIsNotWholeIsNeverHandedOver) {
    // The package of an earlier run waits for the launcher: a failed download leaves it alone.
    const std::string waiting = "an earlier package";
    (void)dir_.Write("product/Update/update.zip", waiting);
    TransportSettings settings = GetTransportSettings();
    settings.lowSpeedTime = 1;
    SetTransportSettings(settings);
    const char* faults[] = {
        R"({"kind": "close", "afterBytes": 100000})",
        // A body short of its Content-Length.
        R"({"kind": "contentLength", "contentLengthDelta": 1000})",
        R"({"kind": "jsonError", "code": "1001", "msg": "no such package"})",
        R"({"kind": "status", "status": 500})",
        R"({"kind": "stall", "afterBytes": 1000, "stallMs": 4000})",
    };
    UpgradeInfo info;
    ASSERT_TRUE(Check(info));
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        std::string armed = fault;
        armed.insert(1, R"("path": "/packages/)" + packageName_ + R"(", )");
        Fault(armed);
        updater_.FetchNewerPackage(info);
        (void)Control("reset", "{}");
        EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == waiting);
        EXPECT_FALSE(fs::exists(updater_.UpdateFolder() / "update.download"));
        EXPECT_TRUE(Starts().empty());
        EXPECT_TRUE(HandedOver().empty());
        EXPECT_FALSE(updater_.Task().finished);
    }
    // Whole at last: handed over.
    updater_.FetchNewerPackage(info);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(Starts().size(), 1U);
}

TEST_F(UpdaterTest, TwoChecksAtOnceMakeOneRequestAndShareItsAnswer) {
    Fault(R"({"path": "/api/v2/incrementalUpgradeCheck", "kind": "delay", "delayMs": 600})");
    std::atomic<int> offered{0};
    const auto check = [&] {
        UpgradeInfo info;
        Updater::RunLock run;
        if (updater_.RunUpdateCheck(info, run) && info.latestVersion == "3.1") {
            ++offered;
        }
    };
    // The answer takes 600 ms: the second check starts while the first waits for it.
    std::thread first(check);
    std::thread second(check);
    first.join();
    second.join();
    EXPECT_EQ(offered.load(), 2);
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);

    // While a run holds the update lock, another check answers from the stored offer.
    Updater::RunLock held;
    UpgradeInfo info;
    ASSERT_TRUE(updater_.RunUpdateCheck(info, held));
    ASSERT_TRUE(held.Held());
    std::thread([&] {
        UpgradeInfo other;
        Updater::RunLock run;
        EXPECT_TRUE(updater_.RunUpdateCheck(other, run));
        EXPECT_FALSE(run.Held());
    }).join();
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 2U);
}

TEST_F(UpdaterTest, TheBackgroundCheckWaitsForASignedInUserAndChecksOnce) {
    mgr_.SignOutLocally();
    signedIn_ = false;
    ClearRequests();
    updater_.StartBackground(10ms);
    ASSERT_TRUE(WaitFor([&] { return updater_.BackgroundLooks() >= 10; }));
    EXPECT_TRUE(RequestsTo(kCheckPath).empty()) << "nobody is signed in";
    ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
    signedIn_ = true;
    ASSERT_TRUE(WaitFor([&] { return !HandedOver().empty(); }));
    EXPECT_TRUE(updater_.StopBackground(5s));
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    // Once per process.
    updater_.StartBackground(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);
}

// Stopping at unload: the wait ends at once; a download in progress ends at the transport's stop
// signal, and nothing is handed over.
TEST_F(UpdaterTest, StoppingEndsTheWaitAndADownloadInProgress) {
    signedIn_ = false;
    updater_.StartBackground(Updater::kBackgroundStep);
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(updater_.StopBackground(5s));
    std::cout << "stopped while waiting in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - before)
                     .count()
              << " ms\n";

    Updater downloading(mgr_);
    downloading.SetEnvironment({dir_.Path() / "other", {}, [] { return true; }, {}});
    Fault(R"({"path": "/packages/)" + packageName_ +
          R"(", "kind": "stall", "afterBytes": 100000, "stallMs": 20000})");
    downloading.StartBackground(10ms);
    ASSERT_TRUE(WaitFor([&] { return downloading.Task().doneBytes > 0; }));
    before = std::chrono::steady_clock::now();
    StopTransportsForGood();
    EXPECT_TRUE(downloading.StopBackground(5s));
    std::cout << "stopped while downloading in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - before)
                     .count()
              << " ms\n";
    SetTransportStopSignal(nullptr);
    EXPECT_FALSE(fs::exists(downloading.PackageFile()));
    EXPECT_FALSE(fs::exists(downloading.UpdateFolder() / "update.download"));
}

}  // namespace
}  // namespace tolva
