#pragma once
// The update layer's view of the cloud manager and of the deployment in use.
#include "session/cloud_mgr.h"
#include "update/update_session.h"

namespace tolva {

class CloudUpdateSession final : public UpdateSession {
public:
    explicit CloudUpdateSession(CCloudMgr& mgr) : mgr_(mgr) {}

    std::string UpgradeServerUrl() override { return mgr_.GetGlobalServerUrl(); }
    std::string ClientType() override { return mgr_.GetClientType(); }
    bool IsSignedIn() override { return mgr_.IsSignedIn(); }
    std::optional<std::filesystem::path> LocateSupportFile(const char* name) override;
    PackageRules CurrentPackageRules() override;

private:
    CCloudMgr& mgr_;
};

}  // namespace tolva
