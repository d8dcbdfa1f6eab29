// The update check of the cloud manager: the installed version, the beta flag, one request.
#include <tolva/platform/profile.h>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "session/session_front_end.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace tolva {

namespace {

constexpr const char* kUpgradeCheckPath = "/api/v2/incrementalUpgradeCheck";

// A value of a support file; empty when the file or the key is missing.
std::string SupportValue(const std::optional<std::filesystem::path>& file, const char* section,
                         const char* key) {
    // Without a located file the lookup yields an empty string, which callers treat the same as a
    // missing key.
    if (!file) {
        return {};
    }
    // The ini is loaded and parsed again on each call; a failed load also yields an empty string.
    const auto ini = platform::ProfileFile::Load(*file);
    return ini ? ini->Get(section, key) : std::string();
}

}  // namespace

UpgradeCheckFiles CCloudMgr::LocateUpgradeFiles() const {
    UpgradeCheckFiles files;
    // Without a front end both paths stay empty, so CheckUpgrade then finds no version and returns
    // false before any request.
    if (SessionFrontEnd* frontEnd = FrontEnd()) {
        files.product = frontEnd->LocateSupportFile("Qarn.ini");
        files.settings = frontEnd->LocateSupportFile("Cloud.ini");
    }
    return files;
}

bool CCloudMgr::CheckUpgrade(const UpgradeCheckFiles& files) {
    const std::string subVersion = SupportValue(files.product, "Product", "SubVer");
    // The version sent starts at the first digit of SubVer: "V2.3.1" gives "2.3.1"; a value with
    // no digit at all ends the check with false.
    const std::size_t digit = subVersion.find_first_of("0123456789");
    if (digit == std::string::npos) {
        return false;
    }
    const std::string version = subVersion.substr(digit);
    // An empty or missing flag is sent as "0".
    const std::string configured = SupportValue(files.settings, "Cloud", "BETA");
    const std::string beta = configured.empty() ? std::string("0") : configured;
    const std::string body = FormBuilder()
                                 .Add("clientType", GetClientType())
                                 .Add("clientSubType", "chs")
                                 .Add("version", version)
                                 .Add("beta", beta)
                                 .Text();
    std::string answer;
    // A failed post leaves upgrade_ as it was, so GetUpgradeInfo keeps returning the previous
    // answer.
    if (!CCloudTransfer().PostForm(GetGlobalServerUrl() + kUpgradeCheckPath, body, answer)) {
        log::Warning("update check failed");
        return false;
    }
    // The lock keeps GetUpgradeInfo from reading upgrade_ while the answer is being parsed into
    // it.
    const std::lock_guard lock(upgradeMutex_);
    const bool offered = ReadUpgradeAnswer(answer, upgrade_);
    log::Info(offered ? "update offered: " + upgrade_.latestVersion : "no update offered");
    return offered;
}

void CCloudMgr::GetUpgradeInfo(UpgradeInfo& info) {
    // Copies the record under the same lock, so a reader never sees a half-written answer.
    const std::lock_guard lock(upgradeMutex_);
    info = upgrade_;
}

}  // namespace tolva
