/*
 * Turns the reports of transfer tasks into status texts and row updates on the GUI thread.
 * OnTaskReport dispatches on the event, and a successful download or upload goes through
 * ApplyTaskResult. That method finds the row through the RowTicket kept by Keep, whose key is the
 * address the task carries as userValue. Each success, cancel or failure erases that ticket and
 * releases the task. DropTaskReport only releases the task.
 */
#include "ui/drive_model/transfer_reports.h"

#include <array>
#include <cstdio>

#include "log/log.h"
#include "sync/transfer_tasks.h"
#include "task_api/task_messages.h"
#include "ui/drive_model/drive_browser.h"
#include "ui/drive_model/drive_strings.h"

namespace tolva::drive {

namespace {

// The row's record becomes the transferred file's; a digest the transfer did not learn stays.
void ReplaceRecord(CloudFileInfo& shown, const CloudFileInfo& transferred) {
    // The digest is chosen before the assignment overwrites shown: a transfer that reports no MD5
    // keeps the row's known digest.
    std::string digest = transferred.fileMD5.empty() ? shown.fileMD5 : transferred.fileMD5;
    // The row's own children are moved out and put back, so the tree under it survives the
    // assignment.
    CloudItemList children = std::move(shown.children);
    shown = transferred;
    shown.children = std::move(children);
    shown.fileMD5 = std::move(digest);
}

}  // namespace

void TransferReports::Keep(std::unique_ptr<RowTicket> ticket) {
    // The key is taken before the move, since the ticket pointer is empty afterwards.
    const void* key = ticket.get();
    tickets_.emplace(key, std::move(ticket));
}

void TransferReports::OnTaskReport(CCloudTask* task, std::intptr_t event) {
    if (task == nullptr) {
        return;
    }
    const std::string name = task->name;
    switch (event) {
        case kTaskStarted:
            if (task->GetKind() != kTaskKindThumb) {
                view_.SetStatus(Text(kSyncStart) + " " + name);
            }
            break;
        case kTaskProgress: {
            // A total of zero shows 0%; for example, 512 of 2048 bytes prints "25%".
            const auto total = task->totalBytes.load();
            const double percent = total > 0 ? static_cast<double>(task->doneBytes.load()) * 100.0 /
                                                   static_cast<double>(total)
                                             : 0.0;
            std::array<char, 32> number{};
            (void)std::snprintf(number.data(), number.size(), "%.0f%%", percent);
            view_.SetStatus(name + ": " + number.data());
            break;
        }
        case kTaskSucceeded: {
            const TransferResult result = ReadTransferResult(*task);
            // The finished text appears only when ApplyTaskResult returns true; thumbnail tasks
            // and unhandled kinds only repaint or stay silent.
            if (ApplyTaskResult(result, task->userValue)) {
                std::string text = Text(kSyncFinished) + " " + name;
                // The row says "synchronised": the user must learn where the edit went.
                if (!result.setAsideAs.empty()) {
                    text += Text(kEditSetAside, result.setAsideAs);
                    log::Info("the local edit of " + name + " was kept as the conflict copy " +
                              result.setAsideAs);
                }
                view_.SetStatus(text);
            }
            // Erasing a key that was never kept does nothing; the task is released only after its
            // result has been read.
            tickets_.erase(task->userValue);
            task->Release();
            break;
        }
        case kTaskCancelled:
        case kTaskFailed:
            view_.SetStatus(name + " " + Text(kSyncFailed));
            tickets_.erase(task->userValue);
            task->Release();
            break;
        default:
            break;
    }
}

void TransferReports::DropTaskReport(CCloudTask* task, std::intptr_t event) {
    // Start and progress reports give up no reference; only the events that IsFinalTaskEvent
    // accepts release the task.
    if (task != nullptr && IsFinalTaskEvent(event)) {
        task->Release();
    }
}

bool TransferReports::ApplyTaskResult(const TransferResult& result, const void* ticketKey) {
    if (result.kind == kTaskKindThumb) {
        for (const auto& [refid, path] : result.thumbnails) {
            (void)view_.MakeThumbnail(refid, path, true);
        }
        view_.Repaint();
        return false;
    }
    if ((result.kind != kTaskKindDownload && result.kind != kTaskKindUpload) || !result.record) {
        return false;
    }
    // A transfer to a folder the user chose has no row to update, but its end is still reported.
    if (result.toChosenFolder) {
        return true;
    }
    const auto it = tickets_.find(ticketKey);
    if (it == tickets_.end()) {
        // An upload of the upload button: the new file shows after a refresh.
        if (result.kind == kTaskKindUpload) {
            browser_.RefreshView(kRefreshQuota | kRefreshFolder);
        }
        return true;
    }
    const RowTicket& ticket = *it->second;
    const CloudFileInfo& transferred = *result.record;
    // The row may have changed since the task was queued, so the record is replaced only when the
    // row still shows the same id under the same parent.
    CloudFileInfo* record = browser_.RecordAt(ticket.row);
    if (record != nullptr && record->id == transferred.id &&
        record->parentId == transferred.parentId) {
        ReplaceRecord(*record, transferred);
        browser_.RefreshRow(ticket.row);
    }
    return true;
}

}  // namespace tolva::drive
