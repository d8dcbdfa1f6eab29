#pragma once
// One request as the handlers see it, what they share (the context), the routing table and
// the answer helpers (the "code" and "status" envelopes).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "content_store.h"
#include "options.h"
#include "store.h"
#include "text.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tolva::cloud {

// Refusal codes of the "code" and "status" envelopes.
namespace codes {
constexpr int kNotSignedIn = 1001;
constexpr int kNoSuchItem = 1002;
constexpr int kNameTaken = 1003;
constexpr int kFolderNotEmpty = 1004;
constexpr int kQuotaExceeded = 1005;
constexpr int kBadRequest = 1006;
constexpr int kBadAuthToken = 1007;
constexpr int kBadSignature = 1008;
constexpr int kWrongServer = 1009;
constexpr int kBadCustomer = 1010;
constexpr int kBadName = 1011;
constexpr int kBadMove = 1012;
constexpr int kInternal = 500;
}  // namespace codes

// Settings tests change while the service runs.
struct RuntimeConfig {
    std::atomic<int> tokenWindowSeconds{300};
    // How long after a sign-in on the login page the device may be bound.
    std::atomic<int> bindWindowSeconds{600};
    std::atomic<bool> dataAsText{false};  // "data" of the status envelope as a JSON text
    std::atomic<bool> rsAsText{false};    // "rs" of the code envelope as a JSON text
    std::atomic<bool> jsonUtf8{false};    // non-ASCII text raw instead of \u escapes
};

struct ServerDef {
    std::string code;
    std::string name;
    std::string country;  // empty for test servers
    bool isDefault = false;
};
const std::vector<ServerDef>& Servers();
const ServerDef* FindServer(const std::string& code);

class PackageSigning;

struct Context {
    const ServiceOptions& options;
    Store& store;
    ContentStore& contents;
    RuntimeConfig& config;
    std::string baseUrl;      // scheme://127.0.0.1:port, known once the port is bound
    PackageSigning* signing;  // null where nothing is served (seeding)
};

struct Exchange {
    const httplib::Request& req;
    httplib::Response& res;
    Context& ctx;
    std::string method;
    std::string path;  // decoded, without the query
    std::string rawQuery;
    Fields query;
    Fields form;          // form body fields, or the text parts of a multipart body
    std::string rawBody;  // the body of a request that is not multipart
    std::string server;   // the code of "/srv/<code>/<service>/..."
    std::string service;  // "api", "cloud", "user", ...
    std::string subPath;  // the path after the service, from its "/"
    // The file part of an upload, complete and digested, when the route streams one.
    std::unique_ptr<ContentStore::Writer> upload;
    std::string uploadFilename;
    bool hasUpload = false;
    // Where the route's parameters travel: the query or the body, never a mix of both, so that a
    // client putting one in the wrong place is refused as the real service would refuse it.
    bool paramsInQuery = true;

    // A parameter from where the route takes them.
    [[nodiscard]] std::string Param(const std::string& key, const std::string& fallback = {}) const;
    [[nodiscard]] bool Has(const std::string& key) const;
    // A text part of the body of a route whose parameters are in its query.
    [[nodiscard]] std::string BodyField(const std::string& key,
                                        const std::string& fallback = {}) const;
    [[nodiscard]] std::string ServerBase(const std::string& code) const;
};

// Answers
void ReplyCode(Exchange& ex, int code, const std::string& msg, const Json::Value* rs = nullptr);
void ReplyOk(Exchange& ex, const Json::Value& rs);
void ReplyStatus(Exchange& ex, bool status, int errorCode, const std::string& msg,
                 const Json::Value* data = nullptr);
void ReplyJson(Exchange& ex, const Json::Value& document, int httpStatus = 200);
void ReplyHtml(Exchange& ex, int httpStatus, const std::string& title, const std::string& body);
void ReplyPng(Exchange& ex, const std::string& png);

// Parameters: an integer parameter, or a "bad request" answer.
std::optional<std::int64_t> IntParam(Exchange& ex, const std::string& key);

// The signed-in user named by `uidKey` with the token under `tokenKey` (empty key: any live
// token of the user counts); otherwise answers the refusal and gives nothing.
std::optional<Account> RequireUser(Exchange& ex, const std::string& uidKey,
                                   const std::string& tokenKey);
// The customer of a "token@id" ctoken, or the refusal answered.
bool RequireCustomer(Exchange& ex);

// JSON of the records
Json::Value FileJson(const FileRecord& file);
Json::Value FolderJson(const Folder& folder);

// Routing
enum class BodyMode {
    kForm,    // whole body kept; form or multipart text fields decoded
    kUpload,  // multipart with a file part streamed into the content store
};
enum class ParamsIn {
    kMethod,       // the query of a GET, the body of a POST
    kQuery,        // a POST whose address carries its parameters
    kQueryOrBody,  // per request: the query when there is one, otherwise the body
};
using Handler = std::function<void(Exchange&)>;
struct Route {
    std::string method;
    std::string service;  // "" for addresses outside "/srv/<code>/"
    std::string path;     // exact, or a prefix when it ends in "*"
    BodyMode mode = BodyMode::kForm;
    ParamsIn params = ParamsIn::kMethod;
    Handler handler;
};

class Router {
public:
    void Add(const std::string& method, const std::string& service, const std::string& path,
             Handler handler, BodyMode mode = BodyMode::kForm, ParamsIn params = ParamsIn::kMethod);
    // The route, or nothing; `methodMismatch` tells whether the address exists for another verb.
    [[nodiscard]] const Route* Find(const std::string& method, const std::string& service,
                                    const std::string& path, bool& methodMismatch) const;

private:
    std::vector<Route> routes_;
};

void AddAccountRoutes(Router& router);
void AddStorageRoutes(Router& router);
void AddTransferRoutes(Router& router);
void AddPageRoutes(Router& router);
void AddUpgradeRoutes(Router& router);

}  // namespace tolva::cloud
