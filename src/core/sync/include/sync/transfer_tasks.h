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
#include "task_api/task_messages.h"
#include "transport/cloud_transfer.h"

namespace tolva {

class CloudWorkspace;

// What the download, upload and share tasks share: the account they act for and the session's
// values, the window they report to under their message, the result, and the reports of start,
// progress, cancel and failure (after discarding what the transfer left behind).
class TransferTask : public ReportingTask {
public:
    bool OnStart() override;
    bool OnProgress() override;
    void OnCancel() override;
    void OnFail() override;
    std::int32_t GetError(ServiceError& error) override;

    // True once the transfer completed (and was registered).
    bool result = false;
    TransferContext context;
    platform::NotifyTarget* notifyTarget = nullptr;
    // The name of the conflict copy the user's local edit was kept as during this transfer, set
    // before the final report; empty when none was made.
    std::string setAsideAs;

protected:
    // Without an account the task returns at once with no report; without a workspace nothing is
    // registered.
    TransferTask(SyncAccount* account, CloudWorkspace* workspace, std::uint32_t message)
        : account_(account), workspace_(workspace), message_(message) {}
    // What a cancelled or failed transfer removes; nothing by default.
    virtual void Discard() const {}
    [[nodiscard]] virtual const ServiceError& Error() const = 0;
    [[nodiscard]] std::uint32_t Message() const { return message_; }

    SyncAccount* account_;
    CloudWorkspace* workspace_;

private:
    std::uint32_t message_;
};

// Reports kTaskMsgDownload. Success registers the copy in the workspace (unless it went to a chosen
// folder); failure and cancel delete the partial file (and its then empty stamp folder).
class DownloadTask final : public TransferTask {
public:
    DownloadTask(SyncAccount* account, CloudWorkspace* workspace)
        : TransferTask(account, workspace, kTaskMsgDownload) {}

    void OnSuccess() override;
    [[nodiscard]] std::int32_t GetKind() override;

    // address, file (localPath: where the content goes; size: the expected size; refid: the
    // content), the error document's answer and the error.
    DownloadJob job;
    // To a folder the user chose: written to a temporary file beside `target` and put in its
    // place only when complete; nothing is registered.
    bool downloadTo = false;
    std::filesystem::path target;

protected:
    void RunTask() override;
    // The partial file (and its then empty stamp folder).
    void Discard() const override;
    [[nodiscard]] const ServiceError& Error() const override { return job.error; }
};

// Reports kTaskMsgUpload: detect, upload, record. Success registers the record the service answered
// (the staged copy becomes the file's local copy); failure and cancel delete the staged copy.
class UploadTask : public TransferTask {
public:
    UploadTask(SyncAccount* account, CloudWorkspace* workspace)
        : TransferTask(account, workspace, kTaskMsgUpload) {}

    void OnSuccess() override;
    [[nodiscard]] std::int32_t GetKind() override;

    // address, file (localPath: the copy to send), answer, error, uploaded.
    UploadJob job;
    // Not in the cloud yet: created with new.do instead of a new version through edit.do.
    bool newFile = false;
    // The staged copy's own folder, which goes with the copy on failure; empty: none is ours.
    std::filesystem::path stagingFolder;

protected:
    UploadTask(SyncAccount* account, CloudWorkspace* workspace, std::uint32_t message)
        : TransferTask(account, workspace, message) {}
    void RunTask() override;
    // The staged copy and its folder.
    void Discard() const override;
    [[nodiscard]] const ServiceError& Error() const override { return job.error; }

    // Set by OnSuccess when the service's record was read.
    bool recorded_ = false;
};

// Reports kTaskMsgShareDrawing, its start with 0 and its progress with the percentage in wParam.
// The drawing is the user's own file: it is never deleted.
class ShareDrawingTask final : public UploadTask {
public:
    ShareDrawingTask(SyncAccount* account, CloudWorkspace* workspace)
        : UploadTask(account, workspace, kTaskMsgShareDrawing) {}

    bool OnStart() override;
    void OnSuccess() override;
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
    // The drawing is the user's: nothing to discard.
    void Discard() const override {}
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
