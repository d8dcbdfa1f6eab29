/*
 * Downloads one PNG thumbnail per entry of `thumbnails` into `folder`, naming each file after its
 * id, and posts a start event before the downloads and the success event after them. Entries whose
 * download failed are erased, so the map ends holding only ids that have a local path.
 */
#include "sync/thumb_task.h"

#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace tolva {

void ThumbTask::RunTask() {
    if (account_ == nullptr) {
        return;
    }
    OnStart();
    const std::string base = context.cloudServer + "/getthumb.do?";
    CCloudTransfer transfer;
    // A thumbnail is a small picture.
    transfer.maxDownloadBytes = std::int64_t{4} << 20;
    // Not cancellable between pictures; a stopping worker ends each download early.
    for (auto it = thumbnails.begin(); it != thumbnails.end();) {
        const std::string address =
            base +
            FormBuilder().Add("fileId", it->first).Add("ctoken", context.CustomerToken()).Text();
        lastResult = false;
        std::filesystem::path path;
        // With no folder nothing is fetched, and every entry is erased.
        if (!folder.empty()) {
            path = folder / (std::to_string(it->first) + ".png");
            lastResult = transfer.DownloadFile(address, path, nullptr, 1);
        }
        if (lastResult) {
            it->second = path.string();
            ++it;
        } else {
            // erase returns the next entry, so the loop does not advance twice; ids {7, 9} with 7
            // failing leave only 9.
            it = thumbnails.erase(it);
        }
    }
    OnSuccess();
}

bool ThumbTask::OnStart() {
    static_cast<void>(PostReport(notifyTarget, kTaskMsgThumb, kTaskStarted));
    return true;
}

void ThumbTask::OnSuccess() {
    PostFinal(notifyTarget, kTaskMsgThumb, kTaskSucceeded);
}

// Not reported: the window's reference ends here.
void ThumbTask::OnCancel() {
    DropWindowReference();
}

void ThumbTask::OnFail() {
    DropWindowReference();
}

std::int32_t ThumbTask::GetError(ServiceError& out) {
    out = error;
    return 0;
}

std::int32_t ThumbTask::GetKind() {
    return kTaskKindThumb;
}

}  // namespace tolva
