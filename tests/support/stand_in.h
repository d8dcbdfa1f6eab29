#pragma once
// The stand-in cloud service as the tests hold it: started in-process on a free port, stopped at
// once, and asked what the client's requests were and what it should do next (faults, keys).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include <gtest/gtest.h>

#include "service/options.h"
#include "service/service.h"

namespace httplib {
class Server;
}

namespace tolva::testing_support {

// The seeded demo accounts.
inline constexpr std::int32_t kDemoUser = 10001;    // on CN
inline constexpr std::int32_t kDemoUserUs = 10002;  // on US

// The demo data set without its large file, kept in `dataDir`.
cloud::ServiceOptions StandInOptions(const std::filesystem::path& dataDir, int threads);

class StandIn {
public:
    StandIn() = default;
    ~StandIn() { Stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Stops the running service, if any, then starts one with `options` and waits until it has
    // answered once; a fatal failure of the test when it does not.
    void Start(const cloud::ServiceOptions& options);
    // At once: idle connections are closed, not waited out.
    void Stop();

    [[nodiscard]] bool Running() const { return service_ != nullptr; }
    [[nodiscard]] cloud::Service& Service() { return *service_; }
    [[nodiscard]] int Port() const { return service_->Port(); }
    [[nodiscard]] std::string BaseUrl() const { return service_->BaseUrl(); }
    [[nodiscard]] std::filesystem::path CaFile() const { return service_->CaFile(); }

    // Posts `json` to /__control/<path>; the answer, or null when there is none.
    Json::Value Control(const std::string& path, const std::string& json) const;
    // Arms a fault, e.g. {"path": "/file/list.do", "kind": "status", "status": 503}.
    void Fault(const std::string& json) const { (void)Control("fault", json); }
    // Holds the next request to `path` (a path or its ending) until Release(), for a test that
    // acts while the answer is outstanding; AwaitHeld waits until `count` requests are held.
    // Release frees the requests held at that moment only: await them first.
    void Hold(const std::string& path) const;
    [[nodiscard]] ::testing::AssertionResult AwaitHeld(int count = 1) const;
    void Release() const { (void)Control("release", "{}"); }

    // Signs `login` in on the login page of `server`, as the user does before the client binds
    // the device; a failure of the test when the page does not report the sign-in.
    void PassLoginPage(const std::string& server, const std::string& login,
                       const std::string& password = "demo123") const;
    // The same for a demo account by its id.
    void PassLoginPage(std::int32_t demoUser) const;

    // The base64 line of the key the service signs its packages with.
    [[nodiscard]] std::string PackagePublicKey() const;
    // What the service serves as the package's signature from now on: "good", "missing",
    // "wrong" (other bytes signed), "other-key" or "legacy"; a `version` other than empty is
    // named in the signature instead of the offer's.
    void SetPackageSignature(const std::string& mode, const std::string& version = "") const;

    // The request log's lines, oldest first, with every answer a client has received so far.
    [[nodiscard]] std::vector<std::string> RequestLogLines() const;
    // The requests logged from line `from` on (the same wait).
    [[nodiscard]] std::vector<Json::Value> Requests(std::size_t from = 0) const;

private:
    std::unique_ptr<cloud::Service> service_;
};

// A small HTTP(S) server of a test's own, listening on a free loopback port from construction
// (routes set before) and stopped at once, without waiting out kept-alive connections.
class LoopbackServer {
public:
    explicit LoopbackServer(httplib::Server& server);
    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Stop();
    [[nodiscard]] int Port() const { return port_; }

private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tolva::testing_support
