#pragma once
// The stand-in cloud service: every service of the client on one loopback port.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "options.h"

namespace tolva::cloud {

class Store;

class Service {
public:
    explicit Service(ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Opens the store (seeding it when asked), binds the port and starts serving.
    bool Start(std::string* error);
    // Ends stalls, stops listening, shuts every connection down (idle kept-alive ones too) and
    // waits for the running handlers.
    void Stop();

    [[nodiscard]] int Port() const;
    [[nodiscard]] std::string BaseUrl() const;  // scheme://127.0.0.1:port
    [[nodiscard]] std::filesystem::path CaFile() const;
    [[nodiscard]] std::filesystem::path RequestLogPath() const;
    // Waits until every request that reached the service has its line in the request log, a
    // request held back by a fault aside (it has no answer yet); false when `limit` passed first.
    // Every answer a client has received is in the log once this returns true.
    [[nodiscard]] bool WaitUntilLogged(std::chrono::milliseconds limit) const;
    Store& GetStore();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fills the demo data set into the store of `options.dataDir` (no-op when already seeded).
bool SeedDataDir(const ServiceOptions& options, std::string* error);

}  // namespace tolva::cloud
