#include "session/listing_tasks.h"

#include "models/file_readers.h"
#include "session/session_state.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace tolva {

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

void EnumDirTask::Run() {
    if (session_ == nullptr) {
        OnFail();
        return;
    }
    OnStart();
    const std::string base = session_->endpoints.api_server;
    const CCloudTransfer transfer;
    std::string answer;
    const auto folders = FormBuilder()
                             .Add("uid", userId)
                             .Add("userToken", userToken)
                             .Add("parentId", folderId)
                             .Add("sub", "false");
    if (!transfer.PostForm(base + "/folder/list.do", folders.Text(), answer)) {
        SetFormatError(&error, kCommunicationFailure);
        OnFail();
        return;
    }
    if (!ReadFolderList(answer, children, &error)) {
        OnFail();
        return;
    }
    // A cancel that arrived during the folder request spares the file request.
    if (IsCancelled()) {
        OnCancel();
        return;
    }
    answer.clear();
    const auto files = FormBuilder()
                           .Add("uid", userId)
                           .Add("userToken", userToken)
                           .Add("folderId", folderId)
                           .Add("page", 1)
                           .Add("pageSize", 10000);
    if (!transfer.PostForm(base + "/file/list.do", files.Text(), answer)) {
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

void QueryPageTask::Run() {
    if (session_ == nullptr) {
        OnFail();
        return;
    }
    OnStart();
    const CCloudTransfer transfer;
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
