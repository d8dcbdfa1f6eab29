#include "control.h"

#include <array>
#include <cstdio>
#include <fstream>

#include <httplib.h>

#include "package_signing.h"

namespace tolva::cloud {

namespace {

std::optional<Json::Value> JsonBody(Exchange& ex) {
    auto json = ReadJson(ex.rawBody.empty() ? "{}" : ex.rawBody);
    if (!json) {
        ReplyJson(ex, Json::Value("the body is not JSON"), 400);
    }
    return json;
}

Json::Value ConfigJson(const RuntimeConfig& config) {
    Json::Value v(Json::objectValue);
    v["tokenWindowSeconds"] = config.tokenWindowSeconds.load();
    v["bindWindowSeconds"] = config.bindWindowSeconds.load();
    v["dataAsText"] = config.dataAsText.load();
    v["rsAsText"] = config.rsAsText.load();
    v["jsonUtf8"] = config.jsonUtf8.load();
    return v;
}

}  // namespace

void AddControlRoutes(Router& router, ControlDeps& deps) {
    router.Add("POST", "", "/__control/fault", [&deps](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        Json::Value items(Json::arrayValue);
        if (json->isArray()) {
            items = *json;
        } else {
            items.append(*json);
        }
        std::vector<Fault> faults;
        for (const auto& item : items) {
            std::string error;
            auto fault = FaultFromJson(item, error);
            if (!fault) {
                ReplyJson(ex, Json::Value(error), 400);
                return;
            }
            faults.push_back(*fault);
        }
        Json::Value ids(Json::arrayValue);
        for (auto& fault : faults) {
            ids.append(deps.faults.Add(std::move(fault)));
        }
        Json::Value doc(Json::objectValue);
        doc["ids"] = ids;
        ReplyJson(ex, doc);
    });
    router.Add("GET", "", "/__control/faults",
               [&deps](Exchange& ex) { ReplyJson(ex, deps.faults.List()); });
    router.Add("POST", "", "/__control/reset", [&deps](Exchange& ex) {
        deps.faults.Reset();
        ReplyJson(ex, Json::Value(Json::objectValue));
    });
    // How many requests a delay or a stall holds right now: what a test waits for before it
    // acts while an answer is outstanding.
    router.Add("GET", "", "/__control/held", [&deps](Exchange& ex) {
        Json::Value doc(Json::objectValue);
        doc["held"] = deps.faults.Waiting();
        ReplyJson(ex, doc);
    });
    router.Add("POST", "", "/__control/release", [&deps](Exchange& ex) {
        deps.faults.Release();
        ReplyJson(ex, Json::Value(Json::objectValue));
    });
    router.Add("POST", "", "/__control/config", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        auto& config = ex.ctx.config;
        if (json->isMember("tokenWindowSeconds")) {
            config.tokenWindowSeconds = (*json)["tokenWindowSeconds"].asInt();
        }
        if (json->isMember("bindWindowSeconds")) {
            config.bindWindowSeconds = (*json)["bindWindowSeconds"].asInt();
        }
        if (json->isMember("dataAsText")) {
            config.dataAsText = (*json)["dataAsText"].asBool();
        }
        if (json->isMember("rsAsText")) {
            config.rsAsText = (*json)["rsAsText"].asBool();
        }
        if (json->isMember("jsonUtf8")) {
            config.jsonUtf8 = (*json)["jsonUtf8"].asBool();
        }
        ReplyJson(ex, ConfigJson(config));
    });
    router.Add("POST", "", "/__control/account", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        Account account;
        account.id = json->get("id", -1).asInt();
        account.login = json->get("login", "").asString();
        account.password = json->get("password", "").asString();
        account.name = json->get("name", account.login).asString();
        account.server = json->get("server", "CN").asString();
        account.quota = json->get("quota", Json::Int64(ex.ctx.options.defaultQuota)).asInt64();
        if (account.login.empty() || FindServer(account.server) == nullptr) {
            ReplyJson(ex, Json::Value("an account needs a login and a known server"), 400);
            return;
        }
        const auto created = ex.ctx.store.CreateAccount(account);
        if (!created) {
            ReplyJson(ex, Json::Value("the login or id is taken"), 409);
            return;
        }
        Json::Value doc(Json::objectValue);
        doc["id"] = created->id;
        doc["uuid"] = created->uuid;
        ReplyJson(ex, doc);
    });
    // A folder of many files at once (benchmarks of large listings): one stored content shared
    // by `count` records named "<prefix>NNNNN.<type>".
    router.Add("POST", "", "/__control/files", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        const int userId = json->get("userId", -1).asInt();
        const int count = json->get("count", 0).asInt();
        const std::string bytes = json->get("content", "AC1027").asString();
        const std::string type = json->get("type", "dwg").asString();
        const std::string prefix = json->get("prefix", "file-").asString();
        if (!ex.ctx.store.AccountById(userId) || count < 0 || count > 1000000) {
            ReplyJson(ex, Json::Value("files need a known userId and a count up to 1000000"), 400);
            return;
        }
        std::string error;
        auto writer = ex.ctx.contents.NewWriter(&error);
        if (!writer || !writer->Write(bytes.data(), bytes.size()) || !writer->Finish() ||
            !ex.ctx.contents.Commit(*writer, &error)) {
            ReplyJson(ex, Json::Value("content not stored: " + error), 500);
            return;
        }
        Store::Transaction tx(ex.ctx.store);
        Folder folder;
        folder.userId = userId;
        folder.parentId = json->get("parentId", 0).asInt();
        folder.name = json->get("folder", "many files").asString();
        folder.modified = NowSeconds();
        const int folderId = ex.ctx.store.CreateFolder(folder);
        Content content;
        content.sha256 = writer->Sha256();
        content.md5 = writer->Md5();
        content.size = static_cast<std::int64_t>(bytes.size());
        content.ownerUid = userId;
        content.fileName = prefix + "00000." + type;
        content.created = NowSeconds();
        const int refid = ex.ctx.store.AddContent(content);
        for (int i = 0; i < count; ++i) {
            std::array<char, 16> number{};
            (void)std::snprintf(number.data(), number.size(), "%05d", i);
            FileRecord file;
            file.userId = userId;
            file.parentId = folderId;
            file.name = prefix;
            file.name.append(number.data()).append(".").append(type);
            file.refid = refid;
            file.size = content.size;
            file.md5 = content.md5;
            file.mcounter = 1;
            file.modified = content.created;
            (void)ex.ctx.store.CreateFile(file);
        }
        tx.Commit();
        Json::Value doc(Json::objectValue);
        doc["folderId"] = folderId;
        ReplyJson(ex, doc);
    });
    router.Add("POST", "", "/__control/quota", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        const bool ok = ex.ctx.store.SetQuota(json->get("userId", -1).asInt(),
                                              json->get("quota", Json::Int64(0)).asInt64());
        ReplyJson(ex, Json::Value(ok), ok ? 200 : 404);
    });
    router.Add("POST", "", "/__control/upgrade", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        if (json->get("clear", false).asBool()) {
            ex.ctx.store.SetOffer(std::nullopt);
            ReplyJson(ex, Json::Value(Json::objectValue));
            return;
        }
        Offer offer;
        offer.latestVersion = json->get("latestVersion", "").asString();
        offer.packageFile = json->get("packageFile", "").asString();
        offer.upgradeUrl = json->get("upgradeUrl", "").asString();
        offer.message = json->get("message", "").asString();
        offer.beta = json->get("beta", 0).asInt();
        offer.forced = json->get("forced", 0).asInt();
        if (offer.latestVersion.empty()) {
            ReplyJson(ex, Json::Value("an offer needs latestVersion"), 400);
            return;
        }
        ex.ctx.store.SetOffer(offer);
        ReplyJson(ex, Json::Value(Json::objectValue));
    });
    // The package signature's public key, as the deployment names it, and what is served as the
    // package's signature.
    router.Add("GET", "", "/__control/package-key", [](Exchange& ex) {
        if (ex.ctx.signing == nullptr) {
            ReplyJson(ex, Json::Value("no package key"), 404);
            return;
        }
        ex.res.status = 200;
        ex.res.set_content(ex.ctx.signing->PublicKeyLine(), "text/plain");
    });
    router.Add("POST", "", "/__control/package-signature", [](Exchange& ex) {
        const auto json = JsonBody(ex);
        if (!json) {
            return;
        }
        const auto mode = SignatureModeFromName(json->get("mode", "good").asString());
        if (!mode || !json->get("version", "").isString() || ex.ctx.signing == nullptr) {
            ReplyJson(ex, Json::Value("mode: good, missing, wrong, other-key or legacy"), 400);
            return;
        }
        ex.ctx.signing->Set(*mode, json->get("version", "").asString());
        Json::Value doc(Json::objectValue);
        doc["mode"] = SignatureModeName(ex.ctx.signing->Mode());
        doc["version"] = ex.ctx.signing->VersionOverride();
        ReplyJson(ex, doc);
    });
    router.Add("GET", "", "/__control/state", [&deps](Exchange& ex) {
        Json::Value doc(Json::objectValue);
        doc["baseUrl"] = ex.ctx.baseUrl;
        doc["dataDir"] = ex.ctx.options.dataDir.string();
        doc["requestLog"] = deps.log.Path().string();
        doc["caFile"] = deps.caFile.string();
        doc["config"] = ConfigJson(ex.ctx.config);
        Json::Value accounts(Json::arrayValue);
        for (const auto& account : ex.ctx.store.Accounts()) {
            Json::Value a(Json::objectValue);
            a["id"] = account.id;
            a["login"] = account.login;
            a["server"] = account.server;
            accounts.append(a);
        }
        doc["accounts"] = accounts;
        ReplyJson(ex, doc);
    });
    router.Add("GET", "", "/__control/requests", [&deps](Exchange& ex) {
        ex.res.status = 200;
        ex.res.set_content(ReadFileBytes(deps.log.Path()), "application/x-ndjson");
    });
}

}  // namespace tolva::cloud
