/*
 * Carries out the drive window's commands on its rows. Each command checks the connection and the
 * view, reduces the picked rows through CollectSelection, asks the user through DriveView, then
 * calls the cloud manager under a BusyMark. Records are reached only through browser_.RecordAt, so
 * rows without a record drop out before any service call. Deletes, new folders and moves end in a
 * browser refresh and a rename in a row redraw; failures go to a message or the status line. A
 * synchronisation that starts a task hands its row ticket to TransferReports, so the task's later
 * report can find the row again.
 */
#include "ui/drive_model/drive_commands.h"

#include <algorithm>
#include <filesystem>

#include <tolva/platform/text.h>

#include "session/cloud_mgr.h"
#include "ui/drive_model/drive_browser.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"
#include "ui/drive_model/transfer_reports.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"

namespace tolva::drive {

std::int32_t DriveCommands::SynchroniseRow(int index) {
    CloudFileInfo* record = browser_.RecordAt(index);
    // Folders and rows without a record are not synchronised; 0 is also what a failed call
    // returns.
    if (record == nullptr || record->isFolder) {
        return 0;
    }
    // The ticket holds the row index with the record's parent and own id, so the task's report can
    // find the row again; it stays owned here and is freed at return unless it is kept below.
    auto ticket = std::make_unique<RowTicket>(RowTicket{index, record->parentId, record->id});
    std::int32_t taskId = -1;
    ServiceError error;
    std::int32_t result = 0;
    {
        const DriveBrowser::BusyMark busy(browser_);
        result = mgr_.SyncFile(*record, browser_.ReportTarget(), &taskId, ticket.get(), &error);
    }
    // 0 is a failure: the status line names the file, with an extra text when the local edit could
    // not be set aside.
    if (result == 0) {
        std::string text = record->name + " " + Text(kSyncFailed);
        if (error.code == kLocalEditNotSetAside) {
            text += Text(kEditNotSetAside);
        }
        view_.SetStatus(text);
    } else if (taskId >= 0) {
        reports_.Keep(std::move(ticket));
    } else if (result == 1) {
        // Done without a transfer: the record's state is the one to show.
        (void)mgr_.UpdateSyncState(record);
        view_.RowChanged(index);
    }
    return result;
}

bool DriveCommands::InUse(const CloudFileInfo& record) const {
    // A folder, a file without a local copy, or a window without an inUse service counts as not in
    // use.
    return !record.isFolder && !record.localPath.empty() && services_.inUse &&
           services_.inUse(record.localPath);
}

std::vector<int> DriveCommands::CollectSelection(const std::vector<int>& picked) const {
    // Inside a folder of the cloud view, not searching, row 0 is a pseudo row; in the icon view
    // the last row is another.
    const bool inside = browser_.Inside() && browser_.IsCloudView() && !browser_.IsSearching();
    const bool uploadItem =
        !browser_.IsReportView() && browser_.IsCloudView() && !browser_.IsSearching();
    std::vector<int> rows;
    for (const int index : picked) {
        // Example, inside a folder in the report view: picked {3, 1, 3, 0} drops 0 and the second
        // 3 and returns {1, 3}.
        if (browser_.RecordAt(index) == nullptr || (inside && index == 0) ||
            (uploadItem && static_cast<std::size_t>(index) + 1 == browser_.Rows().size()) ||
            std::find(rows.begin(), rows.end(), index) != rows.end()) {
            continue;
        }
        rows.push_back(index);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool DriveCommands::AllFiles(const std::vector<int>& rows) const {
    // An empty list is not "all files", so commands that need files do nothing on an empty
    // selection.
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](int index) {
        const CloudFileInfo* record = browser_.RecordAt(index);
        return record != nullptr && !record->isFolder;
    });
}

std::optional<int> DriveCommands::OneFile(const std::vector<int>& picked) const {
    const auto rows = CollectSelection(picked);
    return rows.size() == 1 && AllFiles(rows) ? std::optional<int>(rows.front()) : std::nullopt;
}

MenuState DriveCommands::ContextMenuState(const std::vector<int>& picked) {
    MenuState state;
    const auto rows = CollectSelection(picked);
    // Every entry stays off outside the cloud view, with nothing selected, or when the quiet
    // connection check fails.
    if (!browser_.IsCloudView() || rows.empty() || !browser_.CheckConnection(true)) {
        return state;
    }
    const bool allFiles = AllFiles(rows);
    const bool oneFile = rows.size() == 1 && allFiles;
    state.synchronise = allFiles;
    // Removal is offered for any selection, folders included; synchronise and move need only
    // files, rename and download exactly one file.
    state.remove = true;
    state.moveTo = allFiles;
    state.rename = oneFile;
    state.downloadTo = oneFile;
    return state;
}

void DriveCommands::Upload() {
    if (!browser_.CheckConnection(false) || !browser_.IsCloudView()) {
        return;
    }
    const auto file = view_.ChooseUploadFile();
    if (!file) {
        return;
    }
    const std::string name = std::filesystem::path(*file).filename().string();
    // Only a file row with the same name, compared ignoring ASCII case, blocks the upload; a
    // folder of that name does not.
    for (const Row& row : browser_.Rows()) {
        if (row.record != nullptr && !row.record->isFolder &&
            platform::EqualsIgnoreAsciiCase(row.record->name, name)) {
            view_.ShowMessage(Text(kFileExists));
            return;
        }
    }
    // The mark lasts until the function returns, so it covers the upload call.
    const DriveBrowser::BusyMark busy(browser_);
    (void)mgr_.UploadLocalFile(browser_.CurrentFolder().id, *file, "", browser_.ReportTarget(),
                               nullptr);
}

void DriveCommands::Delete(const std::vector<int>& picked) {
    if (!browser_.CheckConnection(false) || !browser_.IsCloudView()) {
        return;
    }
    const auto rows = CollectSelection(picked);
    if (rows.empty() || !view_.Confirm(Text(kAskDelete))) {
        return;
    }
    bool deleted = false;
    for (const int index : rows) {
        const CloudFileInfo* record = browser_.RecordAt(index);
        if (record == nullptr) {
            continue;
        }
        // A file in use is skipped with its own message each time; the other picked rows are still
        // deleted.
        if (!record->isFolder && InUse(*record)) {
            view_.ShowMessage(Text(kFileInUse));
            continue;
        }
        const DriveBrowser::BusyMark busy(browser_);
        if (!record->isFolder) {
            // The call is made before the "|| deleted", so each file is tried even after an
            // earlier success.
            deleted = mgr_.DeleteFile(record->id, 1, nullptr) || deleted;
        } else if (record->children.empty()) {
            // Only a folder the window knows to be empty; the service refuses the others.
            deleted = mgr_.DeleteFolder(record->id, 1, nullptr) || deleted;
        }
    }
    if (deleted) {
        // The quota is refreshed too, since deleting frees space.
        browser_.RefreshView(kRefreshQuota | kRefreshFolder);
    }
}

void DriveCommands::NewFolder() {
    if (!browser_.CheckConnection(false) || !browser_.IsCloudView()) {
        return;
    }
    const auto typed = view_.AskName(browser_.CurrentFolder(), nullptr);
    if (!typed) {
        return;
    }
    // A name of only spaces trims to empty and creates nothing.
    const std::string name(platform::TrimAsciiSpace(*typed));
    if (name.empty()) {
        return;
    }
    // The manager makes the record and takes it back with FreeItem whatever the result, before the
    // refresh.
    CloudItemPtr folder = mgr_.NewItem();
    folder->isFolder = true;
    folder->parentId = browser_.CurrentFolder().id;
    folder->name = name;
    bool created = false;
    {
        const DriveBrowser::BusyMark busy(browser_);
        created = mgr_.CreateFolder(*folder, nullptr);
    }
    mgr_.FreeItem(std::move(folder));
    if (created) {
        browser_.RefreshView(kRefreshFolder);
    } else {
        view_.ShowMessage(Text(kNewFolderFailed));
    }
}

void DriveCommands::SyncOne(int index) {
    const CloudFileInfo* record = browser_.RecordAt(index);
    if (record == nullptr || record->isFolder) {
        return;
    }
    if (InUse(*record)) {
        view_.ShowMessage(Text(kFileInUse));
        return;
    }
    (void)SynchroniseRow(index);
}

void DriveCommands::SyncSelected(const std::vector<int>& picked) {
    // The confirmation comes before the selection is checked; a selection with a folder then
    // synchronises nothing.
    if (!browser_.CheckConnection(false) || !view_.Confirm(Text(kAskSyncSelected))) {
        return;
    }
    const auto rows = CollectSelection(picked);
    if (!AllFiles(rows)) {
        return;
    }
    for (const int index : rows) {
        SyncOne(index);
    }
}

void DriveCommands::MoveTo(const std::vector<int>& picked) {
    if (!browser_.CheckConnection(false)) {
        return;
    }
    const auto rows = CollectSelection(picked);
    if (!AllFiles(rows)) {
        return;
    }
    const auto target = view_.ChooseCloudFolder();
    if (!target) {
        return;
    }
    const DriveBrowser::BusyMark busy(browser_);
    // The target's children are listed once and compared with every picked file.
    CloudItemList there;
    (void)mgr_.ListFiles(*target, there, nullptr);
    ServiceError error;
    for (const int index : rows) {
        // Never null: CollectSelection dropped rows without a record.
        const CloudFileInfo& record = *browser_.RecordAt(index);
        const bool clash = std::any_of(there.begin(), there.end(), [&](const CloudItemPtr& f) {
            return platform::EqualsIgnoreAsciiCase(f->name, record.name);
        });
        // A file whose name, ignoring ASCII case, is already in the target is skipped without a
        // message.
        if (!clash) {
            (void)mgr_.MoveItem(false, record.id, *target, &error);
        }
    }
    mgr_.FreeItems(there);
    // All moves share one error, so the refresh happens only when its code is still 0 after the
    // last move.
    if (error.code == 0) {
        browser_.RefreshView(kRefreshFolder);
    }
}

void DriveCommands::Rename(const std::vector<int>& picked) {
    if (!browser_.CheckConnection(false)) {
        return;
    }
    const auto file = OneFile(picked);
    if (!file) {
        return;
    }
    const int index = *file;
    CloudFileInfo& record = *browser_.RecordAt(index);
    if (InUse(record)) {
        view_.ShowMessage(Text(kFileInUse));
        return;
    }
    const auto name = view_.AskName(browser_.CurrentFolder(), &record);
    if (!name) {
        return;
    }
    bool renamed = false;
    {
        const DriveBrowser::BusyMark busy(browser_);
        renamed = mgr_.RenameFile(record, name->c_str(), nullptr, nullptr);
    }
    if (renamed) {
        // Only the row's name is shown again; the record was renamed by the call.
        browser_.ShowRecordName(index);
    } else {
        view_.ShowMessage(Text(kRenameFailed));
    }
}

void DriveCommands::DownloadTo(const std::vector<int>& picked) {
    if (!browser_.CheckConnection(false)) {
        return;
    }
    const auto file = OneFile(picked);
    if (!file) {
        return;
    }
    CloudFileInfo& record = *browser_.RecordAt(*file);
    const auto folder = view_.ChooseLocalFolder(Text(kSelectFolder));
    if (!folder) {
        return;
    }
    // The file the download writes, under the name made safe for a local file: the one to ask
    // about.
    const std::string localName = workspace::SafeLocalName(record.name);
    // With the error_code overload a failing check counts as "not there", so no question is asked;
    // an empty safe name asks nothing either.
    std::error_code ec;
    if (!localName.empty() &&
        std::filesystem::exists(std::filesystem::path(*folder) / localName, ec) &&
        !view_.Confirm(Text(kAskOverwrite))) {
        return;
    }
    bool started = false;
    {
        const DriveBrowser::BusyMark busy(browser_);
        started = mgr_.DownloadFileTo(record, *folder, browser_.ReportTarget(), nullptr, nullptr);
    }
    if (!started) {
        // The message carries the file's name in the text's %s.
        view_.ShowMessage(Text(kDownloadNotStarted, record.name));
    }
}

void DriveCommands::ClickRow(int index, int column) {
    if (!browser_.IsCloudView()) {
        return;
    }
    const CloudFileInfo* record = browser_.RecordAt(index);
    // In the report view only a click in column 4 of a file row counts, and it offers to
    // synchronise that file.
    if (browser_.IsReportView()) {
        if (column == 4 && record != nullptr && !record->isFolder &&
            browser_.CheckConnection(true) && view_.Confirm(Text(kAskSyncSelected))) {
            SyncOne(index);
        }
        return;
    }
    // In the icon view, outside a search, the last row is the upload item.
    if (!browser_.IsSearching() && index >= 0 &&
        static_cast<std::size_t>(index) + 1 == browser_.Rows().size()) {
        Upload();
    }
}

void DriveCommands::OpenFileRow(int index) {
    const CloudFileInfo* record = browser_.RecordAt(index);
    if (record == nullptr || record->isFolder) {
        return;
    }
    // States 0 and unsynchronized mean no usable local copy, so the user is offered a
    // synchronisation instead of an opening.
    if (record->syncState != 0 && record->syncState != kSyncUnsynchronized) {
        const std::string path = record->localPath;
        // Drawings, by their type ignoring ASCII case, open as drawings; everything else opens as
        // a document.
        if (platform::EqualsIgnoreAsciiCase(record->type, "dwg") ||
            platform::EqualsIgnoreAsciiCase(record->type, "dxf")) {
            view_.OpenDrawing(path);
        } else {
            view_.OpenDocument(path);
        }
        return;
    }
    if (browser_.CheckConnection(true) && view_.Confirm(Text(kAskSyncFile))) {
        SyncOne(index);
    }
}

}  // namespace tolva::drive
