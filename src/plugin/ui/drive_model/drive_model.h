#pragma once
// The cloud drive window's state and decisions, without a toolkit: the navigation stack, the cloud
// and conflict views, search, report and icon views, the rows of the list, the refresh with its
// connection check, and what the transfer reports change. The window (a Qt dialog) shows what
// this decides through DriveView and forwards its controls' events here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "ui/drive_model/folder_stack.h"

namespace tolva {
class CCloudMgr;
class CCloudTask;
}  // namespace tolva

namespace tolva::drive {

// RefreshView flags.
constexpr int kRefreshUser = 1;
constexpr int kRefreshQuota = 2;
constexpr int kRefreshFolder = 4;
constexpr int kRefreshConflicts = 8;

// One row of the list. Column 3 and 4 (state, synchronise icon) come from the record.
struct Row {
    CloudFileInfo* record = nullptr;  // null: the "back to list" row
    int image = -1;                   // in the image list of the current view
    std::string name;
    std::string size;  // "-" for folders
    std::string date;
    // The conflict view lists copies, not synchronisation states.
    bool showState = true;
};

// What a transfer task carries so that its report finds its row again.
struct RowTicket {
    std::int32_t row = -1;
    std::int32_t parentId = -1;
    std::int32_t id = -1;
};

// The window as the model drives it.
class DriveView {
public:
    virtual ~DriveView() = default;
    virtual void SetUserName(const std::string& name) = 0;
    virtual void SetQuota(std::int64_t used, std::int64_t total) = 0;
    // The model's rows changed (all of them); redrawing is off while the model refills.
    virtual void RowsChanged() = 0;
    virtual void RowChanged(int index) = 0;
    // The rows stay; their pictures changed.
    virtual void Repaint() = 0;
    virtual void SetRefreshing(bool on) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // A service call runs on this thread and the window waits for it (the wait cursor).
    virtual void SetBusy(bool busy) = 0;
    // A message box with the module's caption.
    virtual void ShowMessage(const std::string& text) = 0;
    // The styles, image list and arrangement of a view.
    virtual void SwitchView(bool report) = 0;
    virtual void SetFilterChecks(bool cloud) = 0;
    virtual void SetRefreshEnabled(bool enabled) = 0;
    // Thumbnails of the icon view, kept by the window under the content id: a picture file made
    // into one on white (`onWindowColour` false) or on the window's colour.
    virtual void ClearThumbnails() = 0;
    virtual bool MakeThumbnail(std::int32_t refid, const std::string& path,
                               bool onWindowColour) = 0;

    // What the commands ask of the user. OK/Cancel with the module's caption: true for OK.
    virtual bool Confirm(const std::string& text) = 0;
    // A local file to upload (drawings offered first); nothing when the user cancelled.
    virtual std::optional<std::string> ChooseUploadFile() = 0;
    // A local folder to download into; nothing when the user cancelled.
    virtual std::optional<std::string> ChooseLocalFolder(const std::string& title) = 0;
    // The name dialog over `parent`'s children (record null: a new folder); nothing on cancel.
    virtual std::optional<std::string> AskName(const CloudFileInfo& parent,
                                               const CloudFileInfo* record) = 0;
    // The cloud folder dialog; the chosen folder's id, nothing on cancel.
    virtual std::optional<std::int32_t> ChooseCloudFolder() = 0;
    // A synchronised drawing opens in the host: the window closes with OK, then the host opens
    // it in its application context.
    virtual void OpenDrawing(const std::string& path) = 0;
    // Any other local copy opens with the system's opener.
    virtual void OpenDocument(const std::string& path) = 0;
};

// Which items of the context menu are enabled.
struct MenuState {
    bool synchronise = false;
    bool remove = false;
    bool moveTo = false;
    bool rename = false;
    bool downloadTo = false;
    bool operator==(const MenuState&) const = default;
};

struct DriveServices {
    // Whether a connection to the address can be made (the login page's server).
    std::function<bool(const std::string& address)> checkConnection;
    // Whether a local copy cannot be touched: another program holds it open, or it is gone.
    std::function<bool(const std::string& path)> inUse;
    // The host's wildcard match of a name against a pattern.
    std::function<bool(const std::string& text, const std::string& pattern)> wildcardMatch;
};

class CloudDriveModel {
public:
    CloudDriveModel(CCloudMgr& mgr, DriveView& view, DriveServices services);
    // Goes up to the root and frees every record; tickets of running tasks go with the window.
    ~CloudDriveModel();
    CloudDriveModel(const CloudDriveModel&) = delete;
    CloudDriveModel& operator=(const CloudDriveModel&) = delete;

    // Where the window's tasks report (2024, 2025, 2026); null: nowhere.
    void SetReportTarget(platform::NotifyTarget* target) { target_ = target; }

    // The window opens: the report view (after its connection check), then the user, quota and
    // root folder.
    void Start();

    // False (after a message box unless `quiet`) when the login page's server cannot be reached.
    bool CheckConnection(bool quiet);
    void RefreshView(int flags);
    // Frees the current folder's children and leaves it, unless it is the root.
    void GoUp();

    // Commands of the window.
    void RefreshButton();
    void Search(const std::string& text);
    void ShowIconView();
    void ShowReportView();
    void ShowConflicts();
    void ShowCloud();
    // A double click on a row: false when it is a file row, which the file commands handle.
    bool OpenRow(int index);

    // A report of a task (wParam: the task, lParam: the event). The window owns the task from
    // here on and releases it with its final event.
    void OnTaskReport(std::uint32_t message, CCloudTask* task, std::intptr_t event);
    // The same final report when it can no longer be shown (the window closed first).
    static void DropTaskReport(CCloudTask* task, std::intptr_t event);

    // Synchronises the file of a row through a task that reports here; the task's result
    // updates the row. 1 when the file is synchronised or its transfer started.
    std::int32_t SynchroniseRow(int index);

    // --- Commands on items. `picked` are the rows checked or selected in the view shown. ----
    // The records the commands act on: the picked rows without the pseudo rows.
    [[nodiscard]] std::vector<int> CollectSelection(const std::vector<int>& picked) const;
    [[nodiscard]] MenuState ContextMenuState(const std::vector<int>& picked);
    void Upload();
    void Delete(const std::vector<int>& picked);
    void NewFolder();
    void SyncSelected(const std::vector<int>& picked);
    void MoveTo(const std::vector<int>& picked);
    void Rename(const std::vector<int>& picked);
    void DownloadTo(const std::vector<int>& picked);
    // A click on a row (column: the report view's column); the icon view's "upload" item uploads.
    void ClickRow(int index, int column);
    // A double click on a file row: opens its local copy, or offers to synchronise it.
    void OpenFileRow(int index);

    [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
    [[nodiscard]] bool IsSearching() const { return searching_; }
    [[nodiscard]] bool IsCloudView() const { return cloudView_; }
    [[nodiscard]] bool IsReportView() const { return reportView_; }
    [[nodiscard]] std::size_t Depth() const { return stack_.Depth(); }
    [[nodiscard]] const CloudFileInfo& CurrentFolder() const { return stack_.Current(); }
    [[nodiscard]] const CloudItemList& ConflictCopies() const { return conflicts_; }
    [[nodiscard]] std::size_t OpenTickets() const { return tickets_.size(); }

private:
    // Marks the window busy while a service call runs; nested marks count once.
    class BusyMark {
    public:
        explicit BusyMark(CloudDriveModel& model);
        ~BusyMark();
        BusyMark(const BusyMark&) = delete;
        BusyMark& operator=(const BusyMark&) = delete;

    private:
        CloudDriveModel& model_;
    };

    void FillList(CloudItemList& records);
    // The status line and the log after the current folder could not be listed.
    void ReportListingFailure(const ServiceError& error);
    void FillSearchRows(CloudItemList& records);
    void FillCloudRows(CloudItemList& records);
    void FillConflictRows(CloudItemList& records);
    // The records shown now: the current children or the conflict copies.
    CloudItemList& HeldRecords();
    void RefillFromHeld();
    // Before records go away: rows must not point at them.
    void ForgetRowsOf(const CloudItemList& records);
    bool ApplyTaskResult(std::uint32_t message, CCloudTask* task);
    void FreeTicket(void* ticket);
    [[nodiscard]] bool Matches(const std::string& name) const;
    void ChangeView(bool report);
    // Some rows, all of them files.
    [[nodiscard]] bool AllFiles(const std::vector<int>& rows) const;
    // The row of the one file the picked rows hold, when they hold exactly one and no folder.
    [[nodiscard]] std::optional<int> OneFile(const std::vector<int>& picked) const;
    [[nodiscard]] CloudFileInfo* RecordAt(int index) const;
    [[nodiscard]] bool InUse(const CloudFileInfo& record) const;
    // Synchronises one file row with a ticket; a copy in use is refused with its message.
    void SyncOne(int index);
    [[nodiscard]] Row FileRow(CloudFileInfo& record, int image) const;

    CCloudMgr& mgr_;
    DriveView& view_;
    DriveServices services_;
    platform::NotifyTarget* target_ = nullptr;

    FolderStack stack_;
    CloudItemList conflicts_;
    std::vector<Row> rows_;
    std::map<const void*, std::unique_ptr<RowTicket>> tickets_;

    int busy_ = 0;
    bool searching_ = false;
    std::string searchText_;
    bool cloudView_ = true;
    bool reportView_ = true;
};

}  // namespace tolva::drive
