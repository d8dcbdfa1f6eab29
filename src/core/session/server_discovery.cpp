// Server discovery: built-in and learned address tables, selection, the server-list request.
#include "session/cloud_mgr.h"

namespace tolva {

void CCloudMgr::PrepareServerTables() {}
bool CCloudMgr::SelectServer(const char* /*code*/) {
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
