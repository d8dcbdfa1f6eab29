#pragma once
// The stand-in service in-process on a free port, a cloud manager pointed at it, a documents
// folder and a network adapter of the test's own, and the service's request log.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "service/service.h"
#include "session/cloud_mgr.h"
#include "session/session_front_end.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace tolva::session_testing {

// The device id of the fake adapter every test runs with.
inline constexpr const char* kDeviceId = "52-54-00-AB-CD-EF-00-00";
inline constexpr std::int32_t kUser = testing_support::kDemoUser;
inline constexpr std::int32_t kUserUs = testing_support::kDemoUserUs;

// A front end that only finds support files (the map's), for core code that reads them.
class SupportFilesFrontEnd final : public SessionFrontEnd {
public:
    void ShowSignedInUser(const UserInfo& /*user*/) override {}
    void ResetUserMenu() override {}
    void TrackEvent(const std::string& /*event*/, const std::string& /*value*/) override {}
    std::optional<std::filesystem::path> LocateSupportFile(const std::string& name) override {
        const auto it = files.find(name);
        return it == files.end() ? std::nullopt : std::optional<std::filesystem::path>(it->second);
    }
    void ShowWarning(const std::string& /*text*/) override {}
    bool RunLoginDialog(const std::string& /*address*/, std::string& /*userIdText*/) override {
        return false;
    }
    std::map<std::string, std::filesystem::path> files;
};

class SessionServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void StartService();
    void StopService();
    [[nodiscard]] int Port() const { return service_.Port(); }
    // "http://127.0.0.1:<port>" + path.
    [[nodiscard]] std::string Url(const std::string& path) const;
    // "127.0.0.1:<port>" + prefix: a host name as the deployment values hold them.
    [[nodiscard]] std::string Host(const std::string& prefix = {}) const;

    Json::Value Control(const std::string& path, const std::string& json);
    // Arms a fault, e.g. {"path": "/file/list.do", "kind": "status", "status": 503}.
    void Fault(const std::string& json) { (void)Control("fault", json); }
    // Every request the service answered so far, oldest first.
    [[nodiscard]] std::vector<Json::Value> Requests() const;
    // Requests whose path ends with `suffix`.
    [[nodiscard]] std::vector<Json::Value> RequestsTo(const std::string& suffix) const;
    // Forgets the requests logged so far (Requests() starts empty again).
    void ClearRequests();

    // The record the stand-in's server list gives for `code`.
    [[nodiscard]] ServerRecord StandInServer(const std::string& code) const;
    // Makes `code` the manager's only server record and its current server (no discovery).
    void UseServer(CCloudMgr& mgr, const std::string& code = "CN");
    // Signs a demo user in on the service's login page, as the user does in the login dialog
    // before the client binds the device.
    void PassLoginPage(std::int32_t userId = testing_support::kDemoUser) {
        service_.PassLoginPage(userId);
    }
    // Binds the fake device for `userId` at the service directly and puts the answer's user into
    // the manager, with the server selected: a signed-in manager without the sign-in code.
    void SignInDirectly(CCloudMgr& mgr, std::int32_t userId = kUser,
                        const std::string& code = "CN");

    // A support folder as a front end finds it: "Cloud.ini" and a "Deployment.ini" pointing every
    // authentication host at the stand-in (plain http allowed) with its package key.
    void WriteSupportFiles(const std::filesystem::path& folder);

    // Lines the client logged (failure reports among them).
    [[nodiscard]] std::vector<std::string> LogLines() const { return log_.Lines(); }

    // First, so that it outlives what logs.
    testing_support::LogCapture log_;
    testing_support::TempDir dir_;
    testing_support::StandIn service_;
    CCloudMgr mgr_;

private:
    std::size_t skippedRequests_ = 0;
};

}  // namespace tolva::session_testing
