// The upgrade check and the update package.
#include <vector>

#include <httplib.h>

#include "exchange.h"
#include "package_signing.h"
#include "transfer.h"

namespace tolva::cloud {

namespace fs = std::filesystem;

namespace {

// Appended to the package's file name to address its detached signature.
constexpr const char* kSignatureSuffix = ".minisig";

// Numbers of a version text ("V3.0.1234" gives 3, 0, 1234).
std::vector<std::int64_t> VersionNumbers(const std::string& text) {
    std::vector<std::int64_t> numbers;
    // -1 marks "not inside a digit run"; any non-digit ends a run, so "V3.0.1234" gives 3, 0, 1234
    // and "007" gives 7. Runs are capped at 1000000000 so long digit strings cannot overflow.
    std::int64_t current = -1;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current = (current < 0 ? 0 : current) * 10 + (c - '0');
            if (current > 1000000000) {
                current = 1000000000;
            }
        } else if (current >= 0) {
            numbers.push_back(current);
            current = -1;
        }
    }
    if (current >= 0) {
        numbers.push_back(current);
    }
    return numbers;
}

// Pads the shorter list with zeros so "3.0" equals "3.0.0", then compares lexicographically, e.g.
// 3.0.1234 against 3.0.999 is newer because 1234 > 999.
bool Newer(const std::string& offered, const std::string& installed) {
    auto a = VersionNumbers(offered);
    auto b = VersionNumbers(installed);
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    return a > b;
}

// Always answers code "0". The offer is only made when one is stored, the client sent a version,
// the offered one is newer, and either the offer is not beta or the client's beta parameter is
// neither empty nor "0".
void UpgradeCheck(Exchange& ex) {
    const auto offer = ex.ctx.store.GetOffer();
    const auto version = ex.Param("version");
    const auto beta = ex.Param("beta", "0");
    Json::Value doc(Json::objectValue);
    doc["code"] = "0";
    doc["msg"] = "success";
    const bool offered = offer && !version.empty() && Newer(offer->latestVersion, version) &&
                         (offer->beta == 0 || (beta != "0" && !beta.empty()));
    doc["state"] = offered;
    doc["message"] =
        offered ? (offer->message.empty() ? "new version" : offer->message) : "no newer version";
    if (offered) {
        Json::Value rs(Json::objectValue);
        rs["beta"] = offer->beta;
        rs["forced"] = offer->forced;
        rs["latestVersion"] = offer->latestVersion;
        // Without an explicit URL, points at this server's /packages/ route, which Package serves
        // by the same file name.
        rs["upgradeUrl"] =
            !offer->upgradeUrl.empty()
                ? offer->upgradeUrl
                : ex.ctx.baseUrl + "/packages/" +
                      PercentEncode(fs::path(offer->packageFile).filename().string());
        // With rsAsText set, rs is sent as a JSON string inside the document instead of a nested
        // object.
        if (ex.ctx.config.rsAsText.load()) {
            doc["rs"] = WriteJson(rs, ex.ctx.config.jsonUtf8.load());
        } else {
            doc["rs"] = rs;
        }
    }
    ReplyJson(ex, doc);
}

// Writes the "code" document but forces HTTP 404.
void NoSuchPackage(Exchange& ex, const std::string& msg) {
    ReplyCode(ex, codes::kNoSuchItem, msg);
    ex.res.status = 404;
}

// The package, or its signature at the package's address + ".minisig".
void Package(Exchange& ex) {
    const auto offer = ex.ctx.store.GetOffer();
    const auto name = ex.subPath.substr(std::string("/packages/").size());
    const auto packageName =
        offer ? fs::path(offer->packageFile).filename().string() : std::string{};
    if (offer && !packageName.empty() && name == packageName) {
        ServeFile(ex, offer->packageFile, "application/zip");
        return;
    }
    if (!offer || packageName.empty() || name != packageName + kSignatureSuffix ||
        ex.ctx.signing == nullptr) {
        NoSuchPackage(ex, "no such package");
        return;
    }
    std::string error;
    const auto signature =
        ex.ctx.signing->SignatureFor(offer->packageFile, packageName, offer->latestVersion, &error);
    if (!signature) {
        NoSuchPackage(ex, "no signature: " + error);
        return;
    }
    ex.res.status = 200;
    ex.res.set_content(*signature, "text/plain; charset=utf-8");
}

}  // namespace

void AddUpgradeRoutes(Router& router) {
    router.Add("POST", "global", "/api/v2/incrementalUpgradeCheck", UpgradeCheck);
    // Empty group and a wildcard path, so every name under /packages/ reaches Package.
    router.Add("GET", "", "/packages/*", Package);
}

}  // namespace tolva::cloud
