#pragma once
// Synchronising the user's local copies with the cloud drive: the state of a file, the transfer
// that brings the two together, downloads to a chosen folder, thumbnails and sharing. The cloud
// manager delegates these operations here.
//
// A report window (a notify target) makes an operation queue its task on the task manager and
// return; the window receives the task's reports and owns it after the final one. Without a
// window the task runs on the calling thread.
#include <cstdint>
#include <filesystem>
#include <string>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "sync/sync_session.h"
#include "task_api/cloud_task.h"

namespace tolva {

class CCloudTaskManager;
class CloudWorkspace;
class DownloadTask;
class ReportingTask;

class Synchronizer {
public:
    Synchronizer(SyncAccount& account, CloudFileSource& files, CloudWorkspace& workspace)
        : account_(account), files_(files), workspace_(workspace) {}
    Synchronizer(const Synchronizer&) = delete;
    Synchronizer& operator=(const Synchronizer&) = delete;

    // Where tasks for a window are queued; null: none (such operations then fail).
    void SetTaskManager(CCloudTaskManager* taskMgr) { taskMgr_ = taskMgr; }

    // 1 when the file is synchronised or the transfer it needed was started or done; 0
    // otherwise. The caller's record is not changed. A conflicted file whose local edit could
    // not be set aside is refused with kLocalEditNotSetAside in `error` (may be null).
    std::int32_t SyncFile(const CloudFileInfo& item, platform::NotifyTarget* window,
                          std::int32_t* taskId, void* userData, ServiceError* error);
    // Reads the file's cloud record into `record` and sets its syncState.
    bool RefreshFileState(CloudFileInfo& record, ServiceError* error);
    // The cloud version into the workspace; a conflicted file's edit is set aside first (the
    // task's setAsideAs names the conflict copy). When it cannot be, nothing is downloaded, the
    // refusal is logged and `error` (may be null) gets kLocalEditNotSetAside. On a synchronous
    // success `file` gets the copy's record.
    bool DownloadToWorkspace(CloudFileInfo& file, platform::NotifyTarget* window,
                             std::int32_t* taskId, void* userData, ServiceError* error = nullptr);
    // record.localPath is sent (through a staged copy) as a new file or a new version.
    bool UploadFromWorkspace(const CloudFileInfo& record, platform::NotifyTarget* window,
                             bool newFile, std::int32_t* taskId, void* userData);
    // Any file as a new cloud file in the folder.
    bool UploadLocalFile(std::int32_t folderId, const std::string& source,
                         const std::string& description, platform::NotifyTarget* window,
                         std::int32_t* taskId);
    // To `folder` outside the workspace, replacing a file of that name only when complete.
    bool DownloadFileTo(CloudFileInfo& file, const std::filesystem::path& folder,
                        platform::NotifyTarget* window, std::int32_t* taskId, void* userData);
    // Queues one thumbnail task for the pictures and drawings of the list; false when it holds
    // none.
    bool FetchThumbnails(const CloudItemList& items, platform::NotifyTarget* window,
                         std::int32_t* taskId, void* userData);
    // The drawing at `path` as a share link; false when there is no such file.
    bool ShareDrawing(const std::string& path, const std::string& name,
                      platform::NotifyTarget* window, std::int32_t* taskId);

private:
    // Queues the task for `window` (its reference then goes to the window) or, without one,
    // runs it here. False when it could not be queued.
    bool Launch(ReportingTask& task, platform::NotifyTarget* window, std::int32_t* taskId);
    [[nodiscard]] TransferContext Context();
    // A download of `file` for `window`, with the account as it is now.
    [[nodiscard]] TaskRef<DownloadTask> NewDownload(const CloudFileInfo& file,
                                                    platform::NotifyTarget* window, void* userData);
    // Queues it, or runs it and gives `file` the copy's record.
    bool LaunchDownload(DownloadTask& task, CloudFileInfo& file, platform::NotifyTarget* window,
                        std::int32_t* taskId);

    SyncAccount& account_;
    CloudFileSource& files_;
    CloudWorkspace& workspace_;
    CCloudTaskManager* taskMgr_ = nullptr;
};

}  // namespace tolva
