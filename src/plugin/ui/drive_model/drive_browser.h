#pragma once
// Navigation and rows of the cloud drive window: the folder stack from the root, the cloud and
// conflict views, search, report and icon views, the rows of the list, and the refresh with its
// connection check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tolva/platform/notify_target.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "ui/drive_model/drive_view.h"
#include "ui/drive_model/folder_stack.h"

namespace tolva {
class CCloudMgr;
}  // namespace tolva

namespace tolva::drive {

class DriveBrowser {
public:
    DriveBrowser(CCloudMgr& mgr, DriveView& view, DriveServices services);
    // Frees the conflict copies; the folder stack frees its records after this.
    ~DriveBrowser();
    DriveBrowser(const DriveBrowser&) = delete;
    DriveBrowser& operator=(const DriveBrowser&) = delete;

    // Marks the window busy while a service call runs; nested marks count once.
    class BusyMark {
    public:
        explicit BusyMark(DriveBrowser& browser);
        ~BusyMark();
        BusyMark(const BusyMark&) = delete;
        BusyMark& operator=(const BusyMark&) = delete;

    private:
        DriveBrowser& browser_;
    };

    [[nodiscard]] const DriveServices& Services() const { return services_; }
    void SetReportTarget(platform::NotifyTarget* target) { target_ = target; }
    [[nodiscard]] platform::NotifyTarget* ReportTarget() const { return target_; }

    void Start();
    bool CheckConnection(bool quiet);
    void RefreshView(int flags);
    void GoUp();

    void RefreshButton();
    void Search(const std::string& text);
    void ShowIconView();
    void ShowReportView();
    void ShowConflicts();
    void ShowCloud();
    // A double click on a row: false when it is a file row.
    bool OpenRow(int index);

    [[nodiscard]] const std::vector<Row>& Rows() const { return rows_; }
    // The record of a row; null for a row without one or an index out of range.
    [[nodiscard]] CloudFileInfo* RecordAt(int index) const;
    // The row's texts again from its record (or only its name), and the row redrawn.
    void RefreshRow(int index);
    void ShowRecordName(int index);
    [[nodiscard]] bool IsSearching() const { return searching_; }
    [[nodiscard]] bool IsCloudView() const { return cloudView_; }
    [[nodiscard]] bool IsReportView() const { return reportView_; }
    [[nodiscard]] bool Inside() const { return stack_.Inside(); }
    [[nodiscard]] std::size_t Depth() const { return stack_.Depth(); }
    [[nodiscard]] CloudFileInfo& CurrentFolder() { return stack_.Current(); }
    [[nodiscard]] const CloudFileInfo& CurrentFolder() const { return stack_.Current(); }
    [[nodiscard]] const CloudItemList& ConflictCopies() const { return conflicts_; }

private:
    void FillList(CloudItemList& records);
    void FillSearchRows(CloudItemList& records);
    void FillCloudRows(CloudItemList& records);
    void FillConflictRows(CloudItemList& records);
    // The status line and the log after the current folder could not be listed.
    void ReportListingFailure(const ServiceError& error);
    // The records shown now: the current children or the conflict copies.
    CloudItemList& HeldRecords();
    void RefillFromHeld();
    // Before records go away: rows must not point at them.
    void ForgetRowsOf(const CloudItemList& records);
    [[nodiscard]] bool Matches(const std::string& name) const;
    void ChangeView(bool report);
    [[nodiscard]] Row FileRow(CloudFileInfo& record, int image) const;

    CCloudMgr& mgr_;
    DriveView& view_;
    DriveServices services_;
    platform::NotifyTarget* target_ = nullptr;

    FolderStack stack_;
    CloudItemList conflicts_;
    std::vector<Row> rows_;

    int busy_ = 0;
    bool searching_ = false;
    std::string searchText_;
    bool cloudView_ = true;
    bool reportView_ = true;
};

}  // namespace tolva::drive
