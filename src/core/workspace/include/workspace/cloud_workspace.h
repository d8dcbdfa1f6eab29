#pragma once
// The user's local workspace: the root folder, the signed-in user's folder and the two tables
// rebuilt from it at sign-in (local copies by file id, conflict copies by stamp folder name).
//
// Every table access takes the workspace lock, on every thread: transfers register their results
// from the worker while the dialog reads states on the UI thread. The operations take the lock
// themselves, so none may be called while holding Lock(). Deletions stay inside the user's stamp
// folders, whatever a state file says, and a user's copy that another program holds open is
// neither deleted nor renamed. No edit of the user is lost: a copy about to go whose content is
// neither the recorded one nor one kept elsewhere is set aside as a conflict copy instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <tolva/platform/clock.h>

#include "models/cloud_file_info.h"
#include "workspace/digest_cache.h"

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
    // the conflict copies. True (the scans' own failures leave folders as they are). Digests of
    // files in that user's folder stay known; all others are forgotten.
    bool OpenUserWorkspace(std::int32_t userId);
    // Frees both tables and forgets the user folder; nothing on disk changes. The digests stay
    // for the next sign-in.
    void ClearWorkspace();

    // User folder + "img" when it exists.
    [[nodiscard]] bool GetImageFolder(std::filesystem::path& folder) const;
    // Creates user folder + "conflict" when missing; false without a user folder.
    [[nodiscard]] bool MakeConflictFolder(std::filesystem::path& folder) const;

    // kSyncUnsynchronized without a local record; otherwise from the local content's MD5 (a missing
    // file counts as unchanged, one that cannot be read as changed) and the cloud's mcounter. The
    // content is hashed outside the lock, from a copy of the record. `writtenMd5`, when given, is
    // the digest of the content this process just wrote at `cloud.localPath`: used in place of
    // reading that file again.
    [[nodiscard]] std::int32_t ComputeState(const CloudFileInfo& cloud,
                                            std::string_view writtenMd5 = {});
    // Sets the record's syncState; false only for null.
    bool UpdateSyncState(CloudFileInfo* record, std::string_view writtenMd5 = {});
    // Fills localPath from the local record when its file exists.
    bool ResolveLocalPath(CloudFileInfo& record);

    // Deletes the copy and its stamp folder; a copy that cannot be deleted (in use, gone) gets
    // inCloud 0 in its "file.cfg". The record goes either way. True when the file was deleted.
    bool ForgetLocalCopy(std::int32_t fileId);
    // Renames the copy (and its base copy) inside its stamp folder and rewrites "file.cfg"; on
    // success the table record and `caller` (may be null) get the new name and path. Refuses a
    // name that is not a plain file name or that is taken in the folder.
    bool RenameLocalCopy(std::int32_t fileId, const std::string& newName, CloudFileInfo* caller);

    // Appends copies of the local-copy records in file id order; the caller owns them.
    void ListLocalCopies(CloudItemList& out);
    // Appends copies of the conflict records in key order; the caller owns them.
    void ListConflictCopies(CloudItemList& out);
    // The conflict name for a copy of `fileName`, free among the recorded conflict copies.
    [[nodiscard]] std::string MakeConflictName(const std::string& fileName);
    // Forgets the conflict copy at `path`, which must be a recorded copy's localPath (deleting it,
    // or marking it inCloud 0 when it cannot be deleted, so the next scan removes its folder).
    // False when its folder does not exist, nothing is recorded there or no user folder is open;
    // otherwise whether the file was deleted.
    bool ForgetConflictCopy(const std::filesystem::path& path);

    // --- Synchronisation steps ----------------------------------------------------------------
    struct DownloadPlan {
        std::filesystem::path target;  // new stamp folder + the file's safe name
        bool reuse = false;            // the target already holds the content (from a base copy)
        // The conflict name the conflicted file's local edit was set aside as; empty: none.
        std::string setAsideAs;
        // Why that edit could not be set aside, when this refused the preparation; empty
        // otherwise.
        std::string notSetAside;
    };
    // A target for the cloud version of `cloud`. A conflicted file's local edit is set aside as a
    // conflict copy first; when that fails, so does the preparation (the edit must not be lost).
    // False without a user folder or a usable name.
    [[nodiscard]] bool PrepareDownload(const CloudFileInfo& cloud, DownloadPlan& plan);
    // Copies the record's localPath into a new stamp folder under its safe local name (a name of
    // the workspace's own files gets another); `copy` is its path, or empty when the copy failed
    // (the upload then fails in its task). False without a source or user folder.
    [[nodiscard]] bool PrepareUploadCopy(const CloudFileInfo& record, std::filesystem::path& copy);
    // Registers the copy a finished download or upload left at record.localPath: the older copy
    // goes (or is set aside when edited since), the new one takes its stamp folder, its state and
    // base copy are written. `record`'s localPath follows the copy. `setAsideAs` (when given)
    // gets the conflict name of the edit set aside, or is emptied. `writtenMd5`, when given, is
    // the digest of the content just written at `record.localPath` (not read again).
    void RecordLocalFile(CloudFileInfo& record, std::string* setAsideAs = nullptr,
                         std::string_view writtenMd5 = {});
    // The content digest of a file, read again only when the file changed.
    [[nodiscard]] std::string ContentMd5(const std::filesystem::path& file);
    [[nodiscard]] workspace::DigestCache& Digests() { return digests_; }

    // Copies of single records, for the operations that build on the tables and for tests.
    [[nodiscard]] std::optional<CloudFileInfo> FindLocalCopy(std::int32_t fileId);
    [[nodiscard]] std::size_t LocalCopyCount();
    [[nodiscard]] std::size_t ConflictCount();

    // Deletes `localPath` by the rules of workspace/stamp_folder.h (DeleteCopyInStampFolder): then
    // the folder's own files ("file.cfg", the base copy) and the folder when nothing else is left
    // in it; only inside a stamp folder of `userFolder` (or of its "conflict" folder), and never a
    // file another program holds open. True when the file was deleted; a missing file gives false.
    static bool DeleteLocalCopy(const std::filesystem::path& userFolder,
                                const std::filesystem::path& localPath);

private:
    enum class Discarded { kDeleted, kSetAside, kKept, kMissing };

    // These expect the lock to be held.
    void ClearLocked();
    void ScanLocalCopies();
    void ScanConflictCopies();
    // Takes a recorded copy away: deleted when its content is the recorded one or `alsoKept`
    // (held elsewhere), set aside as a conflict copy when edited, kept when in use or when setting
    // aside failed (then, with `markGone`, its "file.cfg" says inCloud 0 for the next scan). The
    // folder's own files go with the copy.
    // `setAsideAs` (may be null) gets the conflict name when the copy was set aside.
    Discarded DiscardCopyLocked(const CloudFileInfo& record, const std::string& alsoKept,
                                bool markGone, std::string* setAsideAs = nullptr);
    // Puts the copy (moved, or copied when `keepOriginal`) into a new conflict stamp folder under
    // the conflict name, with its record; false changes nothing. Each out-parameter may be null:
    // `digest` gets the content's, `name` the conflict name, `why` the reason of a failure.
    bool SetAsideLocked(const CloudFileInfo& record, bool keepOriginal, std::string* digest,
                        std::string* name = nullptr, std::string* why = nullptr);
    [[nodiscard]] std::filesystem::path ConflictFolderLocked() const;
    [[nodiscard]] std::string ConflictNameLocked(const std::string& fileName) const;

    mutable std::mutex lock_;
    platform::Clock* clock_;
    std::filesystem::path root_;
    std::filesystem::path userFolder_;
    std::map<std::int32_t, CloudItemPtr> localCopies_;
    std::map<std::string, CloudItemPtr> conflicts_;
    // File id -> digest of the local edit a download set aside, so that registering the download
    // does not set the same edit aside twice.
    std::map<std::int32_t, std::string> setAside_;
    workspace::DigestCache digests_;
};

}  // namespace tolva
