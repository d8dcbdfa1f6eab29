// The short, blocking service calls on the cloud drive's folders and files.
#include "session/cloud_mgr.h"

namespace tolva {

bool CCloudMgr::QueryQuota(QuotaInfo& /*quota*/, QueryPageTask** task, bool /*async*/) {
    if (task != nullptr) {
        *task = nullptr;
    }
    return false;
}
bool CCloudMgr::CreateFolder(CloudFileInfo& /*folder*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::DeleteFolder(std::int32_t, std::int32_t, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::DeleteFile(std::int32_t, std::int32_t, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::ListFiles(std::int32_t, CloudItemList& /*items*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::ListSubFolders(std::int32_t, CloudItemList& /*items*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::RenameFile(CloudFileInfo& /*file*/, const char* /*newName*/,
                           const char* /*newDescp*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::MoveItem(bool, std::int32_t, std::int32_t, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::GetFolderInfo(std::int32_t, CloudFileInfo& /*folder*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::GetFileInfo(CloudFileInfo& /*file*/, ServiceError* /*error*/) {
    return false;
}
bool CCloudMgr::EnumerateFolder(std::int32_t, CloudItemList& /*items*/, EnumDirTask** task,
                                ServiceError* /*error*/) {
    if (task != nullptr) {
        *task = nullptr;
    }
    return false;
}

}  // namespace tolva
