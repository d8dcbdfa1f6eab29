/*
 * Keeps the rows that the drive window lists and decides what fills them: the folder on top of a
 * folder stack, the held conflict copies, or a name search over either. Each change of view,
 * folder or search goes through RefreshView or RefillFromHeld, which rebuild rows_ with FillList
 * and tell the DriveView. Rows point into records owned by the folder stack or by conflicts_, so
 * every step that frees records first clears any rows pointing into them. BusyMark counts nested
 * busy sections so that the view hears SetBusy only at the outermost start and end.
 */
#include "ui/drive_model/drive_browser.h"

#include <algorithm>

#include <tolva/platform/text.h>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"

namespace tolva::drive {

namespace {

// Recognises the marker folders this file adds to record lists, by their name compared with the
// text while ignoring ASCII case.
bool IsPseudoFolder(const CloudFileInfo& record, const DriveString& text) {
    return record.isFolder && platform::EqualsIgnoreAsciiCase(record.name, Text(text));
}

}  // namespace

DriveBrowser::BusyMark::BusyMark(DriveBrowser& browser) : browser_(browser) {
    // Only the step from 0 to 1 shows busy: RefreshView's mark and CheckConnection's inner mark
    // take busy_ to 1, 2, 1, 0, and SetBusy(true) and SetBusy(false) are each called once.
    if (browser_.busy_++ == 0) {
        browser_.view_.SetBusy(true);
    }
}

DriveBrowser::BusyMark::~BusyMark() {
    if (--browser_.busy_ == 0) {
        browser_.view_.SetBusy(false);
    }
}

DriveBrowser::DriveBrowser(CCloudMgr& mgr, DriveView& view, DriveServices services)
    : mgr_(mgr), view_(view), services_(std::move(services)), stack_(mgr) {}

DriveBrowser::~DriveBrowser() {
    // No row may point at what goes now; the folder stack frees its records after this.
    rows_.clear();
    // conflicts_ is freed through the manager that filled it.
    mgr_.FreeItems(conflicts_);
}

void DriveBrowser::Start() {
    // The switch to the report view begins with the connection check, so that without a
    // connection its message shows as the window opens.
    (void)CheckConnection(false);
    // The report view and the cloud filter are set before the first refresh, which then fills the
    // user name, the quota and the current folder.
    reportView_ = true;
    view_.SwitchView(true);
    view_.SetFilterChecks(true);
    RefreshView(kRefreshUser | kRefreshQuota | kRefreshFolder);
}

bool DriveBrowser::CheckConnection(bool quiet) {
    bool ok = false;
    {
        // Busy covers only the check, so the cursor is restored before any message is shown; a
        // missing checkConnection service counts as no connection.
        const BusyMark busy(*this);
        ok = services_.checkConnection && services_.checkConnection(mgr_.GetUserLoginUrl());
    }
    if (!ok && !quiet) {
        view_.ShowMessage(Text(kNoConnection));
    }
    return ok;
}

void DriveBrowser::RefreshView(int flags) {
    const BusyMark busy(*this);
    // Without a connection or a sign-in nothing is refreshed and nothing is shown.
    if (!CheckConnection(true) || !mgr_.IsSignedIn()) {
        return;
    }
    if ((flags & kRefreshUser) != 0) {
        UserInfo user;
        if (mgr_.GetUserInfo(user)) {
            view_.SetUserName(user.name);
        }
    }
    if ((flags & kRefreshQuota) != 0) {
        QuotaInfo quota;
        if (mgr_.QueryQuota(quota, nullptr, false)) {
            view_.SetQuota(quota.used, quota.total);
        }
    }
    if ((flags & kRefreshFolder) != 0) {
        view_.SetRefreshing(true);
        CloudFileInfo& folder = stack_.Current();
        // Rows into the old children are cleared before the stack frees them, so that no row is
        // left pointing at a freed record.
        ForgetRowsOf(folder.children);
        stack_.FreeCurrentChildren();
        ServiceError error;
        // On success the service's listing fills folder.children in place, and the rows are built
        // from it.
        if (mgr_.EnumerateFolder(folder.id, folder.children, nullptr, &error)) {
            FillList(folder.children);
        } else {
            ReportListingFailure(error);
            GoUp();
            // The rows of the folder left behind are gone with it: show what the folder now
            // current still holds, without asking the service again.
            RefillFromHeld();
            view_.SetRefreshing(false);
        }
    }
    if ((flags & kRefreshConflicts) != 0) {
        // The old conflict rows are forgotten and their records freed before the list is fetched
        // again.
        ForgetRowsOf(conflicts_);
        mgr_.FreeItems(conflicts_);
        mgr_.ListConflictCopies(conflicts_);
        FillList(conflicts_);
    }
}

void DriveBrowser::ReportListingFailure(const ServiceError& error) {
    // An empty list must not pass for an empty drive.
    std::string text = Text(kListFailed);
    // A refusal of the service (not a lost connection) may be a sign-in made elsewhere since.
    if (error.code != 0 && error.code != -1 && mgr_.IsSignInAccepted() == std::optional(false)) {
        text += Text(kSignInAgain);
    }
    log::Warning("the cloud drive window could not list folder " +
                 std::to_string(stack_.Current().id) + ": " + std::to_string(error.code) + " " +
                 error.message);
    view_.SetStatus(text);
}

void DriveBrowser::GoUp() {
    // Rows into the folder being left are cleared before the stack leaves it.
    ForgetRowsOf(stack_.Current().children);
    stack_.GoUp();
}

void DriveBrowser::ForgetRowsOf(const CloudItemList& records) {
    // All or nothing: if any row points into the records, every row is cleared, and rows with no
    // record, such as the search back row, never count.
    const bool pointsInto = std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) {
        return row.record != nullptr &&
               std::any_of(records.begin(), records.end(),
                           [&](const CloudItemPtr& item) { return item.get() == row.record; });
    });
    if (pointsInto) {
        rows_.clear();
        view_.RowsChanged();
    }
}

// The current folder's children in the cloud view, otherwise the conflict copies.
CloudItemList& DriveBrowser::HeldRecords() {
    return cloudView_ ? stack_.Current().children : conflicts_;
}

void DriveBrowser::RefillFromHeld() {
    FillList(HeldRecords());
}

bool DriveBrowser::Matches(const std::string& name) const {
    // A case-sensitive substring match, or the wildcard service when one is set: "plan" matches
    // "floorplan.dwg" by substring, while "*.dxf" matches only through the service.
    return name.find(searchText_) != std::string::npos ||
           (services_.wildcardMatch && services_.wildcardMatch(name, searchText_));
}

Row DriveBrowser::FileRow(CloudFileInfo& record, int image) const {
    return Row{&record, image, record.name, FormatFileSize(static_cast<double>(record.size)),
               record.modifytime};
}

// A search takes priority over the choice between the cloud view and the conflict view; every fill
// ends with refreshing off and RowsChanged.
void DriveBrowser::FillList(CloudItemList& records) {
    rows_.clear();
    if (searching_) {
        FillSearchRows(records);
    } else if (cloudView_) {
        FillCloudRows(records);
    } else {
        FillConflictRows(records);
    }
    view_.SetRefreshing(false);
    view_.RowsChanged();
}

void DriveBrowser::FillSearchRows(CloudItemList& records) {
    // The first row has no record and stands for going back to the list; OpenRow ends the search
    // on it.
    rows_.push_back(Row{nullptr, reportView_ ? images::kSmallBack : images::kLargeBack,
                        Text(kBackToList), reportView_ ? "-" : "", ""});
    for (auto& item : records) {
        CloudFileInfo& record = *item;
        // Folders are never search results.
        if (record.isFolder || !Matches(record.name)) {
            continue;
        }
        const int image = FileTypeImage(record.type, !reportView_);
        if (cloudView_) {
            (void)mgr_.UpdateSyncState(&record);
        } else if (!reportView_ && HasPictureThumbnail(record)) {
            (void)view_.MakeThumbnail(record.refid, record.localPath, false);
        }
        rows_.push_back(FileRow(record, image));
        rows_.back().showState = cloudView_;
    }
}

void DriveBrowser::FillCloudRows(CloudItemList& records) {
    const bool inside = stack_.Inside();
    // Inside a subfolder a go-back folder is put into the records themselves, at the front; the
    // check keeps a refill of the same held list from adding a second one.
    if (inside && (records.empty() || !IsPseudoFolder(*records.front(), kGoBack))) {
        InsertFirst(records, MakePseudoFolder(Text(kGoBack)));
    }
    CloudItemList withoutThumbnail;
    if (!reportView_) {
        view_.ClearThumbnails();
        // In the icon view an upload folder is likewise appended to the records, once.
        if (records.empty() || !IsPseudoFolder(*records.back(), kUploadItem)) {
            records.push_back(MakePseudoFolder(Text(kUploadItem)));
        }
    }
    rows_.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        CloudFileInfo& record = *records[i];
        const bool first = i == 0 && inside;
        if (record.isFolder) {
            int image = 0;
            if (reportView_) {
                image = first ? images::kSmallBack : images::kSmallFolder;
            } else {
                // The image follows the position. For example, inside a folder in the icon view,
                // records [go back, A, B.dwg, upload] give the back, folder, file and upload
                // images.
                image = i + 1 == records.size() ? images::kLargeUpload
                        : first                 ? images::kLargeBack
                                                : images::kLargeFolder;
            }
            rows_.push_back(
                Row{&record, image, record.name, reportView_ ? "-" : "", record.modifytime});
            continue;
        }
        (void)mgr_.UpdateSyncState(&record);
        rows_.push_back(FileRow(record, FileTypeImage(record.type, !reportView_)));
        if (!reportView_ && !(HasPictureThumbnail(record) &&
                              view_.MakeThumbnail(record.refid, record.localPath, false))) {
            // A file without a local picture thumbnail is copied, so that the fetch works on its
            // own records apart from the held list; the thumbnails then arrive as reports on
            // target_.
            withoutThumbnail.push_back(std::make_unique<CloudFileInfo>(record));
        }
    }
    if (!withoutThumbnail.empty()) {
        (void)mgr_.FetchThumbnails(withoutThumbnail, target_, nullptr, nullptr);
    }
}

void DriveBrowser::FillConflictRows(CloudItemList& records) {
    if (!reportView_) {
        view_.ClearThumbnails();
    }
    rows_.reserve(records.size());
    for (auto& item : records) {
        CloudFileInfo& record = *item;
        if (!reportView_ && HasPictureThumbnail(record)) {
            (void)view_.MakeThumbnail(record.refid, record.localPath, false);
        }
        rows_.push_back(FileRow(record, FileTypeImage(record.type, !reportView_)));
        // Conflict rows never show a sync state.
        rows_.back().showState = false;
    }
}

void DriveBrowser::RefreshButton() {
    if (!CheckConnection(false)) {
        return;
    }
    // The button stays disabled for the whole refresh, which runs before the next line.
    view_.SetRefreshEnabled(false);
    RefreshView(cloudView_ ? kRefreshQuota | kRefreshFolder : kRefreshConflicts);
    view_.SetRefreshEnabled(true);
}

void DriveBrowser::Search(const std::string& text) {
    // Blank or all-space text is ignored and leaves any earlier search in place; a search filters
    // the held records without asking the service.
    const auto trimmed = std::string(platform::TrimAsciiSpace(text));
    if (trimmed.empty()) {
        return;
    }
    searching_ = true;
    searchText_ = trimmed;
    RefillFromHeld();
}

void DriveBrowser::ShowIconView() {
    ChangeView(false);
}

void DriveBrowser::ShowReportView() {
    ChangeView(true);
}

void DriveBrowser::ChangeView(bool report) {
    // Nothing changes when the view is already shown or when there is no connection, in which case
    // the message is shown.
    if (reportView_ == report || !CheckConnection(false)) {
        return;
    }
    reportView_ = report;
    view_.SwitchView(report);
    RefreshView(cloudView_ ? kRefreshFolder : kRefreshConflicts);
}

void DriveBrowser::ShowConflicts() {
    if (!cloudView_) {
        return;
    }
    // The filter and flags switch before the connection check, so without a connection the held
    // conflict copies are still shown.
    view_.SetFilterChecks(false);
    searching_ = false;
    cloudView_ = false;
    if (!CheckConnection(true)) {
        RefillFromHeld();
        return;
    }
    RefreshView(kRefreshConflicts);
}

void DriveBrowser::ShowCloud() {
    if (cloudView_) {
        return;
    }
    view_.SetFilterChecks(true);
    searching_ = false;
    cloudView_ = true;
    if (!CheckConnection(true)) {
        RefillFromHeld();
        return;
    }
    // Returning to the cloud always starts again from the root folder.
    while (stack_.Inside()) {
        GoUp();
    }
    RefreshView(kRefreshQuota | kRefreshFolder);
}

// Returns false only for a file row, which the caller then opens; every other case, including an
// index out of range, counts as handled.
bool DriveBrowser::OpenRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return true;
    }
    CloudFileInfo* record = rows_[static_cast<std::size_t>(index)].record;
    if (record == nullptr) {
        // A row with no record acts only as the search back row.
        if (!searching_) {
            return true;
        }
        searching_ = false;
        if (!CheckConnection(true)) {
            RefillFromHeld();
        } else {
            RefreshView(cloudView_ ? kRefreshQuota | kRefreshFolder : kRefreshConflicts);
        }
        return true;
    }
    if (!record->isFolder) {
        return false;
    }
    // The icon view's "upload" item is a command, not a folder to enter.
    if (!reportView_ && static_cast<std::size_t>(index) + 1 == rows_.size() &&
        IsPseudoFolder(*record, kUploadItem)) {
        return true;
    }
    if (!CheckConnection(true)) {
        return true;
    }
    // Inside a subfolder, row 0 is the go-back folder.
    if (stack_.Inside() && index == 0) {
        GoUp();
    } else {
        stack_.Enter(record);
    }
    RefreshView(kRefreshFolder);
    return true;
}

// Null for an index out of range or for a row with no record.
CloudFileInfo* DriveBrowser::RecordAt(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < rows_.size()
               ? rows_[static_cast<std::size_t>(index)].record
               : nullptr;
}

void DriveBrowser::RefreshRow(int index) {
    const CloudFileInfo* record = RecordAt(index);
    if (record == nullptr) {
        return;
    }
    Row& row = rows_[static_cast<std::size_t>(index)];
    row.name = record->name;
    if (!record->isFolder) {
        // Folder rows keep their size text as it was.
        row.size = FormatFileSize(static_cast<double>(record->size));
    }
    row.date = record->modifytime;
    view_.RowChanged(index);
}

// Recopies only the name, leaving size and date as they were.
void DriveBrowser::ShowRecordName(int index) {
    if (const CloudFileInfo* record = RecordAt(index)) {
        rows_[static_cast<std::size_t>(index)].name = record->name;
        view_.RowChanged(index);
    }
}

}  // namespace tolva::drive
