// The update check, the package download, its signature and its hand-over, and the background
// check, against the stand-in service (its offer, its signature and its faults set per test) and
// a package server of the tests' own for forged packages signed by the minisign program.
#include <sys/inotify.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <tolva/platform/fd.h>

#include "bytes.h"
#include "process.h"
#include "session/cloud_mgr.h"
#include "session/deployment.h"
#include "session/session_front_end.h"
#include "session_fixture.h"
#include "stand_in.h"
#include "transport/transport_settings.h"
#include "update/updater.h"
#include "wait.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path of the update check on the service; RequestsTo counts only the requests made to it.
constexpr const char* kCheckPath = "/api/v2/incrementalUpgradeCheck";

using testing_support::WaitUntil;

// The fixture's cloud manager and the deployment in use, as the plug-in answers for them.
class ManagerUpdateSession final : public UpdateSession {
public:
    // Answers the updater's questions from the fixture's cloud manager. Each call reads the
    // manager afresh, so a sign-out, a new server or a new front end applies to the next question.
    explicit ManagerUpdateSession(CCloudMgr& mgr) : mgr_(mgr) {}
    std::string UpgradeServerUrl() override { return mgr_.GetGlobalServerUrl(); }
    std::string ClientType() override { return mgr_.GetClientType(); }
    bool IsSignedIn() override { return mgr_.IsSignedIn(); }
    // With no front end set, no support file is found, and the check then makes no request.
    std::optional<fs::path> LocateSupportFile(const char* name) override {
        SessionFrontEnd* frontEnd = mgr_.FrontEnd();
        return frontEnd != nullptr ? frontEnd->LocateSupportFile(name) : std::nullopt;
    }
    // The deployment is read at each call, so a test's SetDeployment governs the next fetch even
    // on an Updater that already exists.
    PackageRules CurrentPackageRules() override {
        const Deployment deployment = CurrentDeployment();
        return {deployment.PlainHttpAllowed(), deployment.packagePublicKey,
                deployment.PackageMaxBytes()};
    }

private:
    CCloudMgr& mgr_;
};

// A key pair of the minisign program and the signatures it makes, so that the plug-in's check
// is held against an independent implementation of the format.
class MinisignTool {
public:
    // Makes a new key pair in the folder: -G generates, -W leaves the secret key without a
    // password, and -p and -s name the two key files.
    explicit MinisignTool(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        // The failure is reported but does not end the test. Without the program, the later
        // signing steps fail on their own.
        EXPECT_FALSE(program_.empty()) << "the minisign program is not installed";
        const auto made =
            testing_support::RunProcess({program_, "-G", "-W", "-p", (folder_ / "key.pub").string(),
                                         "-s", (folder_ / "key.sec").string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        const std::string file = testing_support::ReadFile(folder_ / "key.pub");
        // The public key file has an untrusted comment line first and the base64 key second. Only
        // the second line is kept.
        const auto start = file.find('\n') + 1;
        line_ = file.substr(start, file.find('\n', start) - start);
    }
    // The base64 line, as the deployment holds it.
    [[nodiscard]] const std::string& Line() const { return line_; }
    // The ".minisig" text over `bytes` with `trustedComment`; `legacy` signs the bytes
    // themselves instead of their digest.
    std::string Sign(const std::string& bytes, const std::string& trustedComment,
                     bool legacy = false) {
        // Every signature goes to a file of its own, so a later signing never overwrites an
        // earlier .minisig that a test still serves.
        const fs::path file = folder_ / ("signed-" + std::to_string(signatures_++));
        std::ofstream(file, std::ios::binary) << bytes;
        // -S signs, -m names the signed file, -x names where the signature goes, and -t sets the
        // trusted comment that the updater reads the version from.
        std::vector<std::string> argv = {
            program_, "-S",          "-s", (folder_ / "key.sec").string(),
            "-m",     file.string(), "-x", file.string() + ".minisig",
            "-t",     trustedComment};
        if (legacy) {
            argv.emplace_back("-l");
        }
        const auto made = testing_support::RunProcess(argv);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return testing_support::ReadFile(file.string() + ".minisig");
    }

private:
    std::string program_ = testing_support::FindProgram("minisign");
    fs::path folder_;
    std::string line_;
    int signatures_ = 0;
};

// Serves what a test puts at a path: with its Content-Length, or chunked without one. Counts
// what it was asked.
class PackageServer {
public:
    // Every request is counted, including those for paths nothing was put at, which get a 404. The
    // "asked" cases rely on this.
    PackageServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            ++requests_;
            const auto it = items_.find(req.path);
            if (it == items_.end()) {
                res.status = 404;
                return;
            }
            if (!it->second.chunked) {
                res.set_content(it->second.body, "application/octet-stream");
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream",
                [body = it->second.body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size()) {
                        // Sends at most 32768 bytes per call from the offset it is given, then
                        // ends the stream once the offset reaches the end. No Content-Length goes
                        // out.
                        const std::size_t n = std::min<std::size_t>(body.size() - offset, 32768);
                        return sink.write(body.data() + offset, n);
                    }
                    sink.done();
                    return true;
                });
        });
        // Starts serving on loopback here. The port is only known after the start.
        running_ = std::make_unique<testing_support::LoopbackServer>(server_);
        port_ = running_->Port();
    }
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    // Put replaces what a path served before. It takes the same lock as the handler, so it can be
    // called while requests run.
    void Put(const std::string& path, std::string body, bool chunked = false) {
        const std::lock_guard lock(mutex_);
        items_[path] = {std::move(body), chunked};
    }
    [[nodiscard]] std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] int Port() const { return port_; }
    [[nodiscard]] int Requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Item {
        std::string body;
        bool chunked = false;
    };
    httplib::Server server_;
    std::mutex mutex_;
    std::map<std::string, Item> items_;
    int requests_ = 0;
    int port_ = 0;
    // Last: stopped before the routes' state goes.
    std::unique_ptr<testing_support::LoopbackServer> running_;
};

// The names moved into a folder, in order (the hand-over's renames).
class MoveWatch {
public:
    // The descriptor is non-blocking, so Names reads only events already queued and never waits.
    // Only IN_MOVED_TO is watched, which reports renames into the folder.
    explicit MoveWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(folder);
        EXPECT_GE(inotify_add_watch(fd_.Get(), folder.c_str(), IN_MOVED_TO), 0);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        ssize_t n = 0;
        // A read with nothing queued returns -1 and ends the loop, so every event up to that
        // moment is collected.
        while ((n = read(fd_.Get(), buffer.data(), buffer.size())) > 0) {
            for (ssize_t at = 0; at < n;) {
                inotify_event event{};
                // The header is copied out rather than cast in place. The name follows it,
                // null-padded to len bytes, and the next event starts after those bytes.
                std::memcpy(&event, buffer.data() + at, sizeof event);
                names.emplace_back(buffer.data() + at + sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        return names;
    }

private:
    platform::UniqueFd fd_;
};

// What the front end was asked, and on which thread.
class RecordingFrontEnd final : public SessionFrontEnd {
public:
    void ShowSignedInUser(const UserInfo& /*user*/) override {}
    void ResetUserMenu() override {}
    void TrackEvent(const std::string& /*event*/, const std::string& /*value*/) override {}
    // Records the calling thread before answering. The background test compares these threads with
    // its own.
    std::optional<fs::path> LocateSupportFile(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        const auto it = files.find(name);
        return it == files.end() ? std::nullopt : std::optional<fs::path>(it->second);
    }
    void ShowWarning(const std::string& /*text*/) override {}
    bool RunLoginDialog(const std::string& /*address*/, std::string& /*userIdText*/) override {
        return false;
    }
    [[nodiscard]] std::set<std::thread::id> Threads() {
        const std::lock_guard lock(mutex_);
        return threads_;
    }
    std::map<std::string, fs::path> files;

private:
    std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

class UpdaterTest : public session_testing::SessionServiceTest {
protected:
    // The setup signs in and gives the product file the installed version V3.0.1234. It lets the
    // deployment take plain http and the service's package key, and makes the service offer 3.1.
    void SetUp() override {
        SessionServiceTest::SetUp();
        mgr_.SetFrontEnd(&support_);
        ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
        signedIn_ = true;
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", "[Product]\nSubVer=V3.0.1234\n");
        // The stand-in speaks plain http on loopback and signs its packages with its own key.
        Deployment deployment = CurrentDeployment();
        deployment.allowPlainHttp = "1";
        deployment.packagePublicKey = service_.PackagePublicKey();
        SetDeployment(deployment);
        Offer("3.1");
        updater_.SetEnvironment(Environment());
    }
    void TearDown() override {
        (void)updater_.StopBackground(10s);
        mgr_.SetFrontEnd(nullptr);
        SessionServiceTest::TearDown();
    }

    UpdateEnvironment Environment() {
        UpdateEnvironment environment;
        environment.installFolder = dir_.Path() / "product";
        // Records each start as the program followed by its arguments, joined by spaces, so it
        // matches StartLine. Returning true reports the start as done.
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
        // Reads the atomic flag, because the background thread asks while the test thread changes
        // it.
        environment.signedIn = [this] { return signedIn_.load(); };
        environment.handedOver = [this](const std::string& version) {
            const std::lock_guard lock(mutex_);
            handedOver_.push_back(version);
        };
        return environment;
    }
    // The package of an earlier run and its signature, waiting for the launcher.
    void PlaceWaitingPackage() {
        // Earlier cases may leave other files in the folder, so it is emptied before the two files
        // are written back. ExpectWaitingPackageAlone can then require exactly these two.
        fs::remove_all(dir_.Path() / "product" / "Update");
        (void)dir_.Write("product/Update/update.zip", kWaiting);
        (void)dir_.Write("product/Update/update.zip.minisig", kWaitingSignature);
    }
    // Only the waiting package and its signature, as they were.
    void ExpectWaitingPackageAlone() {
        const fs::path folder = dir_.Path() / "product" / "Update";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"update.zip", "update.zip.minisig"}));
        EXPECT_EQ(testing_support::ReadFile(folder / "update.zip"), kWaiting);
        EXPECT_EQ(testing_support::ReadFile(folder / "update.zip.minisig"), kWaitingSignature);
    }

    static constexpr const char* kWaiting = "an earlier package";
    static constexpr const char* kWaitingSignature = "its signature";

    // The service offers `version` with a package of its own bytes.
    void Offer(const std::string& version, int beta = 0) {
        // The random seed depends only on the version's length, so versions of equal length get
        // the same seed.
        package_ = testing_support::RandomBytes(300000, static_cast<unsigned>(version.size() * 7));
        packageName_ = "update-" + version + ".zip";
        // The service is told to serve this local file as the package of the offered version, with
        // the beta flag given.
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
        // The launcher in the install folder with /p; every start recorded by a successful
        // hand-over must equal this.
        return (dir_.Path() / "product" / "QarnUpdateStart.exe").string() + " /p";
    }
    // A check as the command makes it; the run's lock goes with it.
    bool Check(UpgradeInfo& info) {
        // Each check gets a fresh run lock, which is released when it goes out of scope on return.
        Updater::RunLock run;
        return updater_.RunUpdateCheck(info, run, updater_.LocateUpgradeFiles());
    }

    session_testing::SupportFilesFrontEnd support_;
    ManagerUpdateSession session_{mgr_};
    Updater updater_{session_};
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
    // Each case rewrites the product file and, where it has one, the Cloud.ini. The erase
    // beforehand keeps an earlier case's Cloud.ini from carrying over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subVer);
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", std::string("[Product]\nSubVer=") + c.subVer + "\n");
        support_.files.erase("Cloud.ini");
        if (c.cloudIni != nullptr) {
            support_.files["Cloud.ini"] = dir_.Write("support/Cloud.ini", c.cloudIni);
        }
        // Cleared first, so the count below holds only this case's check.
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
        // The version starts at the first digit and runs to the end, and the space is form-encoded
        // as "+". An empty BETA counts as 0. "Version" and "" hold no digit, so they get no
        // request.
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
    // The result is false, yet the fresh object is filled with the offer from the last answer, as
    // the checks below show.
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
    // The watch is set before the fetch, so the order of both renames into the folder is seen.
    MoveWatch moves(updater_.UpdateFolder());
    updater_.FetchNewerPackage(info);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(updater_.PackageFile(), dir_.Path() / "product" / "Update" / "update.zip");
    // The signature goes first: the launcher never finds the new package beside the old one's.
    EXPECT_EQ(moves.Names(), (std::vector<std::string>{"update.zip.minisig", "update.zip"}));
    // The signature's trusted comment names the version, which is the one the service offered.
    EXPECT_NE(testing_support::ReadFile(updater_.SignatureFile()).find("version:3.1"),
              std::string::npos);
    // The download went to temporary names; nothing of them remains after the renames.
    EXPECT_FALSE(fs::exists(updater_.UpdateFolder() / "update.download"));
    EXPECT_FALSE(fs::exists(updater_.UpdateFolder() / "update.download.minisig"));
    EXPECT_EQ(Starts(), std::vector<std::string>{StartLine()});
    EXPECT_EQ(HandedOver(), std::vector<std::string>{"3.1"});
    // finished is set, and the byte counters are equal to the package size, on a whole hand-over
    // only.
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
        // Counted by the package's path: 3.1.5 is never fetched, and 3.2 is fetched exactly once.
        EXPECT_EQ(RequestsTo("/packages/" + packageName_).size(), newer ? 1U : 0U);
        EXPECT_EQ(Starts().size(), newer ? 2U : 1U);
    }
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(HandedOver(), (std::vector<std::string>{"3.1", "3.2"}));
}

TEST_F(UpdaterTest, APackageThatIsNotWholeIsNeverHandedOver) {
    // The package of an earlier run waits for the launcher: a failed download leaves it alone.
    PlaceWaitingPackage();
    // The shortened low-speed time lets the stall fault, which holds the body for 4000 ms, end the
    // download within the test instead of waiting it out.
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
        // Inserting after the opening brace confines each fault to the package's path. The check
        // and the signature stay unharmed.
        armed.insert(1, R"("path": "/packages/)" + packageName_ + R"(", )");
        Fault(armed);
        updater_.FetchNewerPackage(info);
        (void)Control("reset", "{}");
        ExpectWaitingPackageAlone();
        EXPECT_TRUE(Starts().empty());
        EXPECT_TRUE(HandedOver().empty());
        // A failed fetch never sets finished, and it never starts the launcher.
        EXPECT_FALSE(updater_.Task().finished);
    }
    // Whole at last: handed over.
    updater_.FetchNewerPackage(info);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(Starts().size(), 1U);
}

// Forged, foreign and oversized packages, and addresses a package may not come from: nothing of
// them is handed over, nothing is started, the waiting package stays as it was and nothing of
// theirs is left behind. The signatures are the minisign program's.
TEST_F(UpdaterTest, AForgedOrOversizedPackageIsNeverHandedOver) {
    MinisignTool vendor(dir_.Path() / "vendor");
    MinisignTool stranger(dir_.Path() / "stranger");
    const std::string package = testing_support::RandomBytes(300000, 3);
    // The trusted comment holds the version as a tab-separated field, next to a timestamp.
    const std::string good = vendor.Sign(package, "timestamp:1700000000\tversion:3.1");
    PackageServer server;
    // An empty signature puts no .minisig at all, which gives the missing-signature case.
    const auto put = [&](const std::string& folder, const std::string& signature,
                         bool chunked = false) {
        server.Put("/" + folder + "/p.zip", package, chunked);
        if (!signature.empty()) {
            server.Put("/" + folder + "/p.zip.minisig", signature);
        }
    };
    put("good", good);
    put("chunked", good, true);
    put("missing", "");
    put("other-key", stranger.Sign(package, "version:3.1"));
    // Signs the package without its first byte, so the signature is genuine but over other bytes.
    put("other-bytes", vendor.Sign(package.substr(1), "version:3.1"));
    put("older", vendor.Sign(package, "version:3.0"));
    put("not-a-word", vendor.Sign(package, "version:3.10 build"));
    put("garbage", "untrusted comment: x\nnot a signature\n");
    // Valid all the same: the untrusted comment is nobody's word.
    put("long", "untrusted comment: " + std::string(70000, 'x') + good.substr(good.find('\n')));
    const fs::path local = dir_.Write("local/p.zip", package);
    (void)dir_.Write("local/p.zip.minisig", good);

    struct Case {
        const char* name;
        std::string address;
        std::string key;
        const char* plainHttp;
        const char* maxSize;
        bool asked;  // whether the package server hears of it at all
    };
    const std::string key = vendor.Line();
    const std::string port = std::to_string(server.Port());
    // The first seven cases must be refused before any request, by key, scheme or address alone.
    // The rest are refused only after the package server was asked.
    const Case cases[] = {
        {"no key configured", server.Url("/good/p.zip"), "", "1", "", false},
        {"a key that is none", server.Url("/good/p.zip"), "bm90IGEga2V5", "1", "", false},
        {"plain http not allowed", server.Url("/good/p.zip"), key, "0", "", false},
        {"a local file", "file://" + local.string(), key, "1", "", false},
        {"ftp", "ftp://127.0.0.1:" + port + "/good/p.zip", key, "1", "", false},
        {"no scheme", "127.0.0.1:" + port + "/good/p.zip", key, "1", "", false},
        {"no address", "", key, "1", "", false},
        {"signature missing", server.Url("/missing/p.zip"), key, "1", "", true},
        {"signature by another key", server.Url("/other-key/p.zip"), key, "1", "", true},
        {"signature over other bytes", server.Url("/other-bytes/p.zip"), key, "1", "", true},
        {"signature of an older version", server.Url("/older/p.zip"), key, "1", "", true},
        {"version only inside a word", server.Url("/not-a-word/p.zip"), key, "1", "", true},
        {"signature unreadable", server.Url("/garbage/p.zip"), key, "1", "", true},
        {"signature past its size", server.Url("/long/p.zip"), key, "1", "", true},
        {"Content-Length past the cap", server.Url("/good/p.zip"), key, "1", "100000", true},
        {"body past the cap, no length", server.Url("/chunked/p.zip"), key, "1", "100000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deployment deployment = CurrentDeployment();
        deployment.packagePublicKey = c.key;
        deployment.allowPlainHttp = c.plainHttp;
        deployment.packageMaxSize = c.maxSize;
        SetDeployment(deployment);
        PlaceWaitingPackage();
        // The request count before the fetch; a rise afterwards shows whether the server was
        // asked.
        const int asked = server.Requests();
        // A new Updater for each case, so nothing fetched or refused in an earlier case carries
        // over.
        Updater updater(session_);
        updater.SetEnvironment(Environment());
        UpgradeInfo offer;
        // The offer is built by hand, so only the address and the deployment decide the outcome,
        // not the service's check.
        offer.state = true;
        offer.latestVersion = "3.1";
        offer.upgradeUrl = c.address;
        updater.FetchNewerPackage(offer);
        ExpectWaitingPackageAlone();
        EXPECT_EQ(server.Requests() > asked, c.asked);
        EXPECT_TRUE(Starts().empty());
        EXPECT_TRUE(HandedOver().empty());
        EXPECT_FALSE(updater.Task().finished);
        EXPECT_TRUE(updater.Task().DownloadedVersion().empty());
        if (std::string(c.maxSize) == "100000") {
            // With the cap at 100000, the download stops at the cap whether the length was
            // announced or not.
            EXPECT_LE(updater.Task().doneBytes, 100000);
        }
    }
    // The configured key must not appear in any log line of any case.
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << "keys stay out of the log: " << line;
    }
}

// The vendor's package in both forms of the signature, whole or chunked, over plain http where
// the deployment allows it: handed over with its signature, and the updater started.
TEST_F(UpdaterTest, ASignedPackageOfTheOfferedVersionIsHandedOverWithItsSignature) {
    MinisignTool vendor(dir_.Path() / "vendor");
    const std::string package = testing_support::RandomBytes(200000, 4);
    PackageServer server;
    // A signature over the digest, with the version followed by a further word in the trusted
    // comment, still counts as version 3.1.
    const std::string prehashed = vendor.Sign(package, "timestamp:1700000000\tversion:3.1 file:p");
    const std::string legacy = vendor.Sign(package, "version:3.1", true);
    server.Put("/prehashed/p.zip", package);
    server.Put("/prehashed/p.zip.minisig", prehashed);
    server.Put("/legacy/p.zip", package);
    server.Put("/legacy/p.zip.minisig", legacy);
    server.Put("/chunked/p.zip", package, true);
    server.Put("/chunked/p.zip.minisig", prehashed);
    Deployment deployment = CurrentDeployment();
    deployment.packagePublicKey = vendor.Line();
    deployment.packageMaxSize = "200000";  // exactly the package
    SetDeployment(deployment);
    // Whole and chunked bodies both pass with the digest signature; the legacy signature over the
    // bytes passes too.
    const std::pair<const char*, const std::string*> cases[] = {{"/prehashed/p.zip", &prehashed},
                                                                {"/legacy/p.zip", &legacy},
                                                                {"/chunked/p.zip", &prehashed}};
    for (const auto& [path, signature] : cases) {
        SCOPED_TRACE(path);
        PlaceWaitingPackage();
        Updater updater(session_);
        updater.SetEnvironment(Environment());
        UpgradeInfo offer;
        offer.state = true;
        offer.latestVersion = "3.1";
        offer.upgradeUrl = server.Url(path);
        const auto starts = Starts().size();
        updater.FetchNewerPackage(offer);
        EXPECT_TRUE(testing_support::ReadFile(updater.PackageFile()) == package);
        EXPECT_EQ(testing_support::ReadFile(updater.SignatureFile()), *signature);
        EXPECT_EQ(Starts().size(), starts + 1);
        EXPECT_TRUE(updater.Task().finished);
        EXPECT_EQ(updater.Task().DownloadedVersion(), "3.1");
        // The folder holds only the package and its signature, with no temporary file left behind.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(updater.UpdateFolder()), fs::directory_iterator()),
            2);
    }
}

// Over https the package needs no plain http at all.
TEST_F(UpdaterTest, APackageComesOverHttps) {
    testing_support::StandIn secure;
    // The second service gets a data folder of its own and a valid certificate, and the transports
    // trust its CA file.
    auto options = testing_support::StandInOptions(dir_.Path() / "secure-data", 4);
    options.https = "valid";
    ASSERT_NO_FATAL_FAILURE(secure.Start(options));
    SetTransportCaFile(secure.CaFile().string());
    const fs::path file = dir_.Write("packages/secure-3.1.zip", package_);
    (void)secure.Control("upgrade",
                         R"({"latestVersion": "3.1", "packageFile": ")" + file.string() + "\"}");
    Deployment deployment = CurrentDeployment();
    // Plain http is refused here, so a successful hand-over shows that the package came over
    // https.
    deployment.allowPlainHttp = "0";
    deployment.packagePublicKey = secure.PackagePublicKey();
    SetDeployment(deployment);
    UpgradeInfo offer;
    offer.state = true;
    offer.latestVersion = "3.1";
    offer.upgradeUrl = secure.BaseUrl() + "/packages/secure-3.1.zip";
    ASSERT_TRUE(offer.upgradeUrl.starts_with("https://"));
    updater_.FetchNewerPackage(offer);
    // The CA file is reset before the service stops, so the CA is no longer trusted after this
    // test.
    SetTransportCaFile({});
    secure.Stop();
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_TRUE(fs::exists(updater_.SignatureFile()));
    EXPECT_EQ(Starts(), std::vector<std::string>{StartLine()});
}

TEST_F(UpdaterTest, TwoChecksAtOnceMakeOneRequestAndShareItsAnswer) {
    // The service holds the check's answer, so the first check is still waiting when the second
    // one starts.
    service_.Hold("/api/v2/incrementalUpgradeCheck");
    const UpgradeCheckFiles files = updater_.LocateUpgradeFiles();
    std::atomic<int> offered{0};
    const auto check = [&] {
        UpgradeInfo info;
        Updater::RunLock run;
        if (updater_.RunUpdateCheck(info, run, files) && info.latestVersion == "3.1") {
            ++offered;
        }
    };
    // The second check starts while the first waits for its answer.
    std::thread first(check);
    EXPECT_TRUE(service_.AwaitHeld());
    std::atomic<pid_t> waiting{0};
    std::thread second([&] {
        // The second thread records its id first, so the test can see it block behind the first
        // check instead of sending a request of its own.
        waiting = testing_support::CurrentThreadId();
        check();
    });
    EXPECT_TRUE(WaitUntil([&] { return waiting != 0 && testing_support::ThreadIsBlocked(waiting); },
                          "the second check waits"));
    service_.Release();
    first.join();
    second.join();
    // Both checks see 3.1, yet only one request was made. The second check took the first's
    // answer.
    EXPECT_EQ(offered.load(), 2);
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);

    // While a run holds the update lock, another check answers from the stored offer.
    Updater::RunLock held;
    UpgradeInfo info;
    // This run keeps the update lock after it returns, as Held shows.
    ASSERT_TRUE(updater_.RunUpdateCheck(info, held, files));
    ASSERT_TRUE(held.Held());
    std::thread([&] {
        UpgradeInfo other;
        Updater::RunLock run;
        EXPECT_TRUE(updater_.RunUpdateCheck(other, run, files));
        // The other check still answers true from the stored offer, without the lock and without a
        // request.
        EXPECT_FALSE(run.Held());
    }).join();
    // Two requests: the shared one and the held run's own. The check on the other thread added
    // none.
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 2U);
}

TEST_F(UpdaterTest, TheBackgroundCheckWaitsForASignedInUserAndChecksOnce) {
    mgr_.SignOutLocally();
    signedIn_ = false;
    ClearRequests();
    // With a 10 ms step, ten looks take about 100 ms while nobody is signed in.
    updater_.StartBackground(updater_.LocateUpgradeFiles(), 10ms);
    ASSERT_TRUE(WaitUntil([&] { return updater_.BackgroundLooks() >= 10; }, "ten looks"));
    EXPECT_TRUE(RequestsTo(kCheckPath).empty()) << "nobody is signed in";
    ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
    signedIn_ = true;
    // Once signed in, the background check runs one check, then the fetch and the hand-over,
    // without further help.
    ASSERT_TRUE(WaitUntil([&] { return !HandedOver().empty(); }, "the hand-over"));
    EXPECT_TRUE(updater_.StopBackground(5s));
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    // Once per process.
    updater_.StartBackground(updater_.LocateUpgradeFiles(), 10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(RequestsTo(kCheckPath).size(), 1U);
}

// The background check asks the host nothing (its support path is the host's, on its main
// thread) and reads the server's address while server selection may write it.
TEST_F(UpdaterTest, TheBackgroundCheckAsksTheHostNothingAndReadsTheServerUnderItsLock) {
    RecordingFrontEnd host;
    // The host starts with the fixture's support files, and its own Cloud.ini adds BETA=1.
    host.files = support_.files;
    host.files["Cloud.ini"] = dir_.Write("support/Cloud.ini", "[Cloud]\nBETA=1\n");
    mgr_.SetFrontEnd(&host);
    ClearRequests();
    // The upgrade files are located on the test thread, before the background starts. Only this
    // call reaches the host.
    updater_.StartBackground(updater_.LocateUpgradeFiles(), 1ms);
    const ServerRecord server = StandInServer("CN");
    // The server is written over and over until the background check has asked, so its read of the
    // address races these writes. The limit on looks ends the loop if no request ever comes.
    while (RequestsTo(kCheckPath).empty() && updater_.BackgroundLooks() < 100000) {
        mgr_.SetCurrentServer(server);
    }
    ASSERT_TRUE(WaitUntil([&] { return !HandedOver().empty(); }, "the hand-over"));
    EXPECT_TRUE(updater_.StopBackground(5s));
    const auto requests = RequestsTo(kCheckPath);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["body"].asString(),
              "clientType=TolvaCloudArch&clientSubType=chs&version=3.0.1234&beta=1");
    // Only the test thread ever asked the host for a file.
    EXPECT_EQ(host.Threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    mgr_.SetFrontEnd(&support_);
}

// Stopping at unload: the wait ends at once; a download in progress ends at the transport's stop
// signal, and nothing is handed over.
TEST_F(UpdaterTest, StoppingEndsTheWaitAndADownloadInProgress) {
    signedIn_ = false;
    // Signed out, the background check only waits, so the stop has to cut that wait short.
    updater_.StartBackground(updater_.LocateUpgradeFiles(), Updater::kBackgroundStep);
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(updater_.StopBackground(5s));
    std::cout << "stopped while waiting in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - before)
                     .count()
              << " ms\n";

    Updater downloading(session_);
    // A second Updater with an install folder of its own. Its lambda answers true to being signed
    // in, so it goes straight to checking.
    downloading.SetEnvironment({dir_.Path() / "other", {}, [] { return true; }, {}});
    // The package stalls for 20 s after its first 100000 bytes, so the download is under way when
    // the stop comes.
    Fault(R"({"path": "/packages/)" + packageName_ +
          R"(", "kind": "stall", "afterBytes": 100000, "stallMs": 20000})");
    downloading.StartBackground(updater_.LocateUpgradeFiles(), 10ms);
    // Some bytes have arrived, so the stop lands in the middle of the download.
    ASSERT_TRUE(WaitUntil([&] { return downloading.Task().doneBytes > 0; }, "the download"));
    before = std::chrono::steady_clock::now();
    StopTransportsForGood();
    // The stop returns within 5 s, far short of the 20 s stall, because the transports' stop
    // signal ended the download.
    EXPECT_TRUE(downloading.StopBackground(5s));
    std::cout << "stopped while downloading in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - before)
                     .count()
              << " ms\n";
    SetTransportStopSignal(nullptr);
    // Neither the package nor its temporary download file exists after the stop.
    EXPECT_FALSE(fs::exists(downloading.PackageFile()));
    EXPECT_FALSE(fs::exists(downloading.UpdateFolder() / "update.download"));
}

}  // namespace
}  // namespace tolva
