/*
 * Runs folder listings and page queries as background tasks against the cloud service and reports
 * their progress to a window. EnumDirTask posts the folder-list form and then the file-list form
 * for one folder, and reads both answers into the same children collection. QueryPageTask posts a
 * prepared body to a prepared address and keeps the raw answer. The start report goes out through
 * SendReport; cancel, success and failure go through PostReport. The succeeded flag is set before
 * the success report.
 */
#include "session/listing_tasks.h"

#include "models/file_readers.h"
#include "session/session_state.h"
#include "transport/cloud_transfer.h"

namespace tolva {

void AddFolderListFields(FormBuilder& form, std::int32_t parentId) {
    form.Add("parentId", parentId).Add("sub", "false");
}

void AddFileListFields(FormBuilder& form, std::int32_t folderId) {
    // Only page 1 with a page size of 10000 is requested; Run asks for no further page.
    form.Add("folderId", folderId).Add("page", 1).Add("pageSize", 10000);
}

bool EnumDirTask::OnStart() {
    // Sent, so the window shows its busy state before the requests go out.
    static_cast<void>(SendReport(notifyTarget, kTaskMsgEnumDir, kTaskStarted));
    return true;
}
void EnumDirTask::OnCancel() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgEnumDir, kTaskCancelled));
}
void EnumDirTask::OnSuccess() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgEnumDir, kTaskSucceeded));
}
void EnumDirTask::OnFail() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgEnumDir, kTaskFailed));
}

// A missing session fails the task before any start report, so the window gets a failure without a
// start.
void EnumDirTask::Run() {
    if (session_ == nullptr) {
        OnFail();
        return;
    }
    OnStart();
    const std::string& base = apiServer;
    const CCloudTransfer transfer;
    std::string answer;
    FormBuilder folders;
    folders.Add("uid", userId).Add("userToken", userToken);
    AddFolderListFields(folders, folderId);
    // Both requests carry the same uid and userToken, and both use the apiServer base.
    if (!transfer.PostForm(base + std::string(kFolderListPath), folders.Text(), answer)) {
        SetFormatError(&error, kCommunicationFailure);
        OnFail();
        return;
    }
    // Folders are read into children first and files are added after them. When a read fails, the
    // reader fills error itself, so no communication error is set here.
    if (!ReadFolderList(answer, children, &error)) {
        OnFail();
        return;
    }
    // A cancel that arrived during the folder request spares the file request.
    if (IsCancelled()) {
        OnCancel();
        return;
    }
    // The folder answer is emptied before the string is reused for the file request.
    answer.clear();
    FormBuilder files;
    files.Add("uid", userId).Add("userToken", userToken);
    AddFileListFields(files, folderId);
    if (!transfer.PostForm(base + std::string(kFileListPath), files.Text(), answer)) {
        SetFormatError(&error, kCommunicationFailure);
        OnFail();
        return;
    }
    if (!ReadFileList(answer, children, &error)) {
        OnFail();
        return;
    }
    // Before the report: the window may read the result as soon as it arrives.
    succeeded = true;
    OnSuccess();
}

// Always returns 0. The stored error is copied out whatever the task's outcome was.
std::int32_t EnumDirTask::GetError(ServiceError& out) {
    out = error;
    return 0;
}
std::int32_t EnumDirTask::GetKind() {
    return kTaskKindEnumDir;
}

bool QueryPageTask::OnStart() {
    static_cast<void>(SendReport(notifyTarget, kTaskMsgQueryPage, kTaskStarted));
    return true;
}
void QueryPageTask::OnSuccess() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgQueryPage, kTaskSucceeded));
}
void QueryPageTask::OnFail() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgQueryPage, kTaskFailed));
}

// Unlike EnumDirTask, this task does not check for a cancel and has no cancel report.
void QueryPageTask::Run() {
    if (session_ == nullptr) {
        OnFail();
        return;
    }
    OnStart();
    const CCloudTransfer transfer;
    // Success means only that the post went through. The answer is kept whole and is not read
    // here.
    if (transfer.PostForm(address, body, answer)) {
        succeeded = true;
        OnSuccess();
    } else {
        OnFail();
    }
}

std::int32_t QueryPageTask::GetKind() {
    return kTaskKindQueryPage;
}

}  // namespace tolva
