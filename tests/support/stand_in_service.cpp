#include "stand_in_service.h"

#include <fstream>

#include <httplib.h>

#include <gtest/gtest.h>

#include "service/text.h"

namespace tolva::testing_support {

namespace {

httplib::Client ClientOf(const cloud::Service& service) {
    httplib::Client client(service.BaseUrl());
    client.enable_server_certificate_verification(false);
    // Control calls may wait on held requests.
    client.set_read_timeout(30, 0);
    return client;
}

}  // namespace

cloud::ServiceOptions StandInOptions(const std::filesystem::path& dataDir, int threads) {
    cloud::ServiceOptions options;
    options.dataDir = dataDir;
    options.seed = true;
    options.seedLargeBytes = 0;
    options.threads = threads;
    return options;
}

void StartStandIn(std::unique_ptr<cloud::Service>& service, const cloud::ServiceOptions& options) {
    if (service) {
        service->Stop();
        // Gone before the next one opens the same data folder.
        service.reset();
    }
    service = std::make_unique<cloud::Service>(options);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
}

void AwaitStandIn(const cloud::Service& service) {
    auto client = ClientOf(service);
    const auto res = client.Get("/__control/faults");
    ASSERT_TRUE(res && res->status == 200);
}

void PassLoginPage(const cloud::Service& service, const std::string& server,
                   const std::string& login, const std::string& password) {
    auto client = ClientOf(service);
    const auto res = client.Post(
        "/srv/" + server + "/login/",
        "name=" + cloud::PercentEncode(login) + "&password=" + cloud::PercentEncode(password),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << "login page of " << server << " not reached";
    // Success is judged only by the Location header: a missing header reads as an empty string, so
    // find returns npos and the expectation fails.
    EXPECT_NE(res->get_header_value("Location").find("loggedIn=yes"), std::string::npos)
        << login << " not signed in on " << server << ": " << res->status << " " << res->body;
}

void PassLoginPage(const cloud::Service& service, std::int32_t demoUser) {
    ASSERT_TRUE(demoUser == kDemoUser || demoUser == kDemoUserUs) << demoUser;
    // 10001 signs in as demo on CN and 10002 as demo-us on US, both with the default password; any
    // other id fails the assertion above.
    PassLoginPage(service, demoUser == kDemoUser ? "CN" : "US",
                  demoUser == kDemoUser ? "demo" : "demo-us");
}

Json::Value PostControl(const cloud::Service& service, const std::string& path,
                        const std::string& json) {
    auto client = ClientOf(service);
    const auto res = client.Post("/__control/" + path, json, "application/json");
    EXPECT_TRUE(res && res->status == 200) << path << (res ? res->body : "");
    // An absent or non-JSON answer gives a null value, while a non-200 answer whose body is JSON
    // is still parsed and returned.
    return cloud::ReadJson(res ? res->body : "").value_or(Json::Value());
}

std::string PackagePublicKey(const cloud::Service& service) {
    auto client = ClientOf(service);
    const auto res = client.Get("/__control/package-key");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? res->body : std::string{};
}

void SetPackageSignature(const cloud::Service& service, const std::string& mode,
                         const std::string& version) {
    Json::Value body(Json::objectValue);
    body["mode"] = mode;
    body["version"] = version;
    (void)PostControl(service, "package-signature", cloud::WriteJson(body));
}

std::vector<std::string> RequestLogLines(const cloud::Service& service) {
    // A missing log file leaves the stream failed, so getline stops at once and the result is
    // empty.
    std::ifstream in(service.RequestLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<Json::Value> LoggedRequests(const cloud::Service& service, std::size_t from) {
    std::vector<Json::Value> out;
    const auto lines = RequestLogLines(service);
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (auto json = cloud::ReadJson(lines[i])) {
            out.push_back(*json);
        }
    }
    return out;
}

}  // namespace tolva::testing_support
