/*
 * Answers the update layer from the cloud manager: support files are looked up through the
 * manager's session front end, and package rules come from the deployment in use.
 */
#include "client/cloud_update_session.h"

#include "session/deployment.h"
#include "session/session_front_end.h"

namespace tolva {

std::optional<std::filesystem::path> CloudUpdateSession::LocateSupportFile(const char* name) {
    SessionFrontEnd* frontEnd = mgr_.FrontEnd();
    // Without a front end, the file counts as not found.
    if (frontEnd == nullptr) {
        return std::nullopt;
    }
    return frontEnd->LocateSupportFile(name);
}

PackageRules CloudUpdateSession::CurrentPackageRules() {
    // Read at each download, so that a deployment set meanwhile counts.
    const Deployment deployment = CurrentDeployment();
    PackageRules rules;
    rules.plainHttpAllowed = deployment.PlainHttpAllowed();
    rules.publicKey = deployment.packagePublicKey;
    rules.maxBytes = deployment.PackageMaxBytes();
    return rules;
}

}  // namespace tolva
