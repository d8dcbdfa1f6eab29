/*
 * Carries out synchronisation operations: it reads a file's cloud record, compares it with the
 * workspace, and builds the matching download, upload, thumbnail or share task. Each task gets a
 * TransferContext snapshot from the account when it is built, then goes to Launch, except
 * thumbnail tasks, which are posted directly. With a notify window, the task gets an extra
 * reference, is marked as handing it to the window, and is posted to the task manager. Without a
 * window it runs on the calling thread and its result is read back at once. A refused post takes
 * that reference back and releases it.
 */
#include "sync/synchronizer.h"

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <ctime>
#include <string_view>
#include <system_error>

#include <tolva/platform/text.h>

#include "log/log.h"
#include "sync/thumb_task.h"
#include "sync/transfer_tasks.h"
#include "tasks/cloud_task_mgr.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

// HasThumbnail compares these case-insensitively, so "JPEG" also matches "jpeg"; "jpg" does not
// match "jpeg".
constexpr std::array<std::string_view, 6> kThumbnailTypes = {"dwg", "png", "jpg",
                                                             "bmp", "gif", "JPEG"};

bool HasThumbnail(const CloudFileInfo& item) {
    // Folders never qualify, whatever their type field holds.
    if (item.isFolder) {
        return false;
    }
    for (const std::string_view type : kThumbnailTypes) {
        if (platform::EqualsIgnoreAsciiCase(item.type, type)) {
            return true;
        }
    }
    return false;
}

// "%Y-%m-%d %H:%M:%S" of the file's modification time, local time; empty when unknown.
std::string ModificationText(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return {};
    }
    std::tm local{};
    // Only whole seconds are used; localtime_r fills the caller's tm, so concurrent calls do not
    // share a static result.
    const std::time_t when = info.st_mtim.tv_sec;
    if (::localtime_r(&when, &local) == nullptr) {
        return {};
    }
    std::array<char, 32> text{};
    // strftime returns 0 when the text does not fit, giving an empty string; this format needs 19
    // characters of the 32.
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text.data(), n);
}

}  // namespace

TransferContext Synchronizer::Context() {
    return account_.TransferContextNow();
}

TaskRef<DownloadTask> Synchronizer::NewDownload(const CloudFileInfo& file,
                                                platform::NotifyTarget* window, void* userData) {
    auto task = MakeTask<DownloadTask>(&account_, &workspace_);
    // When MakeTask yields no task, it is returned unfilled and callers give up.
    if (task) {
        task->notifyTarget = window;
        task->name = file.name;
        task->userValue = userData;
        // The context is taken now, so session changes made after this point do not reach the
        // task.
        task->context = Context();
        task->job.file = file;
    }
    return task;
}

bool Synchronizer::LaunchDownload(DownloadTask& task, CloudFileInfo& file,
                                  platform::NotifyTarget* window, std::int32_t* taskId) {
    // Launch fails only when a window was given but the task could not be queued; OnFail then runs
    // the task's failure handling here.
    if (!Launch(task, window, taskId)) {
        task.OnFail();
        return false;
    }
    // A queued task finishes later, and its outcome reaches the window, not this return value.
    if (window != nullptr) {
        return true;
    }
    // Run here: the caller gets the record of the copy.
    if (task.result) {
        file = task.job.file;
    }
    return task.result;
}

bool Synchronizer::Launch(ReportingTask& task, platform::NotifyTarget* window,
                          std::int32_t* taskId) {
    if (window == nullptr) {
        // Run executes the work and then drops a window reference; none was handed over on this
        // path, so nothing is released.
        task.Run();
        return true;
    }
    CCloudTaskManager* manager = taskMgr_;
    if (manager == nullptr) {
        return false;
    }
    // The window's own reference, carried by the final report.
    task.AddRef();
    // The reference added just above belongs to the window, and the flag lets the final report
    // carry it.
    task.HandReferenceToWindow();
    const std::int32_t id = manager->PostTask(&task);
    // A negative id means the manager refused the task; the flag is cleared before Release, so no
    // later Run or PostFinal releases the reference a second time.
    if (id < 0) {
        task.TakeReferenceBack();
        task.Release();
        return false;
    }
    if (taskId != nullptr) {
        *taskId = id;
    }
    return true;
}

bool Synchronizer::RefreshFileState(CloudFileInfo& record, ServiceError* error) {
    if (!files_.GetFileInfo(record, error)) {
        return false;
    }
    record.syncState = workspace_.ComputeState(record);
    return true;
}

std::int32_t Synchronizer::SyncFile(const CloudFileInfo& item, platform::NotifyTarget* window,
                                    std::int32_t* taskId, void* userData, ServiceError* error) {
    // The refreshed state lives on this copy, leaving item as the caller passed it.
    CloudFileInfo copy = item;
    if (!RefreshFileState(copy, error)) {
        return 0;
    }
    // Every listed state that needs cloud content, a conflict included, goes through
    // DownloadToWorkspace, which sets the local edit aside first; unlisted states return 0.
    switch (copy.syncState) {
        case kSyncSynchronized:
            return 1;
        case kSyncUnsynchronized:
        case kSyncCloudChanged:
        case kSyncConflicted:
            return DownloadToWorkspace(copy, window, taskId, userData, error) ? 1 : 0;
        case kSyncLocalChanged:
            // The edit is the recorded copy's, whatever path the caller's record carried.
            static_cast<void>(workspace_.ResolveLocalPath(copy));
            // Sent as a new version of the existing file (newFile false), never as a new cloud
            // file.
            return UploadFromWorkspace(copy, window, false, taskId, userData) ? 1 : 0;
        default:
            return 0;
    }
}

bool Synchronizer::DownloadToWorkspace(CloudFileInfo& file, platform::NotifyTarget* window,
                                       std::int32_t* taskId, void* userData, ServiceError* error) {
    // A caller reads 0 unless a queued task later sets the id; the reuse path below also leaves 0.
    if (taskId != nullptr) {
        *taskId = 0;
    }
    if (!account_.IsSignedIn()) {
        return false;
    }
    CloudWorkspace::DownloadPlan plan;
    // A false result with an empty notSetAside fails without a log entry and leaves error
    // untouched.
    if (!workspace_.PrepareDownload(file, plan)) {
        if (!plan.notSetAside.empty()) {
            const std::string text = "the local edit of \"" + file.name + "\" (file " +
                                     std::to_string(file.id) +
                                     ") could not be set aside as a conflict copy, so the cloud "
                                     "version was not downloaded over it: " +
                                     plan.notSetAside;
            log::Warning("sync refused: " + text);
            if (error != nullptr) {
                *error = ServiceError{kLocalEditNotSetAside, text};
            }
        }
        return false;
    }
    if (!account_.HasCustomerInfo()) {
        // The fetch result is ignored: the task takes whatever customer values the context then
        // holds.
        static_cast<void>(account_.FetchCustomerInfo());
    }
    auto task = NewDownload(file, window, userData);
    if (!task) {
        std::error_code ec;
        // The prepared target is removed, and rmdir then drops its folder only if it is empty;
        // both errors are ignored.
        fs::remove(plan.target, ec);
        static_cast<void>(::rmdir(plan.target.parent_path().c_str()));
        return false;
    }
    // The task writes into the prepared target, not the path the caller's record carried.
    task->job.file.localPath = plan.target.string();
    task->setAsideAs = plan.setAsideAs;
    if (plan.reuse) {
        // Nothing to transfer: the same content was already here.
        if (window != nullptr) {
            // OnStart and OnSuccess run here instead of in a queued run, so the window's reference
            // is set up the way Launch would set it.
            task->AddRef();
            task->HandReferenceToWindow();
        }
        static_cast<void>(task->OnStart());
        task->OnSuccess();
        if (window == nullptr) {
            file = task->job.file;
        }
        return true;
    }
    return LaunchDownload(*task, file, window, taskId);
}

bool Synchronizer::UploadFromWorkspace(const CloudFileInfo& record, platform::NotifyTarget* window,
                                       bool newFile, std::int32_t* taskId, void* userData) {
    if (!account_.IsSignedIn()) {
        return false;
    }
    if (!account_.HasCustomerInfo()) {
        static_cast<void>(account_.FetchCustomerInfo());
    }
    fs::path copy;
    // The staged copy may come back empty; the code below then sets no partName, stagingFolder or
    // localTime.
    if (!workspace_.PrepareUploadCopy(record, copy)) {
        return false;
    }
    auto task = MakeTask<UploadTask>(&account_, &workspace_);
    if (!task) {
        return false;
    }
    task->newFile = newFile;
    task->notifyTarget = window;
    task->userValue = userData;
    task->context = Context();
    task->job.file = record;
    task->job.file.localPath = copy.string();
    // A copy staged under another name than its source's: the service gets the source's.
    const std::string sourceName = fs::path(record.localPath).filename().string();
    // A source plan.dwg staged as plan (2).dwg gives partName plan.dwg, and the task is then named
    // plan.dwg too.
    if (!copy.empty() && copy.filename() != sourceName) {
        task->job.partName = sourceName;
    }
    task->name = task->job.partName.empty() ? copy.filename().string() : task->job.partName;
    // An empty staging folder means the task has no folder of its own to delete on failure.
    task->stagingFolder = copy.empty() ? fs::path() : copy.parent_path();
    if (newFile && !copy.empty()) {
        // Only a new file sends the staged copy's modification time; it is empty when stat fails.
        task->job.file.localTime = ModificationText(copy);
    }
    if (!Launch(*task, window, taskId)) {
        task->OnFail();
        return false;
    }
    // A queued upload counts as started; a synchronous one succeeds only when its result is set.
    return window != nullptr || task->result;
}

bool Synchronizer::UploadLocalFile(std::int32_t folderId, const std::string& source,
                                   const std::string& description, platform::NotifyTarget* window,
                                   std::int32_t* taskId) {
    CloudFileInfo record;
    // The folder id and description are the only cloud values given; the other fields keep their
    // defaults.
    record.parentId = folderId;
    record.name = fs::path(source).filename().string();
    record.descp = description;
    record.localPath = source;
    return UploadFromWorkspace(record, window, true, taskId, nullptr);
}

bool Synchronizer::DownloadFileTo(CloudFileInfo& file, const fs::path& folder,
                                  platform::NotifyTarget* window, std::int32_t* taskId,
                                  void* userData) {
    if (!account_.IsSignedIn() || folder.empty()) {
        return false;
    }
    // The service's name names one file of the chosen folder, nothing beside or above it.
    const std::string name = workspace::SafeLocalName(file.name);
    // An empty result means the service's name gave no usable local name, and the download is
    // refused.
    if (name.empty()) {
        return false;
    }
    if (!account_.HasCustomerInfo()) {
        static_cast<void>(account_.FetchCustomerInfo());
    }
    auto task = NewDownload(file, window, userData);
    if (!task) {
        return false;
    }
    task->downloadTo = true;
    task->job.hashWritten = false;
    task->target = folder / name;
    // localPath is cleared because target, not localPath, names where this download goes.
    task->job.file.localPath.clear();
    return LaunchDownload(*task, file, window, taskId);
}

bool Synchronizer::FetchThumbnails(const CloudItemList& items, platform::NotifyTarget* window,
                                   std::int32_t* taskId, void* userData) {
    if (!account_.IsSignedIn()) {
        return false;
    }
    if (!account_.HasCustomerInfo()) {
        static_cast<void>(account_.FetchCustomerInfo());
    }
    auto task = MakeTask<ThumbTask>(&account_);
    if (!task) {
        return false;
    }
    for (const auto& item : items) {
        // Null entries and types without thumbnails are skipped; duplicate refids collapse into
        // one map entry, so each content id is requested once.
        if (item && HasThumbnail(*item)) {
            task->thumbnails.emplace(item->refid, std::string());
        }
    }
    // A request with no thumbnails is never queued and leaves taskId untouched.
    if (task->thumbnails.empty()) {
        return false;
    }
    task->notifyTarget = window;
    task->userValue = userData;
    task->context = Context();
    fs::path folder;
    if (workspace_.GetImageFolder(folder)) {
        task->folder = folder;
    }
    CCloudTaskManager* manager = taskMgr_;
    // Thumbnail tasks never run on the calling thread, so a missing task manager fails even
    // without a window.
    if (manager == nullptr) {
        return false;
    }
    // Queued even without a window; the window's reference exists only when there is one.
    if (window != nullptr) {
        task->AddRef();
        task->HandReferenceToWindow();
    }
    const std::int32_t id = manager->PostTask(task.get());
    if (id < 0) {
        // Only the reference added for the window is undone; without a window there is none to
        // take back.
        if (window != nullptr) {
            task->TakeReferenceBack();
            task->Release();
        }
        return false;
    }
    if (taskId != nullptr) {
        *taskId = id;
    }
    return true;
}

bool Synchronizer::ShareDrawing(const std::string& path, const std::string& name,
                                platform::NotifyTarget* window, std::int32_t* taskId) {
    std::error_code ec;
    // The path must name an existing entry; an error from fs::exists counts as missing.
    if (path.empty() || !fs::exists(path, ec)) {
        return false;
    }
    auto task = MakeTask<ShareDrawingTask>(&account_, &workspace_);
    if (!task) {
        return false;
    }
    task->drawingPath = path;
    task->shareName = name;
    task->name = fs::path(path).filename().string();
    task->notifyTarget = window;
    task->context = Context();
    // Without a window the share runs here, and Launch returns true once it has run, whether or
    // not it succeeded.
    return Launch(*task, window, taskId);
}

}  // namespace tolva
