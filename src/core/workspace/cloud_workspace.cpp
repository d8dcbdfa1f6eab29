#include "workspace/cloud_workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "identity/md5.h"
#include "tolva/platform/file_use.h"
#include "tolva/platform/text.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva {
namespace fs = std::filesystem;

namespace {

bool PathExists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool IsRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

fs::path EnsureRoot() {
    fs::path root = workspace::WorkspaceRoot(workspace::DocumentsFolder());
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        fs::create_directories(root, ec);
    }
    return root;
}

// Creates `folder` when missing; true when it is a folder afterwards.
bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        return true;
    }
    fs::create_directory(folder, ec);
    return fs::is_directory(folder, ec);
}

// The copy a "file.cfg" describes is the one beside it. A record written on another machine, in a
// moved home folder or by hand may name any folder; following it would read, rename or delete
// outside the workspace. The recorded name is kept (it may have been written with backslashes);
// a name that could not be a file of this folder makes the record unusable.
bool RebaseIntoFolder(CloudFileInfo& record, const fs::path& folder) {
    const auto slash = record.localPath.find_last_of("/\\");
    const std::string name =
        slash == std::string::npos ? record.localPath : record.localPath.substr(slash + 1);
    if (name.empty() || workspace::SafeLocalName(name) != name ||
        name == workspace::kLocalStateFileName) {
        return false;
    }
    record.localPath = (folder / name).string();
    return true;
}

// Anything but "file.cfg" and the temporary files of its writer is the user's.
// Calls visit(folder, stamp) for every real folder with a valid stamp name directly in `parent`:
// the only folders the scans look into.
template <typename Visit>
void ForEachStampFolder(const fs::path& parent, Visit&& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string stamp = it->path().filename().string();
        std::error_code typeEc;
        if (workspace::IsValidStampName(stamp) && !it->is_symlink(typeEc) &&
            it->is_directory(typeEc)) {
            visit(it->path(), stamp);
        }
    }
}

// The copy recorded in the folder's "file.cfg", placed in that folder; null when unusable.
CloudItemPtr ReadFolderRecord(const fs::path& folder, std::int32_t& inCloud) {
    auto record = std::make_unique<CloudFileInfo>();
    inCloud = 1;
    if (!workspace::ReadLocalState(folder, record.get(), &inCloud, nullptr) ||
        !RebaseIntoFolder(*record, folder)) {
        return nullptr;
    }
    return record;
}

bool HoldsUserFiles(const fs::path& folder) {
    const std::string stateName(workspace::kLocalStateFileName);
    const std::string tempPrefix = stateName + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            return true;
        }
        const std::string name = it->path().filename().string();
        const bool ours = name == stateName || name.rfind(tempPrefix, 0) == 0;
        if (!ours || !it->is_regular_file(ec) || it->is_symlink(ec)) {
            return true;
        }
    }
    return static_cast<bool>(ec);
}

// The only way a whole folder goes: a stamp folder of this user's workspace.
bool RemoveStampFolder(const fs::path& userFolder, const fs::path& folder) {
    if (!workspace::IsWorkspaceStampFolder(userFolder, folder)) {
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
}

// Marks a copy that could not be deleted as gone from the cloud, so that the next scan removes it.
// Deletes the recorded copy and its folder; a copy that cannot go (in use, already gone) gets
// inCloud 0 in its "file.cfg", so the next scan removes the folder. True when the file was
// deleted.
bool DeleteOrMarkGone(const fs::path& userFolder, const CloudFileInfo& record) {
    if (CloudWorkspace::DeleteLocalCopy(userFolder, record.localPath)) {
        return true;
    }
    const fs::path folder = fs::path(record.localPath).parent_path();
    if (workspace::IsWorkspaceStampFolder(userFolder, folder) &&
        PathExists(folder / workspace::kLocalStateFileName)) {
        static_cast<void>(workspace::WriteLocalState(folder, &record, 0, nullptr));
    }
    return false;
}

// A rename that never replaces what is already at `to`.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

CloudWorkspace::CloudWorkspace() : clock_(&platform::SystemClock()) {}
CloudWorkspace::~CloudWorkspace() {
    ClearWorkspace();
}
void CloudWorkspace::SetClock(platform::Clock& clock) {
    clock_ = &clock;
}
std::int64_t CloudWorkspace::Now() const {
    return clock_->Seconds();
}

bool CloudWorkspace::OpenRoot() {
    const auto root = EnsureRoot();
    std::lock_guard guard(lock_);
    root_ = root;
    return true;
}
fs::path CloudWorkspace::RootFolder() const {
    std::lock_guard guard(lock_);
    return root_;
}
fs::path CloudWorkspace::UserFolder() const {
    std::lock_guard guard(lock_);
    return userFolder_;
}

bool CloudWorkspace::OpenUserWorkspace(std::int32_t userId) {
    // Held throughout, so that a transfer finishing meanwhile registers into the rebuilt tables.
    std::lock_guard guard(lock_);
    ClearLocked();
    root_ = EnsureRoot();
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) {
        return true;
    }
    const fs::path user = workspace::UserFolder(root_, userId);
    if (!EnsureFolder(user)) {
        return true;
    }
    userFolder_ = user;
    static_cast<void>(EnsureFolder(workspace::ImageFolder(user)));
    ScanLocalCopies();
    ScanConflictCopies();
    return true;
}

void CloudWorkspace::ClearWorkspace() {
    std::lock_guard guard(lock_);
    ClearLocked();
}

void CloudWorkspace::ClearLocked() {
    localCopies_.clear();
    conflicts_.clear();
    userFolder_.clear();
}

bool CloudWorkspace::GetImageFolder(fs::path& folder) const {
    const fs::path user = UserFolder();
    if (user.empty()) {
        return false;
    }
    const fs::path images = workspace::ImageFolder(user);
    std::error_code ec;
    if (!fs::is_directory(images, ec)) {
        return false;
    }
    folder = images;
    return true;
}

bool CloudWorkspace::MakeConflictFolder(fs::path& folder) const {
    const fs::path user = UserFolder();
    std::error_code ec;
    if (user.empty() || !fs::is_directory(user, ec)) {
        return false;
    }
    const fs::path conflict = workspace::ConflictFolder(user);
    if (!EnsureFolder(conflict)) {
        return false;
    }
    folder = conflict;
    return true;
}

std::int32_t CloudWorkspace::ComputeState(const CloudFileInfo& cloud) {
    std::string localPath;
    std::string recordedMd5;
    std::int32_t recordedCounter = 0;
    {
        std::lock_guard guard(lock_);
        const auto it = localCopies_.find(cloud.id);
        if (it == localCopies_.end()) {
            return kSyncUnsynchronized;
        }
        localPath = it->second->localPath;
        recordedMd5 = it->second->fileMD5;
        recordedCounter = it->second->mcounter;
    }
    bool localChanged = false;
    if (PathExists(localPath)) {
        // A copy that cannot be read gives no digest: it is taken as changed, never as equal to a
        // record without one.
        const std::string current = Md5HexOfFile(localPath);
        localChanged = current.empty() || !platform::EqualsIgnoreAsciiCase(current, recordedMd5);
    }
    const bool cloudChanged = cloud.mcounter != recordedCounter;
    if (localChanged && cloudChanged) {
        return kSyncConflicted;
    }
    if (localChanged) {
        return kSyncLocalChanged;
    }
    return cloudChanged ? kSyncCloudChanged : kSyncSynchronized;
}

bool CloudWorkspace::UpdateSyncState(CloudFileInfo* record) {
    if (record == nullptr) {
        return false;
    }
    record->syncState = ComputeState(*record);
    return true;
}

bool CloudWorkspace::ResolveLocalPath(CloudFileInfo& record) {
    std::lock_guard guard(lock_);
    const auto it = localCopies_.find(record.id);
    if (it == localCopies_.end() || !PathExists(it->second->localPath)) {
        return false;
    }
    record.localPath = it->second->localPath;
    return true;
}

bool CloudWorkspace::ForgetLocalCopy(std::int32_t fileId) {
    std::lock_guard guard(lock_);
    const auto it = localCopies_.find(fileId);
    if (it == localCopies_.end()) {
        return false;
    }
    const CloudItemPtr record = std::move(it->second);
    localCopies_.erase(it);
    return DeleteOrMarkGone(userFolder_, *record);
}

bool CloudWorkspace::RenameLocalCopy(std::int32_t fileId, const std::string& newName,
                                     CloudFileInfo* caller) {
    // The name comes from the user or the service: anything that is not one plain file name
    // would move the copy out of its folder.
    if (newName.empty() || workspace::SafeLocalName(newName) != newName ||
        newName == workspace::kLocalStateFileName) {
        return false;
    }
    std::lock_guard guard(lock_);
    const auto it = localCopies_.find(fileId);
    if (it == localCopies_.end()) {
        return false;
    }
    CloudFileInfo& record = *it->second;
    const fs::path oldPath = record.localPath;
    const fs::path folder = oldPath.parent_path();
    if (!workspace::IsWorkspaceStampFolder(userFolder_, folder) ||
        platform::IsOpenElsewhere(oldPath)) {
        return false;
    }
    const fs::path newPath = folder / newName;
    const auto oldBase = workspace::BaseCopyPath(oldPath);
    const auto newBase = workspace::BaseCopyPath(newPath);
    // plan.dwg renamed to "plan" lands on its own base copy, which a name without extension
    // does not keep anyway; every other file of the folder stays.
    const bool overBase = oldBase && *oldBase == newPath;
    if (newPath != oldPath && !(overBase ? ::rename(oldPath.c_str(), newPath.c_str()) == 0
                                         : RenameNoReplace(oldPath, newPath))) {
        return false;
    }
    if (oldBase && !overBase) {
        // The base copy is only a cache: when it cannot follow, it goes rather than covering
        // another file of the folder.
        const bool follows =
            newBase && (*newBase == *oldBase || RenameNoReplace(*oldBase, *newBase));
        if (!follows) {
            static_cast<void>(::unlink(oldBase->c_str()));
        }
    }
    record.name = newName;
    record.localPath = newPath.string();
    static_cast<void>(workspace::WriteLocalState(folder, &record, 1, nullptr));
    if (caller != nullptr) {
        caller->name = record.name;
        caller->localPath = record.localPath;
    }
    return true;
}

void CloudWorkspace::ListConflictCopies(CloudItemList& out) {
    std::lock_guard guard(lock_);
    out.reserve(out.size() + conflicts_.size());
    for (const auto& [key, record] : conflicts_) {
        out.push_back(std::make_unique<CloudFileInfo>(*record));
    }
}

std::string CloudWorkspace::MakeConflictName(const std::string& fileName) {
    std::vector<std::string> names;
    {
        std::lock_guard guard(lock_);
        names.reserve(conflicts_.size());
        for (const auto& [key, record] : conflicts_) {
            names.push_back(record->name);
        }
    }
    return workspace::MakeConflictName(fileName, workspace::ConflictLabel(),
                                       workspace::TakenAmong(std::move(names)));
}

bool CloudWorkspace::ForgetConflictCopy(const fs::path& path) {
    std::lock_guard guard(lock_);
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (userFolder_.empty() || path.empty() || !fs::is_directory(folder, ec)) {
        return false;
    }
    const auto it = conflicts_.find(folder.filename().string());
    // Only the recorded copy itself: another path of that folder (its "file.cfg") must not take
    // the folder and the copy with it.
    if (it == conflicts_.end() ||
        fs::path(it->second->localPath).lexically_normal() != path.lexically_normal()) {
        return false;
    }
    const CloudItemPtr record = std::move(it->second);
    conflicts_.erase(it);
    // A copy already deleted by hand is marked too; the next scan then removes its folder.
    return DeleteOrMarkGone(userFolder_, *record);
}

std::optional<CloudFileInfo> CloudWorkspace::FindLocalCopy(std::int32_t fileId) {
    std::lock_guard guard(lock_);
    const auto it = localCopies_.find(fileId);
    if (it == localCopies_.end()) {
        return std::nullopt;
    }
    return *it->second;
}

std::size_t CloudWorkspace::LocalCopyCount() {
    std::lock_guard guard(lock_);
    return localCopies_.size();
}

std::size_t CloudWorkspace::ConflictCount() {
    std::lock_guard guard(lock_);
    return conflicts_.size();
}

bool CloudWorkspace::DeleteLocalCopy(const fs::path& userFolder, const fs::path& localPath) {
    const fs::path folder = localPath.parent_path();
    if (!workspace::IsWorkspaceStampFolder(userFolder, folder)) {
        return false;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(localPath, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) {
        return false;
    }
    if (platform::IsOpenElsewhere(localPath) || !fs::remove(localPath, ec)) {
        return false;
    }
    fs::remove_all(folder, ec);
    return true;
}

void CloudWorkspace::ScanLocalCopies() {
    const fs::path& user = userFolder_;
    const std::int64_t now = clock_->Seconds();
    ForEachStampFolder(user, [&](const fs::path& folder, const std::string& stamp) {
        std::int32_t inCloud = 1;
        CloudItemPtr record = ReadFolderRecord(folder, inCloud);
        if (!record) {
            // A download still under way, or a folder the user put files in, has no usable state
            // yet; only an empty shell goes.
            if (!HoldsUserFiles(folder)) {
                RemoveStampFolder(user, folder);
            }
            return;
        }
        const fs::path copy = record->localPath;
        if (!PathExists(copy)) {
            // Gone by hand, or already deleted while marked as gone from the cloud.
            RemoveStampFolder(user, folder);
            return;
        }
        if (inCloud == 0) {
            static_cast<void>(DeleteLocalCopy(user, copy));
            return;
        }
        // The time comes from the folder's name, so only an expired base copy costs a call.
        if (const auto base = workspace::BaseCopyPath(copy);
            base && workspace::IsBaseCopyExpired(workspace::StampNameTime(stamp), now)) {
            static_cast<void>(::unlink(base->c_str()));
        }
        auto [slot, inserted] = localCopies_.try_emplace(record->id);
        if (inserted) {
            slot->second = std::move(record);
            return;
        }
        // The later download wins; an unknown time (a year before 1900) is older than any.
        CloudItemPtr loser;
        if (workspace::StampNameTime(stamp) > workspace::StampFolderTime(slot->second->localPath)) {
            loser = std::exchange(slot->second, std::move(record));
        } else {
            loser = std::move(record);
        }
        if (!platform::IsOpenElsewhere(loser->localPath)) {
            RemoveStampFolder(user, fs::path(loser->localPath).parent_path());
        }
    });
}

void CloudWorkspace::ScanConflictCopies() {
    const fs::path& user = userFolder_;
    const fs::path conflict = workspace::ConflictFolder(user);
    if (!IsRealDirectory(conflict)) {
        return;
    }
    ForEachStampFolder(conflict, [&](const fs::path& folder, const std::string& stamp) {
        std::int32_t inCloud = 1;
        CloudItemPtr record = ReadFolderRecord(folder, inCloud);
        if (!record) {
            return;
        }
        if (inCloud == 0) {
            if (PathExists(record->localPath)) {
                static_cast<void>(DeleteLocalCopy(user, record->localPath));
            } else {
                RemoveStampFolder(user, folder);
            }
            return;
        }
        conflicts_.try_emplace(stamp, std::move(record));
    });
}

}  // namespace tolva
