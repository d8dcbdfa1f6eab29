#pragma once
// The user's local workspace: the root folder, the signed-in user's folder and the two tables
// rebuilt from it at sign-in (local copies by file id, conflict copies by stamp folder name).
//
// Every table access takes the workspace lock, on every thread: transfers register their results
// from the worker while the dialog reads states on the UI thread. The operations take the lock
// themselves, so none may be called while holding Lock(). Deletions stay inside the user's stamp
// folders, whatever a state file says, and a user's copy that another program holds open is
// neither deleted nor renamed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <tolva/platform/clock.h>

#include "models/cloud_file_info.h"

namespace tolva {

// SyncState values.
inline constexpr std::int32_t kSyncSynchronized = 1;
inline constexpr std::int32_t kSyncUnsynchronized = 2;  // no local copy
inline constexpr std::int32_t kSyncCloudChanged = 4;
inline constexpr std::int32_t kSyncLocalChanged = 8;
inline constexpr std::int32_t kSyncConflicted = 12;

class CloudWorkspace {
public:
    CloudWorkspace();
    ~CloudWorkspace();
    CloudWorkspace(const CloudWorkspace&) = delete;
    CloudWorkspace& operator=(const CloudWorkspace&) = delete;

    // The age rule reads its wall time; it must outlive the workspace.
    void SetClock(platform::Clock& clock);
    [[nodiscard]] std::int64_t Now() const;

    // The lock of the tables (the cloud manager's workspace lock).
    [[nodiscard]] std::mutex& Lock() { return lock_; }

    // Documents folder + "TolvaArchCloudService", created with its parents when missing. Always
    // true; the path is relative when the documents folder is unknown.
    bool OpenRoot();
    [[nodiscard]] std::filesystem::path RootFolder() const;
    // Empty while no user workspace is open.
    [[nodiscard]] std::filesystem::path UserFolder() const;

    // Clears, opens the root and the user's folder, makes "img", then scans the local copies and
    // the conflict copies. True (the scans' own failures leave folders as they are).
    bool OpenUserWorkspace(std::int32_t userId);
    // Frees both tables and forgets the user folder; nothing on disk changes.
    void ClearWorkspace();

    // User folder + "img" when it exists.
    [[nodiscard]] bool GetImageFolder(std::filesystem::path& folder) const;
    // Creates user folder + "conflict" when missing; false without a user folder.
    [[nodiscard]] bool MakeConflictFolder(std::filesystem::path& folder) const;

    // 2 without a local record; otherwise from the local content's MD5 (a missing file counts as
    // unchanged, one that cannot be read as changed) and the cloud's mcounter. The content is
    // hashed outside the lock, from a copy of the record.
    [[nodiscard]] std::int32_t ComputeState(const CloudFileInfo& cloud);
    // Sets the record's syncState; false only for null.
    bool UpdateSyncState(CloudFileInfo* record);
    // Fills localPath from the local record when its file exists.
    bool ResolveLocalPath(CloudFileInfo& record);

    // Deletes the copy and its stamp folder; a copy that cannot be deleted (in use, gone) gets
    // inCloud 0 in its "file.cfg". The record goes either way. True when the file was deleted.
    bool ForgetLocalCopy(std::int32_t fileId);
    // Renames the copy (and its base copy) inside its stamp folder and rewrites "file.cfg"; on
    // success the table record and `caller` (may be null) get the new name and path. Refuses a
    // name that is not a plain file name or that is taken in the folder.
    bool RenameLocalCopy(std::int32_t fileId, const std::string& newName, CloudFileInfo* caller);

    // Appends copies of the conflict records in key order; the caller owns them.
    void ListConflictCopies(CloudItemList& out);
    // The conflict name for a copy of `fileName`, free among the recorded conflict copies.
    [[nodiscard]] std::string MakeConflictName(const std::string& fileName);
    // Forgets the conflict copy at `path`, which must be a recorded copy's localPath (deleting it,
    // or marking it inCloud 0 when it cannot be deleted, so the next scan removes its folder).
    // False when its folder does not exist, nothing is recorded there or no user folder is open;
    // otherwise whether the file was deleted.
    bool ForgetConflictCopy(const std::filesystem::path& path);

    // Copies of single records, for the operations that build on the tables and for tests.
    [[nodiscard]] std::optional<CloudFileInfo> FindLocalCopy(std::int32_t fileId);
    [[nodiscard]] std::size_t LocalCopyCount();
    [[nodiscard]] std::size_t ConflictCount();

    // Deletes `localPath` and, when that worked, its stamp folder; only inside a stamp folder of
    // `userFolder` (or of its "conflict" folder), and never a file another program holds open.
    // True when the file was deleted; a missing file gives false.
    static bool DeleteLocalCopy(const std::filesystem::path& userFolder,
                                const std::filesystem::path& localPath);

private:
    // These expect the lock to be held.
    void ClearLocked();
    void ScanLocalCopies();
    void ScanConflictCopies();

    mutable std::mutex lock_;
    platform::Clock* clock_;
    std::filesystem::path root_;
    std::filesystem::path userFolder_;
    std::map<std::int32_t, CloudItemPtr> localCopies_;
    std::map<std::string, CloudItemPtr> conflicts_;
};

}  // namespace tolva
