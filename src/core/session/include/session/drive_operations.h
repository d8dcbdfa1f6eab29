#pragma once
// The short, blocking service calls on the cloud drive's folders and files, and the listing and
// quota tasks; their effects on the local copies go to the workspace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "session/session_state.h"
#include "sync/sync_session.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

class EnumDirTask;
class QueryPageTask;

// Also the cloud file records synchronisation reads.
class DriveOperations final : public CloudFileSource {
public:
    DriveOperations(SessionState& state, CloudWorkspace& workspace);
    DriveOperations(const DriveOperations&) = delete;
    DriveOperations& operator=(const DriveOperations&) = delete;

    bool QueryQuota(QuotaInfo& quota, QueryPageTask** task, bool async);
    bool CreateFolder(CloudFileInfo& folder, ServiceError* error);
    bool DeleteFolder(std::int32_t folderId, std::int32_t deleteValue, ServiceError* error);
    bool DeleteFile(std::int32_t fileId, std::int32_t deleteValue, ServiceError* error);
    bool ListFiles(std::int32_t folderId, CloudItemList& items, ServiceError* error);
    bool ListSubFolders(std::int32_t parentId, CloudItemList& items, ServiceError* error);
    bool RenameFile(CloudFileInfo& file, const char* newName, const char* newDescp,
                    ServiceError* error);
    bool MoveItem(bool isFolder, std::int32_t itemId, std::int32_t targetFolderId,
                  ServiceError* error);
    bool GetFolderInfo(std::int32_t folderId, CloudFileInfo& folder, ServiceError* error);
    bool GetFileInfo(CloudFileInfo& file, ServiceError* error) override;
    bool EnumerateFolder(std::int32_t folderId, CloudItemList& items, EnumDirTask** task,
                         ServiceError* error);

private:
    // The signed-in user's form ("uid", then the token under `tokenName` unless it is empty);
    // nullopt when nobody is signed in, and then nothing is sent.
    [[nodiscard]] std::optional<FormBuilder> SignedInForm(
        std::string_view tokenName = "userToken") const;
    // The api server's address of `path`.
    [[nodiscard]] std::string Address(std::string_view path) const;

    SessionState& state_;
    CloudWorkspace& workspace_;
};

}  // namespace tolva
