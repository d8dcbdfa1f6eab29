/*
 * Background upload, download and drawing-share tasks build request addresses from the signed-in
 * context, run them through CCloudTransfer and end in final reports to the notify target. A
 * download either writes a hidden partial file that is renamed over a chosen target on success, or
 * writes the record's own local path, which the workspace then records. An upload first asks the
 * API whether it may upload, then sends the content, then creates or edits the file record. On
 * cancel or failure, Discard removes what the task wrote before the final event goes out.
 */
#include "sync/transfer_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <tolva/platform/fd.h>
#include <tolva/platform/file_use.h>

#include "sync/thumb_task.h"
#include "transport/form_builder.h"
#include "workspace/cloud_workspace.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

std::string SystemText(int code) {
    return std::generic_category().message(code);
}

// "<base><path>?<form>".
std::string Address(const std::string& base, std::string_view path, const FormBuilder& query) {
    std::string address = base;
    address += path;
    address += '?';
    address += query.Text();
    return address;
}

// A new, empty file beside `target` that only this download writes; empty when none was made.
fs::path MakePartialBeside(const fs::path& target) {
    // For /docs/plan.dwg the pattern is /docs/.plan.dwg.part-XXXXXX; mkstemp creates the file
    // exclusively and writes the six replacement characters into `pattern` in place, so it then
    // holds the real name. Staying in the target's folder keeps the later rename on one
    // filesystem.
    std::string pattern = (target.parent_path() / ("." + target.filename().string())).string();
    pattern += ".part-XXXXXX";
    platform::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd.Valid()) {
        return {};
    }
    // The finished file is the user's: readable like any other, not private like a temporary.
    static_cast<void>(::fchmod(fd.Get(), 0644));
    return pattern;
}

}  // namespace

// --- TransferTask ------------------------------------------------------------------------------

bool TransferTask::OnStart() {
    static_cast<void>(PostReport(notifyTarget, message_, kTaskStarted));
    return true;
}

bool TransferTask::OnProgress() {
    static_cast<void>(PostReport(notifyTarget, message_, kTaskProgress));
    return true;
}

void TransferTask::OnCancel() {
    Discard();
    PostFinal(notifyTarget, message_, kTaskCancelled);
}

void TransferTask::OnFail() {
    Discard();
    PostFinal(notifyTarget, message_, kTaskFailed);
}

std::int32_t TransferTask::GetError(ServiceError& error) {
    error = Error();
    return 0;
}

// --- DownloadTask ------------------------------------------------------------------------------

void DownloadTask::RunTask() {
    if (account_ == nullptr) {
        return;
    }
    // Reset first so that every early return leaves the task unsuccessful; only OnSuccess sets it
    // true.
    result = false;
    const FormBuilder query =
        FormBuilder().Add("fileId", job.file.refid).Add("ctoken", context.CustomerToken());
    job.address = Address(context.cloudServer, "/download.do", query);
    // Without downloadTo, the transfer writes the local path already in the record.
    if (downloadTo) {
        const fs::path partial = MakePartialBeside(target);
        if (partial.empty()) {
            // mkstemp leaves its reason in errno; -2 is the same code the other local failures
            // here use.
            job.error = ServiceError{-2, SystemText(errno)};
            OnFail();
            return;
        }
        job.file.localPath = partial.string();
    }
    CCloudTransfer transfer;
    // The return value is not used: `result` becomes true only in OnSuccess.
    static_cast<void>(transfer.DownloadTaskFile(job, this, 1));
}

void DownloadTask::Discard() const {
    const fs::path partial = job.file.localPath;
    // Before the run nothing was written; a chosen folder's own file is never touched.
    if (partial.empty() || (downloadTo && partial == target)) {
        return;
    }
    std::error_code ec;
    fs::remove(partial, ec);
    if (!downloadTo) {
        // The stamp folder made for this download, when nothing else is in it.
        static_cast<void>(::rmdir(partial.parent_path().c_str()));
    }
}

void DownloadTask::OnSuccess() {
    if (downloadTo) {
        // A file another program holds open is not replaced under it.
        const fs::path partial = job.file.localPath;
        // Checked before the rename, so the partial file stays for OnFail's Discard to remove.
        if (platform::IsOpenElsewhere(target)) {
            job.error = ServiceError{-2, SystemText(EBUSY)};
            OnFail();
            return;
        }
        // On failure the partial file is still at localPath, so OnFail's Discard deletes it.
        if (::rename(partial.c_str(), target.c_str()) != 0) {
            job.error = ServiceError{-2, SystemText(errno)};
            OnFail();
            return;
        }
        job.file.localPath = target.string();
    } else if (workspace_ != nullptr) {
        // Registered whether or not a window waits: a copy nobody recorded would be lost to
        // the tables.
        std::string setAside;
        // The digest is waited for only where it is needed: a record without the cloud's digest
        // takes it, and the state compares with it at the end.
        const auto written = [&] { return job.writtenMd5 ? job.writtenMd5() : std::string(); };
        workspace_->RecordLocalFile(job.file, &setAside,
                                    job.file.fileMD5.empty() ? written() : std::string());
        // An edit saved while the download ran is newer than one set aside before it started.
        if (!setAside.empty()) {
            setAsideAs = std::move(setAside);
        }
        static_cast<void>(workspace_->UpdateSyncState(&job.file, written()));
    }
    // Set only after the file is moved or recorded; the failures above return with it false.
    result = true;
    PostFinal(notifyTarget, kTaskMsgDownload, kTaskSucceeded);
}

std::int32_t DownloadTask::GetKind() {
    return kTaskKindDownload;
}

// --- UploadTask --------------------------------------------------------------------------------

void UploadTask::RunTask() {
    if (account_ == nullptr) {
        return;
    }
    result = false;
    // Cleared so that the run only counts as recorded once this run's OnSuccess has read the
    // answer.
    recorded_ = false;
    struct stat info {};
    {
        // The descriptor only serves to read the size and is closed at the end of this block,
        // before any transfer.
        const platform::UniqueFd fd(::open(job.file.localPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
            // Reported like every other failure, or the window would wait for it forever.
            job.error = ServiceError{-2, SystemText(errno)};
            OnFail();
            return;
        }
    }
    const std::string clientType = context.clientType;
    FormBuilder detect;
    detect.Add("uid", context.userId)
        .Add("utoken", context.userToken)
        .Add("fileSize", static_cast<std::int64_t>(info.st_size))
        .Add("clientType", clientType)
        .Add("privateType", 0);
    if (!newFile) {
        detect.Add("fileId", job.file.id);
    }
    // Started is reported only once the local file is known to be readable: an unreadable file
    // gets a failure without a start.
    OnStart();

    CCloudTransfer transfer;
    const std::string api = context.apiServer;
    std::string answer;
    // False means no answer came back at all, which is recorded as a communication failure.
    if (!transfer.PostForm(api + "/file/detectUpload.do", detect.Text(), answer)) {
        SetFormatError(&job.error, kCommunicationFailure);
        OnFail();
        return;
    }
    // An answer can parse yet carry a nonzero code; both cases fail the task with job.error as it
    // was filled.
    if (!CheckAnswer(answer, &job.error) || job.error.code != 0) {
        OnFail();
        return;
    }
    // Cleared so the detect answer does not linger as the task's error.
    job.error = ServiceError{};

    job.address = Address(context.cloudServer, "/upload.do",
                          FormBuilder()
                              .Add("uid", context.userId)
                              .Add("fileId", newFile ? 0 : job.file.refid)
                              .Add("ctoken", context.CustomerToken())
                              .Add("clientType", clientType));
    // On a failed upload the run ends here with `result` false.
    if (!transfer.UploadFile(job, this)) {
        return;
    }
    job.error = ServiceError{};

    FormBuilder record;
    // A new file creates a record from the uploaded refid under parentId; an existing one is
    // edited by its id, with its name and checkref true.
    if (newFile) {
        record.Add("uid", context.userId)
            .Add("refid", job.uploaded.fileId)
            .Add("utoken", context.userToken)
            .Add("parentId", job.file.parentId)
            .Add("descp", job.file.descp)
            .Add("clientType", clientType);
    } else {
        record.Add("uid", context.userId)
            .Add("fileId", job.file.id)
            .Add("utoken", context.userToken)
            .Add("name", job.file.name)
            .Add("descp", job.file.descp)
            .Add("checkref", "true")
            .Add("clientType", clientType);
    }
    job.address = Address(api, newFile ? "/file/new.do" : "/file/edit.do", record);
    // Emptied so that OnSuccess parses only the record call's answer.
    job.answer.clear();
    // An answer without a readable record fails in OnSuccess: the task's result is that outcome.
    result = transfer.UploadFileRecord(job, this, true) && recorded_;
}

void UploadTask::Discard() const {
    const fs::path copy = job.file.localPath;
    // Only a copy inside stagingFolder is removed; a path elsewhere is the user's own file.
    if (stagingFolder.empty() || copy.parent_path() != stagingFolder) {
        return;
    }
    std::error_code ec;
    fs::remove(copy, ec);
    // Removes the staging folder too, but only when the copy was its last entry.
    static_cast<void>(::rmdir(stagingFolder.c_str()));
}

void UploadTask::OnSuccess() {
    // Parsed into a copy, so a failed read leaves job.file as it was.
    CloudFileInfo record = job.file;
    if (!ReadFileInfo(job.answer, record, &job.error)) {
        OnFail();
        return;
    }
    record.localPath = job.file.localPath;
    job.file = std::move(record);
    recorded_ = true;
    if (workspace_ != nullptr) {
        workspace_->RecordLocalFile(job.file, &setAsideAs);
        static_cast<void>(workspace_->UpdateSyncState(&job.file));
    }
    PostFinal(notifyTarget, kTaskMsgUpload, kTaskSucceeded);
}

std::int32_t UploadTask::GetKind() {
    return kTaskKindUpload;
}

// --- ShareDrawingTask --------------------------------------------------------------------------

void ShareDrawingTask::RunTask() {
    std::error_code ec;
    // A missing drawing or no account ends the run without any report.
    if (account_ == nullptr || !fs::exists(drawingPath, ec)) {
        return;
    }
    result = false;
    job.file.localPath = drawingPath;
    const std::string clientType = context.clientType;
    // The share requests name user 2, whoever is signed in.
    constexpr std::int32_t kShareUser = 2;
    job.address = Address(context.cloudServer, "/upload.do",
                          FormBuilder()
                              .Add("uid", kShareUser)
                              .Add("fileId", 0)
                              .Add("ctoken", context.CustomerToken())
                              .Add("clientType", clientType));
    OnStart();
    CCloudTransfer transfer;
    if (!transfer.UploadFile(job, this)) {
        return;
    }
    job.error = ServiceError{};
    const UploadedFileInfo& uploaded = job.uploaded;
    // The share record repeats what the upload answer returned, under the same user 2.
    job.address = Address(context.apiServer, "/share/easyShare",
                          FormBuilder()
                              .Add("versionalias", uploaded.versionalias)
                              .Add("thumbkey", uploaded.thumbkey)
                              .Add("refid", uploaded.fileId)
                              .Add("fileSize", uploaded.fileSize)
                              .Add("fileVersion", uploaded.fileVersion)
                              .Add("fileType", uploaded.fileType)
                              .Add("fileMD5", uploaded.fileMD5)
                              .Add("descp", uploaded.descp)
                              .Add("parentId", 0)
                              .Add("uid", kShareUser)
                              .Add("name", shareName)
                              .Add("clientType", clientType));
    job.answer.clear();
    if (!transfer.UploadFileRecord(job, this, false)) {
        return;
    }
    ShareInfo share;
    // An unreadable share answer fails the task, with job.error as ReadShareInfo left it.
    if (!ReadShareInfo(job.answer, share, &job.error)) {
        OnFail();
        return;
    }
    // Stored before OnSuccess, so a window reading them on the succeeded event finds them set.
    url = share.url;
    validity = share.validity;
    duetime = share.duetime;
    result = true;
    OnSuccess();
}

bool ShareDrawingTask::OnStart() {
    if (notifyTarget != nullptr) {
        // Unlike PostReport, wParam is 0 here, so the started event does not carry the task.
        static_cast<void>(notifyTarget->Post(kTaskMsgShareDrawing, 0, kTaskStarted));
    }
    return true;
}

bool ShareDrawingTask::OnProgress() {
    if (notifyTarget != nullptr) {
        const std::int64_t total = totalBytes.load();
        // wParam carries a percentage: 3 MB done of 12 MB gives 25, and a total of 0 reports 0
        // rather than dividing by zero.
        const std::int64_t percent = total == 0 ? 0 : doneBytes.load() * 100 / total;
        static_cast<void>(notifyTarget->Post(kTaskMsgShareDrawing,
                                             static_cast<std::uintptr_t>(percent), kTaskProgress));
    }
    return true;
}

void ShareDrawingTask::OnDataSent() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgShareDrawing, kTaskDataSent));
}

void ShareDrawingTask::OnSuccess() {
    PostFinal(notifyTarget, kTaskMsgShareDrawing, kTaskSucceeded);
}

TransferResult ReadTransferResult(CCloudTask& task) {
    TransferResult result;
    result.kind = task.GetKind();
    (void)task.GetError(result.error);
    switch (result.kind) {
        case kTaskKindDownload: {
            const auto& download = static_cast<DownloadTask&>(task);
            result.toChosenFolder = download.downloadTo;
            result.record = download.job.file;
            result.setAsideAs = download.setAsideAs;
            break;
        }
        case kTaskKindUpload: {  // the share task too, which is an upload
            const auto& upload = static_cast<UploadTask&>(task);
            result.record = upload.job.file;
            result.setAsideAs = upload.setAsideAs;
            break;
        }
        case kTaskKindThumb:
            result.thumbnails = static_cast<ThumbTask&>(task).thumbnails;
            break;
        default:
            break;
    }
    return result;
}

}  // namespace tolva
