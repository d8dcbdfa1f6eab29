#pragma once
// The stand-in cloud service started in-process on a free port, as the fixtures start it, and
// what they ask of it besides the client's requests: its request log and its fault control.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "service/options.h"
#include "service/service.h"

namespace tolva::testing_support {

// The seeded demo accounts.
inline constexpr std::int32_t kDemoUser = 10001;    // on CN
inline constexpr std::int32_t kDemoUserUs = 10002;  // on US

// The demo data set without its large file, kept in `dataDir`.
cloud::ServiceOptions StandInOptions(const std::filesystem::path& dataDir, int threads);

// Stops and drops the service in `service`, if any, then starts one with `options` there; a fatal
// failure of the test when it does not start.
void StartStandIn(std::unique_ptr<cloud::Service>& service, const cloud::ServiceOptions& options);

// Waits for one answered request: the listener then runs, so that stopping it cannot come too
// early.
void AwaitStandIn(const cloud::Service& service);

// Signs `login` in on the login page of `server`, as the user does before the client binds the
// device; a failure of the test when the page does not report the sign-in.
void PassLoginPage(const cloud::Service& service, const std::string& server,
                   const std::string& login, const std::string& password = "demo123");
// The same for a demo account by its id.
void PassLoginPage(const cloud::Service& service, std::int32_t demoUser);

// Posts `json` to /__control/<path>; the answer, or null when there is none.
Json::Value PostControl(const cloud::Service& service, const std::string& path,
                        const std::string& json);

// The base64 line of the key the service signs its packages with.
std::string PackagePublicKey(const cloud::Service& service);
// What the service serves as the package's signature from now on: "good", "missing", "wrong"
// (other bytes signed), "other-key" or "legacy"; a `version` other than empty is named in the
// signature instead of the offer's.
void SetPackageSignature(const cloud::Service& service, const std::string& mode,
                         const std::string& version = "");

// The request log's lines, oldest first.
std::vector<std::string> RequestLogLines(const cloud::Service& service);
// The requests logged from line `from` on.
std::vector<Json::Value> LoggedRequests(const cloud::Service& service, std::size_t from = 0);

}  // namespace tolva::testing_support
