#include "session_fixture.h"

#include <fstream>

#include "fake_sysfs.h"
#include "identity/auth_token.h"
#include "identity/device_id.h"
#include "models/account_readers.h"
#include "session/deployment.h"
#include "stand_in.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "transport/transport_settings.h"
#include "workspace/layout.h"

namespace tolva::session_testing {

namespace fs = std::filesystem;

void SessionServiceTest::SetUp() {
    TransportSettings settings;
    settings.formTimeoutMs = 30000;
    SetTransportSettings(settings);
    // These global overrides point the client at folders inside the temp folder; TearDown clears
    // each of them.
    workspace::SetDocumentsFolderOverride(dir_.Path() / "Documents");
    testing_support::MakeFakeSysfs(dir_.Path() / "sys", "52:54:00:ab:cd:ef");
    SetSysfsRootOverride(dir_.Path() / "sys");
    StartService();
}

void SessionServiceTest::TearDown() {
    StopService();
    // A module unloaded in-process stops every later transfer of the process.
    SetTransportStopSignal(nullptr);
    SetDeployment(DefaultDeployment());
    SetSysfsRootOverride(std::nullopt);
    workspace::SetDocumentsFolderOverride(std::nullopt);
    SetTransportSettings(TransportSettings{});
}

void SessionServiceTest::StartService() {
    // Start's ASSERT leaves only Start; this macro leaves StartService too, and gtest skips the
    // test body after a fatal failure in SetUp.
    ASSERT_NO_FATAL_FAILURE(
        service_.Start(testing_support::StandInOptions(dir_.Path() / "cloud-data", 8)));
}

void SessionServiceTest::StopService() {
    service_.Stop();
}

std::string SessionServiceTest::Url(const std::string& path) const {
    return "http://" + Host() + path;
}

std::string SessionServiceTest::Host(const std::string& prefix) const {
    return "127.0.0.1:" + std::to_string(service_.Port()) + prefix;
}

void SessionServiceTest::WriteSupportFiles(const fs::path& folder) {
    fs::create_directories(folder);
    // Every authentication host is the same service under a path prefix, the US hosts sharing
    // /auth1 and /auth2 with CN; plain http is allowed because Url builds http addresses.
    std::ofstream(folder / "Cloud.ini")
        << "[Cloud]\nAUTHLINK=" << Url("/v1/serverList") << "\nAUTOUPDATE=0\n";
    std::ofstream(folder / "Deployment.ini")
        << "[Deployment]\nAUTH_CN1=" << Host("/auth1") << "\nAUTH_CN2=" << Host("/auth2")
        << "\nAUTH_GLOBAL=" << Host("/auth3") << "\nAUTH_US1=" << Host("/auth1")
        << "\nAUTH_US2=" << Host("/auth2")
        << "\nALLOW_PLAIN_HTTP=1\nPACKAGE_PUBLIC_KEY=" << service_.PackagePublicKey() << "\n";
}

Json::Value SessionServiceTest::Control(const std::string& path, const std::string& json) {
    return service_.Control(path, json);
}

std::vector<Json::Value> SessionServiceTest::Requests() const {
    // Log lines before skippedRequests_ are left out, so requests made before the last
    // ClearRequests do not show.
    return service_.Requests(skippedRequests_);
}

std::vector<Json::Value> SessionServiceTest::RequestsTo(const std::string& suffix) const {
    std::vector<Json::Value> out;
    for (auto& request : Requests()) {
        const std::string path = request["path"].asString();
        // A suffix match: "/login" matches "/srv/CN/login" but not "/srv/CN/login/"; a path
        // shorter than the suffix never matches.
        if (path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(std::move(request));
        }
    }
    return out;
}

void SessionServiceTest::ClearRequests() {
    skippedRequests_ = service_.RequestLogLines().size();
}

ServerRecord SessionServiceTest::StandInServer(const std::string& code) const {
    const std::string base = Url("/srv/" + code);
    ServerRecord record;
    record.info.cloudSever = "Tolva Cloud " + code;
    record.info.code = code;
    record.info.domain = "127.0.0.1";
    record.info.name = code;
    record.endpoints.user_login = base + "/login";
    record.endpoints.trade_url = base + "/trade";
    record.endpoints.api_server = base + "/api";
    record.endpoints.user_server = base + "/user";
    record.endpoints.cloud_server = base + "/cloud";
    record.endpoints.user_profile = base + "/user/profile?clientType=TolvaCloudArch";
    record.endpoints.yuntu_server = base + "/yuntu";
    record.endpoints.global_server = base + "/global";
    record.endpoints.jz_url = base + "/jz";
    return record;
}

void SessionServiceTest::UseServer(CCloudMgr& mgr, const std::string& code) {
    const ServerRecord record = StandInServer(code);
    mgr.SetServerRecords({{code, record}});
    mgr.SetCurrentServer(record);
}

void SessionServiceTest::SignInDirectly(CCloudMgr& mgr, std::int32_t userId,
                                        const std::string& code) {
    UseServer(mgr, code);
    // The login page is passed before the bind, in the order the dialog uses.
    PassLoginPage(userId);
    const std::string date = LocalDateText();
    // The signature is made from the same userId, device id and local date text the form carries.
    const std::string body = FormBuilder()
                                 .Add("userId", userId)
                                 .Add("uuid", kDeviceId)
                                 .Add("date", date)
                                 .Add("signature", MakeSignature(userId, kDeviceId, date))
                                 .Add("clientType", "TolvaCloudArch")
                                 .Add("equipName", "test-machine")
                                 .Add("clientVersion", "V2018")
                                 .Text();
    std::string answer;
    CCloudTransfer transfer;
    // ASSERT only returns from this helper; callers that must stop on failure wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(transfer.PostForm(Url("/srv/" + code + "/user/api/v1/mobileBind"), body, answer));
    UserInfo user;
    ASSERT_TRUE(ReadUserInfo(answer, user, nullptr)) << answer;
    mgr.SetSignedInUser(user);
    ASSERT_TRUE(mgr.IsSignedIn());
}

}  // namespace tolva::session_testing
