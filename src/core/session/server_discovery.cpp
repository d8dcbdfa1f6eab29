// Server discovery: built-in and learned address tables, selection, the server-list request.
#include "session/cloud_mgr.h"

namespace tolva {

void CCloudMgr::PrepareServerTables() {}
bool CCloudMgr::SelectServer(const char* code) {
    const std::string wanted = code == nullptr || *code == '\0' ? DefaultServerCode() : code;
    if (const auto it = servers_.find(wanted); it != servers_.end()) {
        SetCurrentServer(it->second);
        return true;
    }
    return false;
}
std::string CCloudMgr::DefaultServerCode() {
    return "CN";
}
bool CCloudMgr::DiscoverServer(const std::string& /*code*/, const AddressTable& /*table*/) {
    return false;
}
bool CCloudMgr::RequestServerList(const std::string& /*code*/) {
    return false;
}

}  // namespace tolva
