#include "ui/drive_model/drive_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include <tolva/platform/text.h>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "sync/thumb_task.h"
#include "sync/transfer_tasks.h"
#include "task_api/task_messages.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/drive_strings.h"
#include "workspace/layout.h"

namespace tolva::drive {

namespace {

bool IsPseudoFolder(const CloudFileInfo& record, const DriveString& text) {
    return record.isFolder && platform::EqualsIgnoreAsciiCase(record.name, Text(text));
}

// The conflict copy a transfer kept the user's local edit as; empty when it kept none.
std::string SetAsideAs(std::uint32_t message, CCloudTask* task) {
    if (message == kTaskMsgDownload && task->GetKind() == kTaskKindDownload) {
        return static_cast<DownloadTask*>(task)->setAsideAs;
    }
    if (message == kTaskMsgUpload && task->GetKind() == kTaskKindUpload) {
        return static_cast<UploadTask*>(task)->setAsideAs;
    }
    return {};
}

const CloudFileInfo* TaskRecord(std::uint32_t message, CCloudTask* task) {
    if (message == kTaskMsgDownload) {
        return &static_cast<DownloadTask*>(task)->job.file;
    }
    if (message == kTaskMsgUpload) {
        return &static_cast<UploadTask*>(task)->job.file;
    }
    return nullptr;
}

}  // namespace

CloudDriveModel::BusyMark::BusyMark(CloudDriveModel& model) : model_(model) {
    if (model_.busy_++ == 0) {
        model_.view_.SetBusy(true);
    }
}

CloudDriveModel::BusyMark::~BusyMark() {
    if (--model_.busy_ == 0) {
        model_.view_.SetBusy(false);
    }
}

CloudDriveModel::CloudDriveModel(CCloudMgr& mgr, DriveView& view, DriveServices services)
    : mgr_(mgr), view_(view), services_(std::move(services)), stack_(mgr) {}

CloudDriveModel::~CloudDriveModel() {
    // No row may point at what goes now; the folder stack frees its records after this.
    rows_.clear();
    mgr_.FreeItems(conflicts_);
}

void CloudDriveModel::Start() {
    // The switch to the report view begins with the connection check, so that without a
    // connection its message shows as the window opens.
    (void)CheckConnection(false);
    reportView_ = true;
    view_.SwitchView(true);
    view_.SetFilterChecks(true);
    RefreshView(kRefreshUser | kRefreshQuota | kRefreshFolder);
}

bool CloudDriveModel::CheckConnection(bool quiet) {
    bool ok = false;
    {
        const BusyMark busy(*this);
        ok = services_.checkConnection && services_.checkConnection(mgr_.GetUserLoginUrl());
    }
    if (!ok && !quiet) {
        view_.ShowMessage(Text(kNoConnection));
    }
    return ok;
}

void CloudDriveModel::RefreshView(int flags) {
    const BusyMark busy(*this);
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
        ForgetRowsOf(folder.children);
        stack_.FreeCurrentChildren();
        ServiceError error;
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
        ForgetRowsOf(conflicts_);
        mgr_.FreeItems(conflicts_);
        mgr_.ListConflictCopies(conflicts_);
        FillList(conflicts_);
    }
}

void CloudDriveModel::ReportListingFailure(const ServiceError& error) {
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

void CloudDriveModel::GoUp() {
    ForgetRowsOf(stack_.Current().children);
    stack_.GoUp();
}

void CloudDriveModel::ForgetRowsOf(const CloudItemList& records) {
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

CloudItemList& CloudDriveModel::HeldRecords() {
    return cloudView_ ? stack_.Current().children : conflicts_;
}

void CloudDriveModel::RefillFromHeld() {
    FillList(HeldRecords());
}

bool CloudDriveModel::Matches(const std::string& name) const {
    return name.find(searchText_) != std::string::npos ||
           (services_.wildcardMatch && services_.wildcardMatch(name, searchText_));
}

Row CloudDriveModel::FileRow(CloudFileInfo& record, int image) const {
    return Row{&record, image, record.name, FormatFileSize(static_cast<double>(record.size)),
               record.modifytime};
}

void CloudDriveModel::FillList(CloudItemList& records) {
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

void CloudDriveModel::FillSearchRows(CloudItemList& records) {
    rows_.push_back(Row{nullptr, reportView_ ? images::kSmallBack : images::kLargeBack,
                        Text(kBackToList), reportView_ ? "-" : "", ""});
    for (auto& item : records) {
        CloudFileInfo& record = *item;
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

void CloudDriveModel::FillCloudRows(CloudItemList& records) {
    const bool inside = stack_.Inside();
    if (inside && (records.empty() || !IsPseudoFolder(*records.front(), kGoBack))) {
        InsertFirst(records, MakePseudoFolder(Text(kGoBack)));
    }
    CloudItemList withoutThumbnail;
    if (!reportView_) {
        view_.ClearThumbnails();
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
            withoutThumbnail.push_back(std::make_unique<CloudFileInfo>(record));
        }
    }
    if (!withoutThumbnail.empty()) {
        (void)mgr_.FetchThumbnails(withoutThumbnail, target_, nullptr, nullptr);
    }
}

void CloudDriveModel::FillConflictRows(CloudItemList& records) {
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
        rows_.back().showState = false;
    }
}

void CloudDriveModel::RefreshButton() {
    if (!CheckConnection(false)) {
        return;
    }
    view_.SetRefreshEnabled(false);
    RefreshView(cloudView_ ? kRefreshQuota | kRefreshFolder : kRefreshConflicts);
    view_.SetRefreshEnabled(true);
}

void CloudDriveModel::Search(const std::string& text) {
    const auto trimmed = std::string(platform::TrimAsciiSpace(text));
    if (trimmed.empty()) {
        return;
    }
    searching_ = true;
    searchText_ = trimmed;
    RefillFromHeld();
}

void CloudDriveModel::ShowIconView() {
    ChangeView(false);
}

void CloudDriveModel::ShowReportView() {
    ChangeView(true);
}

void CloudDriveModel::ChangeView(bool report) {
    if (reportView_ == report || !CheckConnection(false)) {
        return;
    }
    reportView_ = report;
    view_.SwitchView(report);
    RefreshView(cloudView_ ? kRefreshFolder : kRefreshConflicts);
}

void CloudDriveModel::ShowConflicts() {
    if (!cloudView_) {
        return;
    }
    view_.SetFilterChecks(false);
    searching_ = false;
    cloudView_ = false;
    if (!CheckConnection(true)) {
        RefillFromHeld();
        return;
    }
    RefreshView(kRefreshConflicts);
}

void CloudDriveModel::ShowCloud() {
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
    while (stack_.Inside()) {
        GoUp();
    }
    RefreshView(kRefreshQuota | kRefreshFolder);
}

bool CloudDriveModel::OpenRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return true;
    }
    CloudFileInfo* record = rows_[static_cast<std::size_t>(index)].record;
    if (record == nullptr) {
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
    if (stack_.Inside() && index == 0) {
        GoUp();
    } else {
        stack_.Enter(record);
    }
    RefreshView(kRefreshFolder);
    return true;
}

std::int32_t CloudDriveModel::SynchroniseRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return 0;
    }
    CloudFileInfo* record = rows_[static_cast<std::size_t>(index)].record;
    if (record == nullptr || record->isFolder) {
        return 0;
    }
    auto ticket = std::make_unique<RowTicket>(RowTicket{index, record->parentId, record->id});
    std::int32_t taskId = -1;
    ServiceError error;
    std::int32_t result = 0;
    {
        const BusyMark busy(*this);
        result = mgr_.SyncFile(*record, target_, &taskId, ticket.get(), &error);
    }
    if (result == 0) {
        std::string text = record->name + " " + Text(kSyncFailed);
        if (error.code == kLocalEditNotSetAside) {
            text += Text(kEditNotSetAside);
        }
        view_.SetStatus(text);
    } else if (taskId >= 0) {
        const void* key = ticket.get();
        tickets_.emplace(key, std::move(ticket));
    } else if (result == 1) {
        // Done without a transfer: the record's state is the one to show.
        (void)mgr_.UpdateSyncState(record);
        view_.RowChanged(index);
    }
    return result;
}

CloudFileInfo* CloudDriveModel::RecordAt(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < rows_.size()
               ? rows_[static_cast<std::size_t>(index)].record
               : nullptr;
}

bool CloudDriveModel::InUse(const CloudFileInfo& record) const {
    return !record.isFolder && !record.localPath.empty() && services_.inUse &&
           services_.inUse(record.localPath);
}

std::vector<int> CloudDriveModel::CollectSelection(const std::vector<int>& picked) const {
    const bool inside = stack_.Inside() && cloudView_ && !searching_;
    const bool uploadItem = !reportView_ && cloudView_ && !searching_;
    std::vector<int> rows;
    for (const int index : picked) {
        if (RecordAt(index) == nullptr || (inside && index == 0) ||
            (uploadItem && static_cast<std::size_t>(index) + 1 == rows_.size()) ||
            std::find(rows.begin(), rows.end(), index) != rows.end()) {
            continue;
        }
        rows.push_back(index);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool CloudDriveModel::AllFiles(const std::vector<int>& rows) const {
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](int index) {
        const CloudFileInfo* record = RecordAt(index);
        return record != nullptr && !record->isFolder;
    });
}

std::optional<int> CloudDriveModel::OneFile(const std::vector<int>& picked) const {
    const auto rows = CollectSelection(picked);
    return rows.size() == 1 && AllFiles(rows) ? std::optional<int>(rows.front()) : std::nullopt;
}

MenuState CloudDriveModel::ContextMenuState(const std::vector<int>& picked) {
    MenuState state;
    const auto rows = CollectSelection(picked);
    if (!cloudView_ || rows.empty() || !CheckConnection(true)) {
        return state;
    }
    const bool allFiles = AllFiles(rows);
    const bool oneFile = rows.size() == 1 && allFiles;
    state.synchronise = allFiles;
    state.remove = true;
    state.moveTo = allFiles;
    state.rename = oneFile;
    state.downloadTo = oneFile;
    return state;
}

void CloudDriveModel::Upload() {
    if (!CheckConnection(false) || !cloudView_) {
        return;
    }
    const auto file = view_.ChooseUploadFile();
    if (!file) {
        return;
    }
    const std::string name = std::filesystem::path(*file).filename().string();
    for (const Row& row : rows_) {
        if (row.record != nullptr && !row.record->isFolder &&
            platform::EqualsIgnoreAsciiCase(row.record->name, name)) {
            view_.ShowMessage(Text(kFileExists));
            return;
        }
    }
    const BusyMark busy(*this);
    (void)mgr_.UploadLocalFile(stack_.Current().id, *file, "", target_, nullptr);
}

void CloudDriveModel::Delete(const std::vector<int>& picked) {
    if (!CheckConnection(false) || !cloudView_) {
        return;
    }
    const auto rows = CollectSelection(picked);
    if (rows.empty() || !view_.Confirm(Text(kAskDelete))) {
        return;
    }
    bool deleted = false;
    for (const int index : rows) {
        const CloudFileInfo* record = RecordAt(index);
        if (record == nullptr) {
            continue;
        }
        if (!record->isFolder && InUse(*record)) {
            view_.ShowMessage(Text(kFileInUse));
            continue;
        }
        const BusyMark busy(*this);
        if (!record->isFolder) {
            deleted = mgr_.DeleteFile(record->id, 1, nullptr) || deleted;
        } else if (record->children.empty()) {
            // Only a folder the window knows to be empty; the service refuses the others.
            deleted = mgr_.DeleteFolder(record->id, 1, nullptr) || deleted;
        }
    }
    if (deleted) {
        RefreshView(kRefreshQuota | kRefreshFolder);
    }
}

void CloudDriveModel::NewFolder() {
    if (!CheckConnection(false) || !cloudView_) {
        return;
    }
    const auto typed = view_.AskName(stack_.Current(), nullptr);
    if (!typed) {
        return;
    }
    const std::string name(platform::TrimAsciiSpace(*typed));
    if (name.empty()) {
        return;
    }
    CloudItemPtr folder = mgr_.NewItem();
    folder->isFolder = true;
    folder->parentId = stack_.Current().id;
    folder->name = name;
    bool created = false;
    {
        const BusyMark busy(*this);
        created = mgr_.CreateFolder(*folder, nullptr);
    }
    mgr_.FreeItem(std::move(folder));
    if (created) {
        RefreshView(kRefreshFolder);
    } else {
        view_.ShowMessage(Text(kNewFolderFailed));
    }
}

void CloudDriveModel::SyncOne(int index) {
    const CloudFileInfo* record = RecordAt(index);
    if (record == nullptr || record->isFolder) {
        return;
    }
    if (InUse(*record)) {
        view_.ShowMessage(Text(kFileInUse));
        return;
    }
    (void)SynchroniseRow(index);
}

void CloudDriveModel::SyncSelected(const std::vector<int>& picked) {
    if (!CheckConnection(false) || !view_.Confirm(Text(kAskSyncSelected))) {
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

void CloudDriveModel::MoveTo(const std::vector<int>& picked) {
    if (!CheckConnection(false)) {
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
    const BusyMark busy(*this);
    CloudItemList there;
    (void)mgr_.ListFiles(*target, there, nullptr);
    ServiceError error;
    for (const int index : rows) {
        const CloudFileInfo& record = *RecordAt(index);
        const bool clash = std::any_of(there.begin(), there.end(), [&](const CloudItemPtr& f) {
            return platform::EqualsIgnoreAsciiCase(f->name, record.name);
        });
        if (!clash) {
            (void)mgr_.MoveItem(false, record.id, *target, &error);
        }
    }
    mgr_.FreeItems(there);
    if (error.code == 0) {
        RefreshView(kRefreshFolder);
    }
}

void CloudDriveModel::Rename(const std::vector<int>& picked) {
    if (!CheckConnection(false)) {
        return;
    }
    const auto file = OneFile(picked);
    if (!file) {
        return;
    }
    const int index = *file;
    CloudFileInfo& record = *RecordAt(index);
    if (InUse(record)) {
        view_.ShowMessage(Text(kFileInUse));
        return;
    }
    const auto name = view_.AskName(stack_.Current(), &record);
    if (!name) {
        return;
    }
    bool renamed = false;
    {
        const BusyMark busy(*this);
        renamed = mgr_.RenameFile(record, name->c_str(), nullptr, nullptr);
    }
    if (renamed) {
        rows_[static_cast<std::size_t>(index)].name = record.name;
        view_.RowChanged(index);
    } else {
        view_.ShowMessage(Text(kRenameFailed));
    }
}

void CloudDriveModel::DownloadTo(const std::vector<int>& picked) {
    if (!CheckConnection(false)) {
        return;
    }
    const auto file = OneFile(picked);
    if (!file) {
        return;
    }
    CloudFileInfo& record = *RecordAt(*file);
    const auto folder = view_.ChooseLocalFolder(Text(kSelectFolder));
    if (!folder) {
        return;
    }
    // The file the download writes, under the name made safe for a local file: the one to ask
    // about.
    const std::string localName = workspace::SafeLocalName(record.name);
    std::error_code ec;
    if (!localName.empty() &&
        std::filesystem::exists(std::filesystem::path(*folder) / localName, ec) &&
        !view_.Confirm(Text(kAskOverwrite))) {
        return;
    }
    bool started = false;
    {
        const BusyMark busy(*this);
        started = mgr_.DownloadFileTo(record, *folder, target_, nullptr, nullptr);
    }
    if (!started) {
        view_.ShowMessage(Text(kDownloadNotStarted, record.name));
    }
}

void CloudDriveModel::ClickRow(int index, int column) {
    if (!cloudView_) {
        return;
    }
    const CloudFileInfo* record = RecordAt(index);
    if (reportView_) {
        if (column == 4 && record != nullptr && !record->isFolder && CheckConnection(true) &&
            view_.Confirm(Text(kAskSyncSelected))) {
            SyncOne(index);
        }
        return;
    }
    if (!searching_ && index >= 0 && static_cast<std::size_t>(index) + 1 == rows_.size()) {
        Upload();
    }
}

void CloudDriveModel::OpenFileRow(int index) {
    const CloudFileInfo* record = RecordAt(index);
    if (record == nullptr || record->isFolder) {
        return;
    }
    if (record->syncState != 0 && record->syncState != 2) {
        const std::string path = record->localPath;
        if (platform::EqualsIgnoreAsciiCase(record->type, "dwg") ||
            platform::EqualsIgnoreAsciiCase(record->type, "dxf")) {
            view_.OpenDrawing(path);
        } else {
            view_.OpenDocument(path);
        }
        return;
    }
    if (CheckConnection(true) && view_.Confirm(Text(kAskSyncFile))) {
        SyncOne(index);
    }
}

void CloudDriveModel::OnTaskReport(std::uint32_t message, CCloudTask* task, std::intptr_t event) {
    if (task == nullptr) {
        return;
    }
    const std::string name = task->name;
    switch (event) {
        case kTaskStarted:
            if (message != kTaskMsgThumb) {
                view_.SetStatus(Text(kSyncStart) + " " + name);
            }
            break;
        case kTaskProgress: {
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
            if (ApplyTaskResult(message, task)) {
                std::string text = Text(kSyncFinished) + " " + name;
                // The row says "synchronised": the user must learn where the edit went.
                if (const std::string setAside = SetAsideAs(message, task); !setAside.empty()) {
                    text += Text(kEditSetAside, setAside);
                    log::Info("the local edit of " + name + " was kept as the conflict copy " +
                              setAside);
                }
                view_.SetStatus(text);
            }
            FreeTicket(task->userValue);
            task->Release();
            break;
        }
        case kTaskCancelled:
        case kTaskFailed:
            view_.SetStatus(name + " " + Text(kSyncFailed));
            FreeTicket(task->userValue);
            task->Release();
            break;
        default:
            break;
    }
}

void CloudDriveModel::DropTaskReport(CCloudTask* task, std::intptr_t event) {
    if (task != nullptr && IsFinalTaskEvent(event)) {
        task->Release();
    }
}

bool CloudDriveModel::ApplyTaskResult(std::uint32_t message, CCloudTask* task) {
    const std::int32_t kind = task->GetKind();
    if (kind == kTaskKindThumb) {
        if (message == kTaskMsgThumb) {
            for (const auto& [refid, path] : static_cast<ThumbTask*>(task)->thumbnails) {
                (void)view_.MakeThumbnail(refid, path, true);
            }
            view_.Repaint();
        }
        return false;
    }
    if (kind != kTaskKindDownload && kind != kTaskKindUpload) {
        return false;
    }
    if (kind == kTaskKindDownload && static_cast<DownloadTask*>(task)->downloadTo) {
        return true;
    }
    const auto it = tickets_.find(task->userValue);
    const CloudFileInfo* result = TaskRecord(message, task);
    if (it == tickets_.end() || result == nullptr) {
        if (kind == kTaskKindUpload) {
            RefreshView(kRefreshQuota | kRefreshFolder);
        }
        return true;
    }
    const RowTicket& ticket = *it->second;
    if (ticket.row >= 0 && static_cast<std::size_t>(ticket.row) < rows_.size()) {
        CloudFileInfo* record = rows_[static_cast<std::size_t>(ticket.row)].record;
        if (record != nullptr && record->id == result->id && record->parentId == result->parentId) {
            record->size = result->size;
            record->refid = result->refid;
            record->name = result->name;
            record->localPath = result->localPath;
            record->mcounter = result->mcounter;
            record->syncState = result->syncState;
            record->modifytime = result->modifytime;
            record->version = result->version;
            if (!result->fileMD5.empty()) {
                record->fileMD5 = result->fileMD5;
            }
            Row& row = rows_[static_cast<std::size_t>(ticket.row)];
            row.name = record->name;
            row.size = FormatFileSize(static_cast<double>(record->size));
            row.date = record->modifytime;
            view_.RowChanged(ticket.row);
        }
    }
    return true;
}

void CloudDriveModel::FreeTicket(void* ticket) {
    tickets_.erase(ticket);
}

}  // namespace tolva::drive
