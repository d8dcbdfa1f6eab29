// Web pages: login, account settings, personal centre, avatars, share links, an index.
#include <httplib.h>

#include "exchange.h"
#include "png.h"
#include "transfer.h"

namespace tolva::cloud {

namespace {

// Used both for the first visit and after a failed submit. A message shows in a red paragraph with
// id "error", and the typed name is put back while the password field stays empty. Every inserted
// value is HTML-escaped.
std::string LoginForm(const Exchange& ex, const std::string& message, const std::string& name) {
    std::string body = "<h1>Tolva 云建筑 · " + HtmlEscape(ex.server) + "</h1>\n";
    if (!message.empty()) {
        body += "<p id=\"error\" style=\"color:#b00\">" + HtmlEscape(message) + "</p>\n";
    }
    body += "<form method=\"post\" action=\"" + HtmlEscape(ex.path) +
            "\">\n<label>用户名 <input name=\"name\" value=\"" + HtmlEscape(name) +
            "\" autofocus></label>\n<label>密码 <input name=\"password\" type=\"password\">"
            "</label>\n<button type=\"submit\">登录</button>\n</form>\n";
    return body;
}

void LoginPage(Exchange& ex) {
    ReplyHtml(ex, 200, "登录", LoginForm(ex, "", ""));
}

void LoginSubmit(Exchange& ex) {
    const auto name = ex.Param("name");
    const auto account = ex.ctx.store.AccountByLogin(name);
    // An unknown login and a wrong password get the same message, and the answer is a 200 carrying
    // the form again.
    if (!account || account->password != ex.Param("password")) {
        ReplyHtml(ex, 200, "登录", LoginForm(ex, "用户名或密码错误", name));
        return;
    }
    // The client watches the addresses the page goes to: these carry the outcome.
    const auto done = ex.ServerBase(ex.server) + "/login/done?";
    // An account held on another server is not signed in here. The redirect names that server's
    // code and the login name, both percent-encoded.
    if (account->server != ex.server) {
        ex.res.set_redirect(done + "loggedIn=no&currentServerCode=" +
                            PercentEncode(account->server) + "&name=" + PercentEncode(name));
        return;
    }
    // Only a sign-in on the account's own server is noted.
    ex.ctx.store.NotePageSignIn(account->id, NowSeconds());
    ex.res.set_redirect(done + "loggedIn=yes&userId=" + std::to_string(account->id));
}

void LoginDone(Exchange& ex) {
    if (ex.Param("loggedIn") == "yes") {
        ReplyHtml(ex, 200, "登录成功",
                  "<h1>登录成功</h1><p>userId " + HtmlEscape(ex.Param("userId")) + "</p>");
    } else {
        ReplyHtml(ex, 200, "请在其他服务器登录",
                  "<h1>账户属于服务器 " + HtmlEscape(ex.Param("currentServerCode")) +
                      "</h1><p>正在转到该服务器的登录页面。</p>");
    }
}

// The signed-in user of a page address, or a refusal page.
std::optional<Account> PageUser(Exchange& ex, const std::string& uidKey) {
    // The id must fit an int before the cast. A missing, non-numeric or out-of-range id, an
    // unknown account, or a token the store rejects all get the same 403 page.
    const auto id = ParseInt(ex.Param(uidKey));
    std::optional<Account> account;
    if (id && *id >= 0 && *id <= INT32_MAX) {
        account = ex.ctx.store.AccountById(static_cast<int>(*id));
    }
    if (!account || !ex.ctx.store.TokenValid(account->id, ex.Param("utoken"))) {
        ReplyHtml(ex, 403, "未登录", "<h1>未登录</h1><p>请先登录。</p>");
        return std::nullopt;
    }
    return account;
}

// Whole mebibytes, rounded down: 1572864 bytes shows as "1 MB".
std::string Megabytes(std::int64_t bytes) {
    return std::to_string(bytes / (std::int64_t{1024} * 1024)) + " MB";
}

void ProfilePage(Exchange& ex) {
    const auto user = PageUser(ex, "userid");
    if (!user) {
        return;
    }
    std::string devices;
    for (const auto& device : ex.ctx.store.Devices(user->id)) {
        devices += "<li>" + HtmlEscape(device) + "</li>";
    }
    ReplyHtml(ex, 200, "账户设置",
              "<h1>账户设置</h1><p id=\"name\">" + HtmlEscape(user->name) + "</p><p>登录名 " +
                  HtmlEscape(user->login) + " · 服务器 " + HtmlEscape(user->server) +
                  "</p><h2>已绑定设备</h2><ul>" + devices + "</ul>");
}

void PersonalCentre(Exchange& ex) {
    const auto user = PageUser(ex, "uid");
    if (!user) {
        return;
    }
    const auto used = ex.ctx.store.UsedBytes(user->id);
    // The avatar address is built from the account's server, not from the server the page was
    // asked on.
    ReplyHtml(ex, 200, "会员中心",
              "<h1>会员中心</h1><p id=\"name\">" + HtmlEscape(user->name) + "</p><p>已用 " +
                  Megabytes(used) + " / " + Megabytes(user->quota) + " · 文件 " +
                  std::to_string(ex.ctx.store.FileCount(user->id)) + "</p><img src=\"" +
                  HtmlEscape(ex.ServerBase(user->server)) + "/user/avatar/" +
                  std::to_string(user->id) + ".png\" alt=\"avatar\">");
}

void Avatar(Exchange& ex) {
    const auto& sub = ex.subPath;  // "/avatar/<id>.png"
    // Cuts off the 8 characters of "/avatar/" and the 4 of ".png". "/avatar/42.png" has 14
    // characters, so substr(8, 2) yields "42". A path of 12 or fewer characters leaves no id and
    // is refused below.
    const auto id = ParseInt(sub.substr(8, sub.size() >= 12 ? sub.size() - 12 : 0));
    const auto account = id && sub.size() > 12 && sub.compare(sub.size() - 4, 4, ".png") == 0 &&
                                 *id >= 0 && *id <= INT32_MAX
                             ? ex.ctx.store.AccountById(static_cast<int>(*id))
                             : std::nullopt;
    if (!account) {
        ReplyHtml(ex, 404, "Not found", "<h1>No such picture</h1>");
        return;
    }
    ReplyPng(ex, MakeAvatar(account->id, account->login));
}

void Placeholder(Exchange& ex) {
    ReplyHtml(ex, 200, "Tolva " + ex.service,
              "<h1>" + HtmlEscape(ex.service) + "</h1><p>Not part of the stand-in.</p>");
}

void SharePage(Exchange& ex) {
    // Drops the three characters of "/s/".
    auto key = ex.subPath.substr(3);  // "/s/<key>" or "/s/<key>/download"
    // A trailing "/download" marks a download. Requiring more than 9 characters keeps a key in
    // front of it, so "abc/download" gives the key "abc".
    const bool download = key.size() > 9 && key.compare(key.size() - 9, 9, "/download") == 0;
    if (download) {
        key.resize(key.size() - 9);
    }
    const auto share = ex.ctx.store.ShareByKey(key);
    const auto content = share ? ex.ctx.store.ContentById(share->refid) : std::nullopt;
    // A missing share, a share whose content is gone, and a share past its due time all get the
    // same 404.
    if (!content || share->due < NowSeconds()) {
        ReplyHtml(ex, 404, "分享", "<h1>分享不存在或已过期</h1>");
        return;
    }
    if (download) {
        // The file is served under the share's name.
        ServeContent(ex, *content, share->name);
        return;
    }
    ReplyHtml(ex, 200, share->name,
              "<h1>" + HtmlEscape(share->name) + "</h1><p>" + HtmlEscape(share->descp) +
                  "</p><p>有效期至 " + FormatLocalTime(share->due) + "</p><p><a href=\"/s/" +
                  HtmlEscape(share->key) + "/download\">下载 (" + std::to_string(content->size) +
                  " bytes)</a></p>");
}

void Index(Exchange& ex) {
    std::string body = "<h1>Tolva cloud stand-in</h1><p>Server list: POST " +
                       HtmlEscape(ex.ctx.baseUrl) + "/v1/serverList</p><ul>";
    for (const auto& server : Servers()) {
        body += "<li><a href=\"/srv/" + server.code + "/login\">" + HtmlEscape(server.code) +
                " login</a></li>";
    }
    ReplyHtml(ex, 200, "Tolva cloud", body + "</ul>");
}

}  // namespace

void AddPageRoutes(Router& router) {
    // The GET and POST for the login service share the "/" sub-path. LoginForm posts to the page's
    // own path, so a submit reaches LoginSubmit.
    router.Add("GET", "login", "/", LoginPage);
    router.Add("POST", "login", "/", LoginSubmit);
    router.Add("GET", "login", "/done", LoginDone);
    router.Add("GET", "user", "/profile", ProfilePage);
    router.Add("GET", "jz", "/personalcenter", PersonalCentre);
    router.Add("GET", "user", "/avatar/*", Avatar);
    router.Add("GET", "trade", "*", Placeholder);
    router.Add("GET", "yuntu", "*", Placeholder);
    router.Add("GET", "", "/s/*", SharePage);
    router.Add("GET", "", "/", Index);
}

}  // namespace tolva::cloud
