// Server list, device binding, sign-in status, sign-out and the customer account.
#include <cstdlib>

#include "crypto.h"
#include "exchange.h"

namespace tolva::cloud {

namespace {

// Count of the "/authN/v1/serverList" addresses. AuthPaths lists them and AddAccountRoutes
// registers them, so each listed address has a route.
constexpr int kAuthAddresses = 3;

Json::Value AuthPaths(const Exchange& ex, const std::string& country) {
    // Each country lists alternative server-list addresses of this process, in an order of
    // its own, so that discovery across address lists can be followed in the request log.
    Json::Value paths(Json::arrayValue);
    const int start = country == "CN" ? 1 : country == "US" ? 2 : 3;
    for (int i = 0; i < kAuthAddresses; ++i) {
        // Example for "US", where start is 2: i=0 gives 1%3+1=2, i=1 gives 3, and i=2 gives
        // 3%3+1=1. The list is therefore auth2, auth3, auth1.
        const int n = (start - 1 + i) % kAuthAddresses + 1;
        paths.append(ex.ctx.baseUrl + "/auth" + std::to_string(n) + "/v1/serverList");
    }
    Json::Value entry(Json::objectValue);
    entry["country"] = country;
    entry["authPath"] = paths;
    Json::Value list(Json::arrayValue);
    list.append(entry);
    return list;
}

// Every link sits under the base that ServerBase gives for this server's code, and authPathList
// appears only for servers with a country.
Json::Value ServerJson(const Exchange& ex, const ServerDef& server) {
    const auto base = ex.ServerBase(server.code);
    Json::Value links(Json::objectValue);
    links["user_login"] = base + "/login";
    links["trade_url"] = base + "/trade";
    links["api_server"] = base + "/api";
    links["user_server"] = base + "/user";
    links["cloud_server"] = base + "/cloud";
    links["user_profile"] = base + "/user/profile?clientType=TolvaCloudArch";
    links["yuntu_server"] = base + "/yuntu";
    links["global_server"] = base + "/global";
    links["jz_url"] = base + "/jz";
    Json::Value v(Json::objectValue);
    v["cloudSever"] = "Tolva Cloud " + server.code;
    v["code"] = server.code;
    v["domain"] = "127.0.0.1";
    v["name"] = server.name;
    v["serverDefault"] = server.isDefault;
    v["serverLink"] = links;
    if (!server.country.empty()) {
        v["authPathList"] = AuthPaths(ex, server.country);
    }
    return v;
}

void ServerList(Exchange& ex) {
    // The authtoken must decrypt with options.tokenKey to "@@" followed by a time. The size check
    // rejects a bare "@@".
    const auto plain = DecryptToken(ex.Param("authtoken"), ex.ctx.options.tokenKey);
    if (!plain || plain->size() < 3 || plain->compare(0, 2, "@@") != 0) {
        ReplyCode(ex, codes::kBadAuthToken, "invalid authtoken");
        return;
    }
    const auto time = ParseInt(plain->substr(2));
    const auto window = ex.ctx.config.tokenWindowSeconds.load();
    // The window is loaded on each request, so a change made through /__control/config applies at
    // once. llabs accepts stamps the same distance behind or ahead of now. A time part that does
    // not parse also gets the "expired" answer.
    if (!time || std::llabs(*time - NowSeconds()) > window) {
        ReplyCode(ex, codes::kBadAuthToken, "authtoken expired");
        return;
    }
    Json::Value rs(Json::arrayValue);
    for (const auto& server : Servers()) {
        rs.append(ServerJson(ex, server));
    }
    ReplyOk(ex, rs);
}

// userToken is set only for a non-empty token; LoginStatus passes an empty one, so its answer
// never carries a token.
Json::Value UserJson(const Exchange& ex, const Account& account, const std::string& token) {
    Json::Value data(Json::objectValue);
    data["userId"] = account.id;
    data["name"] = account.name;
    data["uuid"] = account.uuid;
    data["avatar"] =
        ex.ServerBase(account.server) + "/user/avatar/" + std::to_string(account.id) + ".png";
    if (!token.empty()) {
        data["userToken"] = token;
    }
    return data;
}

// The account of "userId", on the server the request reached; otherwise the refusal.
std::optional<Account> AccountOf(Exchange& ex) {
    const auto id = ParseInt(ex.Param("userId"));
    std::optional<Account> account;
    // The range check comes before the narrowing cast, so a negative id or one above INT32_MAX is
    // answered "no such account" instead of wrapping to another id.
    if (id && *id >= 0 && *id <= INT32_MAX) {
        account = ex.ctx.store.AccountById(static_cast<int>(*id));
    }
    if (!account) {
        ReplyStatus(ex, false, codes::kNoSuchItem, "no such account");
        return std::nullopt;
    }
    // ex.server is the server the request reached; an account of another server is refused with
    // kWrongServer, naming its own server.
    if (account->server != ex.server) {
        ReplyStatus(ex, false, codes::kWrongServer,
                    "the account lives on server " + account->server);
        return std::nullopt;
    }
    return account;
}

void MobileBind(Exchange& ex) {
    const auto account = AccountOf(ex);
    if (!account) {
        return;
    }
    const auto uuid = ex.Param("uuid");
    const auto date = ex.Param("date");
    if (uuid.empty()) {
        ReplyStatus(ex, false, codes::kBadRequest, "no device id");
        return;
    }
    // The client signs with its local date; a day either side covers time zones and midnight.
    const auto now = NowSeconds();
    const bool dateOk =
        date == LocalDate(now) || date == LocalDate(now, -1) || date == LocalDate(now, 1);
    // Expected signature: the lowercase MD5 hex of, for user 7 and device "abc",
    // "userId=7&uuid=abc&date=" followed by the client's date. The client's signature is
    // lowercased first, so uppercase hex also matches.
    const auto expected =
        Md5Hex("userId=" + std::to_string(account->id) + "&uuid=" + uuid + "&date=" + date);
    if (!dateOk || ToLower(ex.Param("signature")) != expected) {
        ReplyStatus(ex, false, codes::kBadSignature, "signature mismatch");
        return;
    }
    // Knowing a user id is not signing in: the user must just have passed the login page.
    const auto signedInAt = ex.ctx.store.LastPageSignIn(account->id);
    // The page sign-in must lie at most bindWindowSeconds in the past. A sign-in time more than 60
    // seconds ahead of now is refused as well.
    if (!signedInAt || now - *signedInAt > ex.ctx.config.bindWindowSeconds.load() ||
        *signedInAt > now + 60) {
        ReplyStatus(ex, false, codes::kNotSignedIn, "sign in on the login page first");
        return;
    }
    // The token BindDevice returns is the one sent back as userToken.
    const auto token = ex.ctx.store.BindDevice(account->id, uuid, ex.Param("equipName"),
                                               ex.Param("clientType"), ex.Param("clientVersion"));
    const auto data = UserJson(ex, *account, token);
    ReplyStatus(ex, true, 0, "", &data);
}

void LoginStatus(Exchange& ex) {
    const auto account = AccountOf(ex);
    if (!account) {
        return;
    }
    // The token must be one the store holds as valid for this account id.
    if (!ex.ctx.store.TokenValid(account->id, ex.Param("userToken"))) {
        ReplyStatus(ex, false, codes::kNotSignedIn, "not signed in");
        return;
    }
    const auto data = UserJson(ex, *account, {});
    ReplyStatus(ex, true, 0, "", &data);
}

void Logout(Exchange& ex) {
    const auto account = AccountOf(ex);
    if (!account) {
        return;
    }
    // A token that RevokeToken does not accept gets the same answer as LoginStatus gives for a
    // token that is not signed in.
    if (!ex.ctx.store.RevokeToken(account->id, ex.Param("userToken"))) {
        ReplyStatus(ex, false, codes::kNotSignedIn, "not signed in");
        return;
    }
    Json::Value data(Json::objectValue);
    data["userId"] = account->id;
    data["name"] = account->name;
    ReplyStatus(ex, true, 0, "", &data);
}

void CustomerInfo(Exchange& ex) {
    auto customer = ex.ctx.store.CustomerByName(ex.Param("name"));
    // An unknown name and a wrong password get the same answer.
    if (!customer || customer->password != ex.Param("pwd")) {
        ReplyCode(ex, codes::kBadCustomer, "wrong customer name or password");
        return;
    }
    // Only the literal "true" renews the token. The new token replaces the one in the local copy,
    // so the reply carries it.
    if (ex.Param("updatetoken") == "true") {
        customer->token = ex.ctx.store.RenewCustomerToken(customer->id);
    }
    Json::Value rs(Json::objectValue);
    rs["id"] = customer->id;
    rs["name"] = customer->name;
    rs["token"] = customer->token;
    ReplyOk(ex, rs);
}

}  // namespace

void AddAccountRoutes(Router& router) {
    // The bare path and each "/authN" variant go to the same handler, so every address that
    // AuthPaths lists is served.
    router.Add("POST", "", "/v1/serverList", ServerList);
    for (int i = 1; i <= kAuthAddresses; ++i) {
        router.Add("POST", "", "/auth" + std::to_string(i) + "/v1/serverList", ServerList);
    }
    router.Add("POST", "user", "/api/v1/mobileBind", MobileBind);
    router.Add("POST", "user", "/api/v1/mobileLoginStatus", LoginStatus);
    router.Add("POST", "user", "/api/v1/mobileLogout", Logout);
    router.Add("POST", "cloud", "/customer/getinfo.do", CustomerInfo);
}

}  // namespace tolva::cloud
