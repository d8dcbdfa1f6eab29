// The update check: the installed version, the beta flag, one request.
#include "update/upgrade_check.h"

#include <tolva/platform/profile.h>

#include "log/log.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace tolva {

namespace {

// Appended to the server address as given, so that address carries no trailing slash.
constexpr const char* kUpgradeCheckPath = "/api/v2/incrementalUpgradeCheck";

// A value of a support file; empty when the file or the key is missing.
std::string SupportValue(const std::optional<std::filesystem::path>& file, const char* section,
                         const char* key) {
    // A missing path, a file that cannot be loaded and a missing key all give the empty string.
    if (!file) {
        return {};
    }
    const auto ini = platform::ProfileFile::Load(*file);
    return ini ? ini->Get(section, key) : std::string();
}

}  // namespace

bool UpgradeCheck::Check(const UpgradeCheckFiles& files, const std::string& serverUrl,
                         std::string_view clientType) {
    const std::string subVersion = SupportValue(files.product, "Product", "SubVer");
    // The version starts at the first digit: a SubVer of "V3.2.1" sends "3.2.1"; one with no digit
    // at all stops the check before any request.
    const std::size_t digit = subVersion.find_first_of("0123456789");
    if (digit == std::string::npos) {
        return false;
    }
    const std::string version = subVersion.substr(digit);
    // An empty or missing flag is sent as "0".
    const std::string configured = SupportValue(files.settings, "Cloud", "BETA");
    // A flag present but set to anything else is sent as written.
    const std::string beta = configured.empty() ? std::string("0") : configured;
    const std::string body = FormBuilder()
                                 .Add("clientType", clientType)
                                 .Add("clientSubType", "chs")
                                 .Add("version", version)
                                 .Add("beta", beta)
                                 .Text();
    std::string answer;
    // On failure answer_ is left untouched, so GetUpgradeInfo keeps returning the previous answer.
    if (!CCloudTransfer().PostForm(serverUrl + kUpgradeCheckPath, body, answer)) {
        log::Warning("update check failed");
        return false;
    }
    // The request runs without the mutex; only the parse into answer_ is guarded, so
    // GetUpgradeInfo never copies a half-written answer.
    const std::lock_guard lock(mutex_);
    const bool offered = ReadUpgradeAnswer(answer, answer_);
    log::Info(offered ? "update offered: " + answer_.latestVersion : "no update offered");
    return offered;
}

void UpgradeCheck::GetUpgradeInfo(UpgradeInfo& info) {
    const std::lock_guard lock(mutex_);
    info = answer_;
}

}  // namespace tolva
