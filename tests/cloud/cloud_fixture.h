#pragma once
// Starts the stand-in service in-process on a free port with a data folder of the test's own,
// and talks to it over real HTTP.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include "bytes.h"
#include "multipart.h"
#include "service/options.h"
#include "service/service.h"
#include "stand_in.h"
#include "temp_dir.h"

namespace tolva::cloud::testing {

using testing_support::RandomBytes;
using testing_support::UploadBody;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "k=v&k=v" with both sides percent-encoded.
std::string Form(const Pairs& pairs);
// A multipart body of plain fields, in the given order.
std::string FieldsBody(const std::string& boundary, const Pairs& fields);
std::optional<Json::Value> Parse(const std::string& text);
std::string Md5(const std::string& bytes);
std::string AuthToken(std::int64_t time);
std::string Signature(int userId, const std::string& uuid, const std::string& date);
std::string Today(int days = 0);

// Sends raw bytes and collects everything the service writes until it closes the connection
// (or `timeoutMs` passes without data).
std::string RawExchange(int port, const std::string& request, int timeoutMs = 10000);

class CloudTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void StartService();
    void RestartService();
    [[nodiscard]] int Port() const { return service_.Port(); }
    [[nodiscard]] std::string Base(const std::string& server, const std::string& service) const {
        return "/srv/" + server + "/" + service;
    }

    httplib::Client Client() const;
    // POSTs a form body (percent-encoded pairs) and parses the JSON answer.
    Json::Value Post(const std::string& path, const Pairs& pairs);
    Json::Value PostRaw(const std::string& path, const std::string& body,
                        const std::string& contentType = "application/x-www-form-urlencoded");
    Json::Value Control(const std::string& path, const std::string& json);

    // Binds a device for the user and returns the token.
    std::string SignIn(int userId, const std::string& server = "CN",
                       const std::string& uuid = "00-11-22-33-44-55-00-00");
    std::string CToken();  // "token@id" of the customer account
    // Uploads content and records it as a new file; gives the file record.
    Json::Value AddFile(int userId, const std::string& token, int parentId, const std::string& name,
                        const std::string& content, const std::string& server = "CN");
    int AddFolder(int userId, const std::string& token, int parentId, const std::string& name);
    std::vector<std::string> LogLines() const;

    testing_support::TempDir dir_;
    ServiceOptions options_;
    testing_support::StandIn service_;
    static constexpr int kUser = testing_support::kDemoUser;
    static constexpr int kUserUs = testing_support::kDemoUserUs;
};

}  // namespace tolva::cloud::testing
