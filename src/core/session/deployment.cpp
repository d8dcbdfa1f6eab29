#include "session/deployment.h"

namespace tolva {

Deployment DefaultDeployment() {
    return {};
}
const Deployment& CurrentDeployment() {
    static Deployment deployment = DefaultDeployment();
    return deployment;
}
void SetDeployment(const Deployment& /*deployment*/) {}
bool ApplyDeploymentFile(const std::filesystem::path& /*file*/, Deployment& /*deployment*/) {
    return false;
}

}  // namespace tolva
