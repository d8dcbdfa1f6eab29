#include "stand_in.h"

#include <chrono>
#include <fstream>
#include <iostream>

#include <httplib.h>

#include <gtest/gtest.h>

#include "service/connections.h"
#include "service/text.h"
#include "wait.h"

namespace tolva::testing_support {

namespace {

httplib::Client ClientOf(const cloud::Service& service) {
    httplib::Client client(service.BaseUrl());
    client.enable_server_certificate_verification(false);
    // Control calls may wait on held requests.
    client.set_read_timeout(30, 0);
    return client;
}

// Longer than any answer a test waits for; a log still behind then is read as it stands.
constexpr std::chrono::seconds kLogCatchUp{20};

}  // namespace

cloud::ServiceOptions StandInOptions(const std::filesystem::path& dataDir, int threads) {
    cloud::ServiceOptions options;
    options.dataDir = dataDir;
    options.seed = true;
    options.seedLargeBytes = 0;
    options.threads = threads;
    return options;
}

void StandIn::Start(const cloud::ServiceOptions& options) {
    // Gone before the next one opens the same data folder.
    Stop();
    // The new service stays local until Start succeeds; on failure it is destroyed when the ASSERT
    // returns and service_ stays empty.
    auto service = std::make_unique<cloud::Service>(options);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    service_ = std::move(service);
    // One answered request: the listener runs, so that stopping it cannot come too early.
    auto client = ClientOf(*service_);
    const auto res = client.Get("/__control/faults");
    ASSERT_TRUE(res && res->status == 200) << "the stand-in service does not answer";
}

void StandIn::Stop() {
    if (service_) {
        service_->Stop();
        service_.reset();
    }
}

Json::Value StandIn::Control(const std::string& path, const std::string& json) const {
    auto client = ClientOf(*service_);
    const auto res = client.Post("/__control/" + path, json, "application/json");
    EXPECT_TRUE(res && res->status == 200) << path << (res ? res->body : "");
    // A missing or unparsable reply gives a null Json::Value rather than stopping the test; the
    // EXPECT above has recorded the failure.
    return cloud::ReadJson(res ? res->body : "").value_or(Json::Value());
}

void StandIn::Hold(const std::string& path) const {
    // Arms a delay fault so matching requests stay open until released or the service stops;
    // AwaitHeld confirms they arrived.
    Json::Value fault(Json::objectValue);
    fault["path"] = path;
    fault["kind"] = "delay";
    // Far beyond any test: only Release() or the stop ends it.
    fault["delayMs"] = 600000;
    Fault(cloud::WriteJson(fault));
}

::testing::AssertionResult StandIn::AwaitHeld(int count) const {
    auto client = ClientOf(*service_);
    // Polls /__control/held until its "held" count reaches count; a failed or unparsable reply
    // reads as 0, and WaitUntil sets the time limit.
    return WaitUntil(
        [&] {
            const auto res = client.Get("/__control/held");
            const auto json = cloud::ReadJson(res ? res->body : "").value_or(Json::Value());
            return json["held"].asInt() >= count;
        },
        std::to_string(count) + " held request(s)");
}

void StandIn::PassLoginPage(const std::string& server, const std::string& login,
                            const std::string& password) const {
    auto client = ClientOf(*service_);
    const auto res = client.Post(
        "/srv/" + server + "/login/",
        "name=" + cloud::PercentEncode(login) + "&password=" + cloud::PercentEncode(password),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << "login page of " << server << " not reached";
    // Success shows as a redirect whose Location holds loggedIn=yes; otherwise the message carries
    // status and body.
    EXPECT_NE(res->get_header_value("Location").find("loggedIn=yes"), std::string::npos)
        << login << " not signed in on " << server << ": " << res->status << " " << res->body;
}

void StandIn::PassLoginPage(std::int32_t demoUser) const {
    // Only the two demo users are known: kDemoUser signs in on CN as demo, kDemoUserUs on US as
    // demo-us; any other id fails here.
    ASSERT_TRUE(demoUser == kDemoUser || demoUser == kDemoUserUs) << demoUser;
    PassLoginPage(demoUser == kDemoUser ? "CN" : "US", demoUser == kDemoUser ? "demo" : "demo-us");
}

std::string StandIn::PackagePublicKey() const {
    auto client = ClientOf(*service_);
    const auto res = client.Get("/__control/package-key");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? res->body : std::string{};
}

void StandIn::SetPackageSignature(const std::string& mode, const std::string& version) const {
    Json::Value body(Json::objectValue);
    body["mode"] = mode;
    body["version"] = version;
    (void)Control("package-signature", cloud::WriteJson(body));
}

std::vector<std::string> StandIn::RequestLogLines() const {
    // Waits up to kLogCatchUp for open requests to be logged; past that, the file is read as it
    // stands, with a note on standard error.
    if (!service_->WaitUntilLogged(kLogCatchUp)) {
        std::cerr << "note: the request log is read with requests still open\n";
    }
    std::ifstream in(service_->RequestLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<Json::Value> StandIn::Requests(std::size_t from) const {
    std::vector<Json::Value> out;
    const auto lines = RequestLogLines();
    // from counts raw lines, so the skipped part may hold unparsable lines; in the rest, lines
    // that are not JSON are dropped.
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (auto json = cloud::ReadJson(lines[i])) {
            out.push_back(*json);
        }
    }
    return out;
}

LoopbackServer::LoopbackServer(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0) << "no free loopback port";
    // Binding failed: no thread starts, and Stop then does nothing since thread_ is not joinable.
    if (port_ <= 0) {
        return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the listen loop runs would be lost by the server library.
    EXPECT_TRUE(WaitUntil([this] { return server_.is_running(); }, "the loopback server listens"));
}

void LoopbackServer::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    server_.stop();
    // Connections the server already accepted are shut down as well, before join waits for the
    // listen thread.
    cloud::ShutDownAcceptedConnections(port_);
    thread_.join();
}

}  // namespace tolva::testing_support
