#pragma once
// The tasks that move file content: a download into the workspace or into a folder the user
// chose, an upload of a staged copy (a new file or a new version of an existing one), and the
// upload of a drawing that becomes a share link.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "sync/reporting_task.h"
#include "sync/sync_session.h"
#include "transport/cloud_transfer.h"

namespace tolva {

class CloudWorkspace;

// Reports kTaskMsgDownload. Success registers the copy in the workspace (unless it went to a chosen
// folder); failure and cancel delete the partial file (and its then empty stamp folder).
class DownloadTask final : public ReportingTask {
public:
    // Without an account the task returns at once with no report; without a workspace nothing is
    // registered.
    DownloadTask(SyncAccount* account, CloudWorkspace* workspace)
        : account_(account), workspace_(workspace) {}

    bool OnStart() override;
    void OnCancel() override;
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override;
    std::int32_t GetError(ServiceError& error) override;
    [[nodiscard]] std::int32_t GetKind() override;

    // address, file (localPath: where the content goes; size: the expected size; refid: the
    // content), the error document's answer and the error.
    DownloadJob job;
    // True once the whole content is in place (and registered).
    bool result = false;
    TransferContext context;
    // To a folder the user chose: written to a temporary file beside `target` and put in its
    // place only when complete; nothing is registered.
    bool downloadTo = false;
    std::filesystem::path target;
    platform::NotifyTarget* notifyTarget = nullptr;
    // The name of the conflict copy the user's local edit was kept as during this download, set
    // before the final report; empty when none was made.
    std::string setAsideAs;

protected:
    void RunTask() override;

private:
    void RemovePartial() const;

    SyncAccount* account_;
    CloudWorkspace* workspace_;
};

// Reports kTaskMsgUpload: detect, upload, record. Success registers the record the service answered
// (the staged copy becomes the file's local copy); failure and cancel delete the staged copy.
class UploadTask : public ReportingTask {
public:
    UploadTask(SyncAccount* account, CloudWorkspace* workspace)
        : account_(account), workspace_(workspace) {}

    bool OnStart() override;
    void OnCancel() override;
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override;
    std::int32_t GetError(ServiceError& error) override;
    [[nodiscard]] std::int32_t GetKind() override;

    // address, file (localPath: the copy to send), answer, error, uploaded.
    UploadJob job;
    bool result = false;
    TransferContext context;
    // Not in the cloud yet: created with new.do instead of a new version through edit.do.
    bool newFile = false;
    // The staged copy's own folder, which goes with the copy on failure; empty: none is ours.
    std::filesystem::path stagingFolder;
    platform::NotifyTarget* notifyTarget = nullptr;
    // The name of the conflict copy the user's local edit was kept as when the uploaded copy was
    // registered (an edit saved while the upload ran), set before the final report; empty when
    // none was made.
    std::string setAsideAs;

protected:
    void RunTask() override;

    SyncAccount* account_;
    CloudWorkspace* workspace_;
    // Set by OnSuccess when the service's record was read.
    bool recorded_ = false;

private:
    void RemoveStagedCopy() const;
};

// Reports kTaskMsgShareDrawing, its start with 0 and its progress with the percentage in wParam.
// The drawing is the user's own file: it is never deleted.
class ShareDrawingTask final : public UploadTask {
public:
    using UploadTask::UploadTask;

    bool OnStart() override;
    void OnCancel() override;
    void OnSuccess() override;
    void OnFail() override;
    bool OnProgress() override;
    void OnDataSent() override;

    std::string drawingPath;
    std::string shareName;
    // The link, when the share succeeded.
    std::string url;
    std::string duetime;
    std::string validity;

protected:
    void RunTask() override;
};

// What a task's final report carries, read once from the task by its kind: the window works on
// this and never on the task's own fields.
struct TransferResult {
    std::int32_t kind = -1;  // kTaskKindDownload, kTaskKindUpload, kTaskKindThumb, ...
    // A download to a folder the user chose: nothing of the workspace changed.
    bool toChosenFolder = false;
    // A download's or upload's file as it now is (its copy's localPath, the cloud's values).
    std::optional<CloudFileInfo> record;
    ServiceError error;
    // The conflict copy the user's local edit was kept as; empty when none was made.
    std::string setAsideAs;
    // Thumbnails: content id -> the picture fetched.
    std::map<std::int32_t, std::string> thumbnails;
};
[[nodiscard]] TransferResult ReadTransferResult(CCloudTask& task);

}  // namespace tolva
