/*
 * Implements the helpers that every handler shares: the fixed server list, parameter lookup on an
 * Exchange, the JSON answer envelopes, the sign-in and customer checks, record-to-JSON conversion
 * and the route table. Handlers read parameters through Param, which follows the route's choice of
 * query or body. They check the caller with RequireUser or RequireCustomer and answer through
 * ReplyCode, ReplyOk or ReplyStatus, all of which end in ReplyJson. The runtime settings in
 * ctx.config decide, per answer, whether nested documents go out as JSON text and whether
 * non-ASCII text is escaped.
 */
#include "exchange.h"

#include <httplib.h>

namespace tolva::cloud {

// Built once on first call; FindServer hands out pointers into it, and they stay valid for the
// life of the process.
const std::vector<ServerDef>& Servers() {
    static const std::vector<ServerDef> kServers = {
        {"CN", "中国", "CN", true},
        {"US", "United States", "US", false},
        {"KR", "한국", "KR", false},
        {"CN-test", "测试服务器", "", false},
        {"CN-pre", "预发布服务器", "", false},
        {"CN-dev", "开发服务器", "", false},
    };
    return kServers;
}

const ServerDef* FindServer(const std::string& code) {
    for (const auto& server : Servers()) {
        if (server.code == code) {
            return &server;
        }
    }
    return nullptr;
}

// Reads only the side the route chose, so a parameter sent in the other place counts as missing
// and the fallback is returned.
std::string Exchange::Param(const std::string& key, const std::string& fallback) const {
    return Field(paramsInQuery ? query : form, key, fallback);
}

bool Exchange::Has(const std::string& key) const {
    return (paramsInQuery ? query : form).count(key) > 0;
}

std::string Exchange::BodyField(const std::string& key, const std::string& fallback) const {
    return Field(form, key, fallback);
}

// For code "US" this gives the bound base URL followed by "/srv/US".
std::string Exchange::ServerBase(const std::string& code) const {
    return ctx.baseUrl + "/srv/" + code;
}

void ReplyJson(Exchange& ex, const Json::Value& document, int httpStatus) {
    ex.res.status = httpStatus;
    ex.res.set_content(WriteJson(document, ex.ctx.config.jsonUtf8.load()),
                       "application/json; charset=utf-8");
}

void ReplyCode(Exchange& ex, int code, const std::string& msg, const Json::Value* rs) {
    Json::Value doc(Json::objectValue);
    // The code travels as a string, e.g. 0 becomes "0".
    doc["code"] = std::to_string(code);
    doc["msg"] = msg;
    if (rs != nullptr) {
        // With rsAsText set, "rs" becomes a string holding the serialised document instead of a
        // nested object.
        if (ex.ctx.config.rsAsText.load()) {
            doc["rs"] = WriteJson(*rs, ex.ctx.config.jsonUtf8.load());
        } else {
            doc["rs"] = *rs;
        }
    }
    ReplyJson(ex, doc);
}

void ReplyOk(Exchange& ex, const Json::Value& rs) {
    ReplyCode(ex, 0, "success", &rs);
}

void ReplyStatus(Exchange& ex, bool status, int errorCode, const std::string& msg,
                 const Json::Value* data) {
    Json::Value doc(Json::objectValue);
    doc["status"] = status;
    doc["errorCode"] = errorCode;
    doc["errorMsg"] = msg;
    if (data != nullptr) {
        if (ex.ctx.config.dataAsText.load()) {
            doc["data"] = WriteJson(*data, ex.ctx.config.jsonUtf8.load());
        } else {
            doc["data"] = *data;
        }
    }
    ReplyJson(ex, doc);
}

void ReplyHtml(Exchange& ex, int httpStatus, const std::string& title, const std::string& body) {
    ex.res.status = httpStatus;
    ex.res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                           HtmlEscape(title) +
                           "</title><style>body{font-family:sans-serif;margin:2em;max-width:40em}"
                           "label{display:block;margin:.5em 0}</style></head><body>\n" +
                           body + "\n</body></html>\n",
                       "text/html; charset=utf-8");
}

void ReplyPng(Exchange& ex, const std::string& png) {
    ex.res.status = 200;
    ex.res.set_content(png, "image/png");
}

// Answers the refusal itself, so a caller that gets nothing must return without replying again.
std::optional<std::int64_t> IntParam(Exchange& ex, const std::string& key) {
    const auto value = ParseInt(ex.Param(key));
    if (!value) {
        ReplyCode(ex, codes::kBadRequest, "missing or invalid parameter: " + key);
    }
    return value;
}

std::optional<Account> RequireUser(Exchange& ex, const std::string& uidKey,
                                   const std::string& tokenKey) {
    const auto uid = ParseInt(ex.Param(uidKey));
    std::optional<Account> account;
    // The range check keeps the cast to int from truncating a 64-bit value; a negative or
    // out-of-range uid simply finds no account.
    if (uid && *uid >= 0 && *uid <= INT32_MAX) {
        account = ex.ctx.store.AccountById(static_cast<int>(*uid));
    }
    // An unknown user and a bad token both end in kNotSignedIn, and this runs before the server
    // check, so a wrong server is reported only to a signed-in user.
    const bool signedIn =
        account && (tokenKey.empty() ? ex.ctx.store.HasLiveToken(account->id)
                                     : ex.ctx.store.TokenValid(account->id, ex.Param(tokenKey)));
    if (!signedIn) {
        ReplyCode(ex, codes::kNotSignedIn, "not signed in");
        return std::nullopt;
    }
    // Only addresses under "/srv/<code>/" set ex.server; there the account must belong to that
    // server.
    if (!ex.server.empty() && account->server != ex.server) {
        ReplyCode(ex, codes::kWrongServer,
                  "the account lives on server " + account->server + ", not " + ex.server);
        return std::nullopt;
    }
    return account;
}

bool RequireCustomer(Exchange& ex) {
    const auto ctoken = ex.Param("ctoken");
    // Splits at the last "@", so "ab@c@42" gives the token "ab@c" and the id 42; with no "@" the
    // id is missing and the customer is refused.
    const auto at = ctoken.rfind('@');
    const auto id = at == std::string::npos ? std::nullopt : ParseInt(ctoken.substr(at + 1));
    std::optional<Customer> customer;
    if (id && *id >= 0 && *id <= INT32_MAX) {
        customer = ex.ctx.store.CustomerById(static_cast<int>(*id));
    }
    if (!customer || customer->token != ctoken.substr(0, at)) {
        ReplyCode(ex, codes::kBadCustomer, "invalid customer token");
        return false;
    }
    return true;
}

Json::Value FileJson(const FileRecord& file) {
    Json::Value v(Json::objectValue);
    v["id"] = file.id;
    v["refid"] = file.refid;
    v["name"] = file.name;
    v["type"] = Extension(file.name);
    v["descp"] = file.descp;
    v["modifytime"] = FormatLocalTime(file.modified);
    // version repeats mcounter as text, while mcounter itself is also sent as a number.
    v["version"] = std::to_string(file.mcounter);
    v["parentId"] = file.parentId;
    v["size"] = Json::Int64(file.size);
    v["fileMD5"] = file.md5;
    v["mcounter"] = file.mcounter;
    v["attribute"] = file.attribute;
    return v;
}

Json::Value FolderJson(const Folder& folder) {
    Json::Value v(Json::objectValue);
    v["id"] = folder.id;
    v["parentId"] = folder.parentId;
    v["name"] = folder.name;
    v["descp"] = folder.descp;
    v["modifytime"] = FormatLocalTime(folder.modified);
    return v;
}

void Router::Add(const std::string& method, const std::string& service, const std::string& path,
                 Handler handler, BodyMode mode, ParamsIn params) {
    // Routes stay in insertion order, and Find returns the first one that matches, so the order of
    // Add calls decides between overlapping routes.
    routes_.push_back(Route{method, service, path, mode, params, std::move(handler)});
}

const Route* Router::Find(const std::string& method, const std::string& service,
                          const std::string& path, bool& methodMismatch) const {
    methodMismatch = false;
    for (const auto& route : routes_) {
        if (route.service != service) {
            continue;
        }
        const bool prefix = !route.path.empty() && route.path.back() == '*';
        const bool matches = prefix ? path.compare(0, route.path.size() - 1, route.path, 0,
                                                   route.path.size() - 1) == 0 &&
                                          path.size() >= route.path.size() - 1
                                    : path == route.path;
        if (!matches) {
            continue;
        }
        if (route.method == method) {
            return &route;
        }
        // The address exists for another verb; the scan goes on because a later route may accept
        // this verb.
        methodMismatch = true;
    }
    return nullptr;
}

}  // namespace tolva::cloud
