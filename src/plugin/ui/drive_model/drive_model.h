#pragma once
// The cloud drive window's state and decisions, without a toolkit, in three parts: navigation and
// rows (DriveBrowser), the commands on items (DriveCommands) and the reports of transfers with
// their tickets (TransferReports). The window (a Qt dialog) shows what they decide through
// DriveView and forwards its controls' events here.
#include <cstdint>
#include <string>
#include <vector>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "ui/drive_model/drive_browser.h"
#include "ui/drive_model/drive_commands.h"
#include "ui/drive_model/drive_view.h"
#include "ui/drive_model/transfer_reports.h"

namespace tolva {
class CCloudMgr;
class CCloudTask;
}  // namespace tolva

namespace tolva::drive {

class CloudDriveModel {
public:
    CloudDriveModel(CCloudMgr& mgr, DriveView& view, DriveServices services);
    // Goes up to the root and frees every record; tickets of running tasks go with the window.
    ~CloudDriveModel() = default;
    CloudDriveModel(const CloudDriveModel&) = delete;
    CloudDriveModel& operator=(const CloudDriveModel&) = delete;

    // Where the window's tasks report (kTaskMsgUpload, kTaskMsgDownload, kTaskMsgThumb); null:
    // nowhere.
    void SetReportTarget(platform::NotifyTarget* target) { browser_.SetReportTarget(target); }

    // --- Navigation and rows ------------------------------------------------------------------
    // The window opens: the report view (after its connection check), then the user, quota and
    // root folder.
    void Start() { browser_.Start(); }
    // False (after a message box unless `quiet`) when the login page's server cannot be reached.
    bool CheckConnection(bool quiet) { return browser_.CheckConnection(quiet); }
    void RefreshView(int flags) { browser_.RefreshView(flags); }
    // Frees the current folder's children and leaves it, unless it is the root.
    void GoUp() { browser_.GoUp(); }
    void RefreshButton() { browser_.RefreshButton(); }
    void Search(const std::string& text) { browser_.Search(text); }
    void ShowIconView() { browser_.ShowIconView(); }
    void ShowReportView() { browser_.ShowReportView(); }
    void ShowConflicts() { browser_.ShowConflicts(); }
    void ShowCloud() { browser_.ShowCloud(); }
    // A double click on a row: false when it is a file row, which the file commands handle.
    bool OpenRow(int index) { return browser_.OpenRow(index); }

    // --- Transfer reports ---------------------------------------------------------------------
    // A report of a task (wParam: the task, lParam: the event). The window owns the task from
    // here on and releases it with its final event.
    void OnTaskReport(std::uint32_t /*message*/, CCloudTask* task, std::intptr_t event) {
        reports_.OnTaskReport(task, event);
    }
    // The same final report when it can no longer be shown (the window closed first).
    static void DropTaskReport(CCloudTask* task, std::intptr_t event) {
        TransferReports::DropTaskReport(task, event);
    }

    // --- Commands on items --------------------------------------------------------------------
    std::int32_t SynchroniseRow(int index) { return commands_.SynchroniseRow(index); }
    [[nodiscard]] std::vector<int> CollectSelection(const std::vector<int>& picked) const {
        return commands_.CollectSelection(picked);
    }
    [[nodiscard]] MenuState ContextMenuState(const std::vector<int>& picked) {
        return commands_.ContextMenuState(picked);
    }
    void Upload() { commands_.Upload(); }
    void Delete(const std::vector<int>& picked) { commands_.Delete(picked); }
    void NewFolder() { commands_.NewFolder(); }
    void SyncSelected(const std::vector<int>& picked) { commands_.SyncSelected(picked); }
    void MoveTo(const std::vector<int>& picked) { commands_.MoveTo(picked); }
    void Rename(const std::vector<int>& picked) { commands_.Rename(picked); }
    void DownloadTo(const std::vector<int>& picked) { commands_.DownloadTo(picked); }
    void ClickRow(int index, int column) { commands_.ClickRow(index, column); }
    void OpenFileRow(int index) { commands_.OpenFileRow(index); }

    [[nodiscard]] const std::vector<Row>& Rows() const { return browser_.Rows(); }
    [[nodiscard]] bool IsSearching() const { return browser_.IsSearching(); }
    [[nodiscard]] bool IsCloudView() const { return browser_.IsCloudView(); }
    [[nodiscard]] bool IsReportView() const { return browser_.IsReportView(); }
    [[nodiscard]] std::size_t Depth() const { return browser_.Depth(); }
    [[nodiscard]] const CloudFileInfo& CurrentFolder() const { return browser_.CurrentFolder(); }
    [[nodiscard]] const CloudItemList& ConflictCopies() const { return browser_.ConflictCopies(); }
    [[nodiscard]] std::size_t OpenTickets() const { return reports_.OpenTickets(); }

private:
    DriveBrowser browser_;
    TransferReports reports_;
    DriveCommands commands_;
};

}  // namespace tolva::drive
