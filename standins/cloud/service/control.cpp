/*
 * Gives tests control over the running service through "/__control" endpoints. AddControlRoutes
 * registers each entry of kControlRoutes as a lambda that holds ControlDeps by reference, so deps
 * must outlive the router. The handlers act through ex.ctx and deps. They arm, list, count and
 * release faults in deps.faults, change the runtime settings in ctx.config that other handlers
 * read per request, create accounts, files, quotas and upgrade offers in ctx.store and
 * ctx.contents, steer the package signature through ctx.signing, and report state and the request
 * log. Handlers that read a body use JsonBody, which already answers 400 on bad JSON, so they just
 * return when it gives nothing.
 */
#include "control.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <utility>

#include <httplib.h>

#include "package_signing.h"

namespace tolva::cloud {

namespace {

std::optional<Json::Value> JsonBody(Exchange& ex) {
    // An empty body reads as "{}", so a POST with no body takes every default.
    auto json = ReadJson(ex.rawBody.empty() ? "{}" : ex.rawBody);
    if (!json) {
        ReplyJson(ex, Json::Value("the body is not JSON"), 400);
    }
    return json;
}

// The settings tests may change, by their names in the control documents.
constexpr std::pair<const char*, std::atomic<int> RuntimeConfig::*> kIntSettings[] = {
    {"tokenWindowSeconds", &RuntimeConfig::tokenWindowSeconds},
    {"bindWindowSeconds", &RuntimeConfig::bindWindowSeconds},
};
// ConfigJson and ChangeConfig both walk these pointer-to-member tables, so a setting added here
// can be both read and changed.
constexpr std::pair<const char*, std::atomic<bool> RuntimeConfig::*> kBoolSettings[] = {
    {"dataAsText", &RuntimeConfig::dataAsText},
    {"rsAsText", &RuntimeConfig::rsAsText},
    {"jsonUtf8", &RuntimeConfig::jsonUtf8},
};

Json::Value ConfigJson(const RuntimeConfig& config) {
    Json::Value v(Json::objectValue);
    for (const auto& [name, setting] : kIntSettings) {
        v[name] = (config.*setting).load();
    }
    for (const auto& [name, setting] : kBoolSettings) {
        v[name] = (config.*setting).load();
    }
    return v;
}

void ArmFaults(Exchange& ex, ControlDeps& deps) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    Json::Value items(Json::arrayValue);
    // A single object arms one fault, and an array arms one fault per element.
    if (json->isArray()) {
        items = *json;
    } else {
        items.append(*json);
    }
    // All or none: one fault that does not read arms none of them.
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
        // The ids come back in the order the faults appeared in the body.
        ids.append(deps.faults.Add(std::move(fault)));
    }
    Json::Value doc(Json::objectValue);
    doc["ids"] = ids;
    ReplyJson(ex, doc);
}

void ListFaults(Exchange& ex, ControlDeps& deps) {
    ReplyJson(ex, deps.faults.List());
}

void ResetFaults(Exchange& ex, ControlDeps& deps) {
    deps.faults.Reset();
    ReplyJson(ex, Json::Value(Json::objectValue));
}

// How many requests a delay or a stall holds right now: what a test waits for before it acts
// while an answer is outstanding.
void CountHeld(Exchange& ex, ControlDeps& deps) {
    Json::Value doc(Json::objectValue);
    doc["held"] = deps.faults.Waiting();
    ReplyJson(ex, doc);
}

void ReleaseHeld(Exchange& ex, ControlDeps& deps) {
    deps.faults.Release();
    ReplyJson(ex, Json::Value(Json::objectValue));
}

void ChangeConfig(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    auto& config = ex.ctx.config;
    for (const auto& [name, setting] : kIntSettings) {
        // Only keys present in the body change; the reply reports every setting after the change.
        if (json->isMember(name)) {
            config.*setting = (*json)[name].asInt();
        }
    }
    for (const auto& [name, setting] : kBoolSettings) {
        if (json->isMember(name)) {
            config.*setting = (*json)[name].asBool();
        }
    }
    ReplyJson(ex, ConfigJson(config));
}

void CreateAccount(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    Account account;
    account.id = json->get("id", -1).asInt();
    account.login = json->get("login", "").asString();
    account.password = json->get("password", "").asString();
    // The name defaults to the login, the server to "CN", and the quota to options.defaultQuota.
    account.name = json->get("name", account.login).asString();
    account.server = json->get("server", "CN").asString();
    account.quota = json->get("quota", Json::Int64(ex.ctx.options.defaultQuota)).asInt64();
    // An empty login or an unknown server gets 400 before the store is touched; a refusal by the
    // store gets 409.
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
}

// `bytes` as a stored content, or nullptr with the refusal answered.
std::unique_ptr<ContentStore::Writer> StoreBytes(Exchange& ex, const std::string& bytes) {
    std::string error;
    auto writer = ex.ctx.contents.NewWriter(&error);
    // Any failing step (creating, writing, finishing or committing) answers 500. The returned
    // writer keeps the temporary file's lifetime: it is removed when the writer is dropped, unless
    // the content was committed.
    if (!writer || !writer->Write(bytes.data(), bytes.size()) || !writer->Finish() ||
        !ex.ctx.contents.Commit(*writer, &error)) {
        ReplyJson(ex, Json::Value("content not stored: " + error), 500);
        return nullptr;
    }
    return writer;
}

Content SharedContent(const ContentStore::Writer& writer, int userId, std::size_t size,
                      const std::string& fileName) {
    Content content;
    content.sha256 = writer.Sha256();
    content.md5 = writer.Md5();
    content.size = static_cast<std::int64_t>(size);
    content.ownerUid = userId;
    content.fileName = fileName;
    content.created = NowSeconds();
    return content;
}

int CreateManyFilesFolder(Exchange& ex, const Json::Value& json, int userId) {
    Folder folder;
    folder.userId = userId;
    // Defaults: parent 0 and the name "many files".
    folder.parentId = json.get("parentId", 0).asInt();
    folder.name = json.get("folder", "many files").asString();
    folder.modified = NowSeconds();
    return ex.ctx.store.CreateFolder(folder);
}

// What "/__control/files" asks for: `count` records named "<prefix>NNNNN.<type>" of one user.
struct ManyFiles {
    int userId = -1;
    int count = 0;
    std::string bytes;
    std::string type;
    std::string prefix;
};

void CreateNumberedFiles(Store& store, const ManyFiles& ask, int folderId, int refid,
                         const Content& content) {
    for (int i = 0; i < ask.count; ++i) {
        std::array<char, 16> number{};
        (void)std::snprintf(number.data(), number.size(), "%05d", i);
        FileRecord file;
        file.userId = ask.userId;
        file.parentId = folderId;
        file.name = ask.prefix;
        file.name.append(number.data()).append(".").append(ask.type);
        // All records point at the same content row, so they share one stored content.
        file.refid = refid;
        file.size = content.size;
        file.md5 = content.md5;
        file.mcounter = 1;
        file.modified = content.created;
        (void)store.CreateFile(file);
    }
}

// A folder of many files at once (benchmarks of large listings): one stored content shared by
// all the records.
void CreateManyFiles(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    ManyFiles ask;
    ask.userId = json->get("userId", -1).asInt();
    ask.count = json->get("count", 0).asInt();
    ask.bytes = json->get("content", "AC1027").asString();
    ask.type = json->get("type", "dwg").asString();
    ask.prefix = json->get("prefix", "file-").asString();
    // A count of 0 is accepted and creates an empty folder.
    if (!ex.ctx.store.AccountById(ask.userId) || ask.count < 0 || ask.count > 1000000) {
        ReplyJson(ex, Json::Value("files need a known userId and a count up to 1000000"), 400);
        return;
    }
    const auto writer = StoreBytes(ex, ask.bytes);
    if (!writer) {
        return;
    }
    // The folder, the content row and every record are created inside one store transaction, which
    // is committed only after the last record. The bytes are stored on disk before it begins.
    Store::Transaction tx(ex.ctx.store);
    const int folderId = CreateManyFilesFolder(ex, *json, ask.userId);
    const Content content =
        SharedContent(*writer, ask.userId, ask.bytes.size(), ask.prefix + "00000." + ask.type);
    const int refid = ex.ctx.store.AddContent(content);
    CreateNumberedFiles(ex.ctx.store, ask, folderId, refid, content);
    tx.Commit();
    Json::Value doc(Json::objectValue);
    doc["folderId"] = folderId;
    ReplyJson(ex, doc);
}

void SetQuota(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    const bool ok = ex.ctx.store.SetQuota(json->get("userId", -1).asInt(),
                                          json->get("quota", Json::Int64(0)).asInt64());
    // When the store refuses, the body is false and the status 404.
    ReplyJson(ex, Json::Value(ok), ok ? 200 : 404);
}

void SetUpgradeOffer(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    // "clear": true removes the offer, whatever other fields are sent.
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
    // Only latestVersion is required; the other fields default to empty strings or 0.
    if (offer.latestVersion.empty()) {
        ReplyJson(ex, Json::Value("an offer needs latestVersion"), 400);
        return;
    }
    ex.ctx.store.SetOffer(offer);
    ReplyJson(ex, Json::Value(Json::objectValue));
}

// The package signature's public key, as the deployment names it.
void ShowPackageKey(Exchange& ex, ControlDeps& /*deps*/) {
    if (ex.ctx.signing == nullptr) {
        ReplyJson(ex, Json::Value("no package key"), 404);
        return;
    }
    ex.res.status = 200;
    // Answered as one plain-text line, not JSON.
    ex.res.set_content(ex.ctx.signing->PublicKeyLine(), "text/plain");
}

// What is served as the package's signature.
void SetPackageSignature(Exchange& ex, ControlDeps& /*deps*/) {
    const auto json = JsonBody(ex);
    if (!json) {
        return;
    }
    const auto mode = SignatureModeFromName(json->get("mode", "good").asString());
    // A version that is present must be a string; an absent one reads as "". Missing signing also
    // gets this 400.
    if (!mode || !json->get("version", "").isString() || ex.ctx.signing == nullptr) {
        ReplyJson(ex, Json::Value("mode: good, missing, wrong, other-key or legacy"), 400);
        return;
    }
    ex.ctx.signing->Set(*mode, json->get("version", "").asString());
    Json::Value doc(Json::objectValue);
    // The reply reads the mode and version back from the signing state, not from the request.
    doc["mode"] = SignatureModeName(ex.ctx.signing->Mode());
    doc["version"] = ex.ctx.signing->VersionOverride();
    ReplyJson(ex, doc);
}

void ShowState(Exchange& ex, ControlDeps& deps) {
    Json::Value doc(Json::objectValue);
    doc["baseUrl"] = ex.ctx.baseUrl;
    doc["dataDir"] = ex.ctx.options.dataDir.string();
    doc["requestLog"] = deps.log.Path().string();
    doc["caFile"] = deps.caFile.string();
    doc["config"] = ConfigJson(ex.ctx.config);
    Json::Value accounts(Json::arrayValue);
    // Only the id, login and server of each account are listed.
    for (const auto& account : ex.ctx.store.Accounts()) {
        Json::Value a(Json::objectValue);
        a["id"] = account.id;
        a["login"] = account.login;
        a["server"] = account.server;
        accounts.append(a);
    }
    doc["accounts"] = accounts;
    ReplyJson(ex, doc);
}

void ShowRequests(Exchange& ex, ControlDeps& deps) {
    ex.res.status = 200;
    // The whole request log file is served as newline-delimited JSON.
    ex.res.set_content(ReadFileBytes(deps.log.Path()), "application/x-ndjson");
}

struct ControlRoute {
    const char* method;
    const char* path;
    void (*handler)(Exchange& ex, ControlDeps& deps);
};

constexpr ControlRoute kControlRoutes[] = {
    {"POST", "/__control/fault", ArmFaults},
    {"GET", "/__control/faults", ListFaults},
    {"POST", "/__control/reset", ResetFaults},
    {"GET", "/__control/held", CountHeld},
    {"POST", "/__control/release", ReleaseHeld},
    {"POST", "/__control/config", ChangeConfig},
    {"POST", "/__control/account", CreateAccount},
    {"POST", "/__control/files", CreateManyFiles},
    {"POST", "/__control/quota", SetQuota},
    {"POST", "/__control/upgrade", SetUpgradeOffer},
    {"GET", "/__control/package-key", ShowPackageKey},
    {"POST", "/__control/package-signature", SetPackageSignature},
    {"GET", "/__control/state", ShowState},
    {"GET", "/__control/requests", ShowRequests},
};

}  // namespace

void AddControlRoutes(Router& router, ControlDeps& deps) {
    for (const ControlRoute& route : kControlRoutes) {
        router.Add(route.method, "", route.path,
                   [&deps, handler = route.handler](Exchange& ex) { handler(ex, deps); });
    }
}

}  // namespace tolva::cloud
