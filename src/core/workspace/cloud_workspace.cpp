#include "workspace/cloud_workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "identity/md5.h"
#include "log/log.h"
#include "tolva/platform/fd.h"
#include "tolva/platform/file_use.h"
#include "tolva/platform/text.h"
#include "workspace/crash_point.h"
#include "workspace/layout.h"
#include "workspace/stamp_folder.h"
#include "workspace/state_files.h"

namespace tolva {
namespace fs = std::filesystem;

namespace {

bool PathExists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The copy's bytes on disk before anything vouches for them (its record, the removal of an
// older copy with the same content): after a power cut no record describes bytes that never
// reached the disk, which a later synchronisation would take for an edit and upload. The disk
// starts on them at once, so that they and the record are written together; Finish waits.
class CopyFlush {
public:
    explicit CopyFlush(fs::path path)
        : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_.Valid()) {
            platform::StartWriteback(fd_.Get());
        } else {
            failure_ = errno;
        }
    }
    void Finish() {
        if (done_) {
            return;
        }
        done_ = true;
        workspace::CrashPoint("copy.fsync");
        if (fd_.Valid() && ::fdatasync(fd_.Get()) != 0) {
            failure_ = errno;
        }
        if (failure_ != 0) {
            log::Warning("copy not flushed to disk: " + path_.string() + ": " +
                         std::generic_category().message(failure_));
        }
        fd_.Reset();
    }

private:
    fs::path path_;
    platform::UniqueFd fd_;
    int failure_ = 0;
    bool done_ = false;
};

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
// a name that could not be a file of this folder makes the record unusable. `folder` is the
// folder's path as text.
bool RebaseIntoFolder(CloudFileInfo& record, std::string_view folder) {
    const auto slash = record.localPath.find_last_of("/\\");
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(record.localPath)
                                      : std::string_view(record.localPath).substr(slash + 1);
    if (name.empty() || workspace::SafeLocalName(name) != name ||
        name == workspace::kLocalStateFileName) {
        return false;
    }
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(1, '/').append(name);
    record.localPath = std::move(path);
    return true;
}

// A folder open for reading its entries; closed when it goes.
class FolderEntries {
public:
    explicit FolderEntries(const fs::path& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            dir_ = ::fdopendir(fd);
            if (dir_ == nullptr) {
                ::close(fd);
            }
        }
    }
    ~FolderEntries() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    // The descriptor the entries' names are relative to; -1 when the folder could not be opened.
    [[nodiscard]] int Fd() const { return dir_ != nullptr ? ::dirfd(dir_) : -1; }
    // Null at the end.
    [[nodiscard]] const dirent* Next() { return dir_ != nullptr ? ::readdir(dir_) : nullptr; }

private:
    DIR* dir_ = nullptr;
};

// What the scans keep from one stamp folder to the next: the open parent folder, its path as text
// ending in a separator, and buffers.
struct FolderScan {
    int parentFd = -1;
    std::string parentText;
    std::string stateBytes;
    std::string relative;
};

// Calls visit(scan, stamp) for every real folder with a valid stamp name directly in `parent`:
// the only folders the scans look into. Most file systems give an entry's type with its name,
// so that telling a folder from a link costs no call.
template <typename Visit>
void ForEachStampFolder(const fs::path& parent, Visit&& visit) {
    FolderEntries entries(parent);
    FolderScan scan;
    scan.parentFd = entries.Fd();
    scan.parentText = parent.string();
    if (!scan.parentText.ends_with('/')) {
        scan.parentText += '/';
    }
    while (const dirent* entry = entries.Next()) {
        const std::string_view stamp = entry->d_name;
        if (!workspace::IsValidStampName(stamp)) {
            continue;
        }
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            folder = ::fstatat(scan.parentFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(info.st_mode);
        }
        if (folder) {
            visit(scan, stamp);
        }
    }
}

// The copy recorded in the folder's "file.cfg", placed in that folder; null when unusable.
CloudItemPtr ReadFolderRecord(FolderScan& scan, std::string_view stamp, std::int32_t& inCloud) {
    auto record = std::make_unique<CloudFileInfo>();
    inCloud = 1;
    if (!workspace::ReadLocalStateAt(scan.parentFd, stamp, scan.stateBytes, *record, inCloud)) {
        return nullptr;
    }
    const std::size_t parentSize = scan.parentText.size();
    scan.parentText.append(stamp);
    const bool placed = RebaseIntoFolder(*record, scan.parentText);
    scan.parentText.resize(parentSize);
    return placed ? std::move(record) : nullptr;
}

// Whether the copy a record placed in the folder `stamp` names exists (links followed, as
// PathExists), looked up from the open parent folder.
bool CopyExists(FolderScan& scan, std::string_view stamp, const std::string& localPath) {
    const std::string_view name =
        std::string_view(localPath).substr(localPath.find_last_of('/') + 1);
    scan.relative.assign(stamp).append(1, '/').append(name);
    struct stat info {};
    return ::fstatat(scan.parentFd, scan.relative.c_str(), &info, 0) == 0;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; a day past the month's end runs on
// into the next month, as mktime takes it.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// False only when the base copy of a valid stamp's folder is certainly within the age rule. The
// stamp is local time; read as UTC it is off by less than a day, far from the rule's limit for
// most copies, which then cost neither the time zone's conversion nor a look at its file.
bool MayHaveExpired(std::string_view stamp, std::int64_t now) {
    constexpr std::int64_t kDay = 86400;
    const workspace::StampFields f = workspace::ReadStampFields(stamp);
    const std::int64_t asUtc = DaysFromCivil(f.year, f.month, f.day) * kDay +
                               std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
    return now - asUtc >= (workspace::kBaseCopyKeepDays - 1) * kDay;
}

// Forgets a conflict copy the user let go: deleted, or marked inCloud 0 in its "file.cfg" when it
// cannot go (in use, already gone), so the next scan removes its folder. True when the file was
// deleted.
bool DeleteOrMarkGone(const fs::path& userFolder, const CloudFileInfo& record) {
    if (workspace::DeleteCopyInStampFolder(userFolder, record.localPath)) {
        return true;
    }
    const fs::path folder = fs::path(record.localPath).parent_path();
    if (workspace::IsWorkspaceStampFolder(userFolder, folder) &&
        PathExists(folder / workspace::kLocalStateFileName)) {
        static_cast<void>(workspace::WriteLocalState(folder, &record, 0, nullptr));
    }
    return false;
}

// A rename that never replaces what is already at `to`; `point` names the step.
bool RenameNoReplace(const fs::path& from, const fs::path& to, const char* point) {
    workspace::CrashPoint(point);
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The whole of `in` (read from its start) into the empty `out`; false on a read or write error.
bool CopyBytes(int in, int out) {
    // Where the file system shares extents, the copy costs no data at all.
    if (::ioctl(out, FICLONE, in) == 0) {
        return true;
    }
    bool inKernel = true;
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        if (inKernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                continue;
            }
            if (n == 0) {
                return true;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return false;
            }
            // Not between these two files: reads and writes go on from where it stopped.
            inKernel = false;
            continue;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!platform::WriteAll(out,
                                std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return false;
        }
    }
}

// A whole copy of `from` at `to` (replaced), or nothing at `to`; `point` names the write. Like a
// file copy where the state files come from, it keeps the source's modification time: a staged
// upload copy's time is what a new file records as its local time.
bool CopyWhole(const fs::path& from, const fs::path& to, const char* point) {
    workspace::CrashPoint(point);
    const platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source {};
    if (in.Valid() && ::fstat(in.Get(), &source) == 0 && S_ISREG(source.st_mode)) {
        // Not truncated on opening: `to` may turn out to be the source itself.
        platform::UniqueFd out(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, source.st_mode & 0777));
        struct stat target {};
        if (out.Valid() && ::fstat(out.Get(), &target) == 0) {
            // Truncating it would empty the source, and the failure must not delete it either.
            if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
                return false;
            }
            // The times last: every write before sets the modification time anew.
            const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
            if (S_ISREG(target.st_mode) && ::ftruncate(out.Get(), 0) == 0 &&
                CopyBytes(in.Get(), out.Get()) && ::fchmod(out.Get(), source.st_mode & 0777) == 0 &&
                ::futimens(out.Get(), times) == 0 && out.Close()) {
                return true;
            }
        }
    }
    workspace::CrashPoint("partial.unlink");
    std::error_code ec;
    fs::remove(to, ec);
    return false;
}

// A transfer's record is not worth a second sync: see RecordLocalFile.
constexpr bool kSyncRecordFolder = false;

bool SameFile(const std::string& a, const std::string& b) {
    if (platform::EqualsIgnoreAsciiCase(a, b)) {
        return true;
    }
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool SameDigest(const std::string& current, const std::string& known) {
    return !current.empty() && !known.empty() && platform::EqualsIgnoreAsciiCase(current, known);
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
    const fs::path user = workspace::UserFolder(root_, userId);
    // Signing in again finds the digests of the copies it read before.
    digests_.KeepOnlyInside(user);
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) {
        return true;
    }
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
    setAside_.clear();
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
    std::lock_guard guard(lock_);
    fs::path conflict = ConflictFolderLocked();
    if (conflict.empty()) {
        return false;
    }
    folder = std::move(conflict);
    return true;
}

fs::path CloudWorkspace::ConflictFolderLocked() const {
    if (userFolder_.empty() || !IsRealDirectory(userFolder_)) {
        return {};
    }
    fs::path conflict = workspace::ConflictFolder(userFolder_);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(conflict, ec))) {
        fs::create_directory(conflict, ec);
    }
    // A linked "conflict" folder would take the user's edits elsewhere.
    return IsRealDirectory(conflict) ? conflict : fs::path();
}

std::int32_t CloudWorkspace::ComputeState(const CloudFileInfo& cloud, std::string_view writtenMd5) {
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
    // A missing copy counts as unchanged. One that cannot be read gives no digest: it is taken as
    // changed, never as equal to a record without one. What this process just wrote there is not
    // read again.
    bool missing = false;
    const std::string current = !writtenMd5.empty() && localPath == cloud.localPath
                                    ? std::string(writtenMd5)
                                    : digests_.Md5Of(localPath, &missing);
    const bool localChanged =
        !missing && (current.empty() || !platform::EqualsIgnoreAsciiCase(current, recordedMd5));
    const bool cloudChanged = cloud.mcounter != recordedCounter;
    if (localChanged && cloudChanged) {
        return kSyncConflicted;
    }
    if (localChanged) {
        return kSyncLocalChanged;
    }
    return cloudChanged ? kSyncCloudChanged : kSyncSynchronized;
}

bool CloudWorkspace::UpdateSyncState(CloudFileInfo* record, std::string_view writtenMd5) {
    if (record == nullptr) {
        return false;
    }
    record->syncState = ComputeState(*record, writtenMd5);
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
    const Discarded result = DiscardCopyLocked(*record, {}, true);
    return result == Discarded::kDeleted || result == Discarded::kSetAside;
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
    CloudFileInfo renamed = record;
    renamed.name = newName;
    renamed.localPath = newPath.string();
    // The record first: should the rename not follow (a crash, a full disk), the next scan finds
    // the record's copy missing and removes only its own files, never the copy. Except when the
    // new name's base copy is the old name (plan.dwg to plan.dwg.bak): those own files would take
    // the copy, so it moves first, and a record left on the old name costs only the base copy.
    const bool moveFirst = newBase && *newBase == oldPath;
    if (!moveFirst && !workspace::WriteLocalState(folder, &renamed, 1, nullptr)) {
        return false;
    }
    // plan.dwg renamed to "plan" lands on its own base copy, which a name without extension
    // does not keep anyway; every other file of the folder stays.
    const bool overBase = oldBase && *oldBase == newPath;
    if (newPath != oldPath) {
        bool moved = false;
        if (overBase) {
            workspace::CrashPoint("copy.rename");
            moved = ::rename(oldPath.c_str(), newPath.c_str()) == 0;
        } else {
            moved = RenameNoReplace(oldPath, newPath, "copy.rename");
        }
        if (!moved) {
            if (!moveFirst) {
                static_cast<void>(workspace::WriteLocalState(folder, &record, 1, nullptr));
            }
            return false;
        }
    }
    if (moveFirst && !workspace::WriteLocalState(folder, &renamed, 1, nullptr)) {
        // Back to the name the record still gives.
        static_cast<void>(RenameNoReplace(newPath, oldPath, "copy.rename"));
        return false;
    }
    digests_.Forget(oldPath);
    if (oldBase && !overBase) {
        // The base copy is only a cache: when it cannot follow, it goes rather than covering
        // another file of the folder.
        const bool follows =
            newBase && (*newBase == *oldBase || RenameNoReplace(*oldBase, *newBase, "base.rename"));
        if (!follows) {
            workspace::CrashPoint("base.unlink");
            static_cast<void>(::unlink(oldBase->c_str()));
        }
    }
    record.name = newName;
    record.localPath = newPath.string();
    if (caller != nullptr) {
        caller->name = record.name;
        caller->localPath = record.localPath;
    }
    return true;
}

void CloudWorkspace::ListLocalCopies(CloudItemList& out) {
    std::lock_guard guard(lock_);
    out.reserve(out.size() + localCopies_.size());
    for (const auto& [id, record] : localCopies_) {
        out.push_back(std::make_unique<CloudFileInfo>(*record));
    }
}

void CloudWorkspace::ListConflictCopies(CloudItemList& out) {
    std::lock_guard guard(lock_);
    out.reserve(out.size() + conflicts_.size());
    for (const auto& [key, record] : conflicts_) {
        out.push_back(std::make_unique<CloudFileInfo>(*record));
    }
}

std::string CloudWorkspace::MakeConflictName(const std::string& fileName) {
    std::lock_guard guard(lock_);
    return ConflictNameLocked(fileName);
}

std::string CloudWorkspace::ConflictNameLocked(const std::string& fileName) const {
    std::vector<std::string> names;
    names.reserve(conflicts_.size());
    for (const auto& [key, record] : conflicts_) {
        names.push_back(record->name);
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
    return workspace::DeleteCopyInStampFolder(userFolder, localPath);
}

void CloudWorkspace::ScanLocalCopies() {
    const fs::path& user = userFolder_;
    const std::int64_t now = clock_->Seconds();
    ForEachStampFolder(user, [&](FolderScan& scan, std::string_view stamp) {
        std::int32_t inCloud = 1;
        CloudItemPtr record = ReadFolderRecord(scan, stamp, inCloud);
        if (!record) {
            // A download still under way, or a folder the user put files in, has no usable state
            // yet; only an empty shell goes.
            const fs::path folder = user / stamp;
            if (!workspace::HoldsUserFiles(folder)) {
                workspace::RemoveStampFolder(user, folder);
            }
            return;
        }
        if (!CopyExists(scan, stamp, record->localPath)) {
            // Gone by hand, or already deleted while marked as gone from the cloud.
            workspace::ClearOwnFiles(user, user / stamp, record->localPath);
            return;
        }
        if (inCloud == 0) {
            static_cast<void>(DiscardCopyLocked(*record, {}, false));
            return;
        }
        if (MayHaveExpired(stamp, now)) {
            workspace::DropExpiredBaseCopy(record->localPath, stamp, now);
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
        // The loser goes only when the kept copy or the cloud holds its content.
        static_cast<void>(DiscardCopyLocked(*loser, slot->second->fileMD5, false));
    });
}

void CloudWorkspace::ScanConflictCopies() {
    const fs::path& user = userFolder_;
    const fs::path conflict = workspace::ConflictFolder(user);
    if (!IsRealDirectory(conflict)) {
        return;
    }
    ForEachStampFolder(conflict, [&](FolderScan& scan, std::string_view stamp) {
        std::int32_t inCloud = 1;
        CloudItemPtr record = ReadFolderRecord(scan, stamp, inCloud);
        if (!record) {
            return;
        }
        if (inCloud == 0) {
            // Forgotten by the user: it goes.
            if (!workspace::DeleteCopyInStampFolder(user, record->localPath) &&
                !PathExists(record->localPath)) {
                workspace::ClearOwnFiles(user, conflict / stamp, record->localPath);
            }
            return;
        }
        conflicts_.try_emplace(std::string(stamp), std::move(record));
    });
}

std::string CloudWorkspace::ContentMd5(const fs::path& file) {
    return digests_.Md5Of(file);
}

CloudWorkspace::Discarded CloudWorkspace::DiscardCopyLocked(const CloudFileInfo& record,
                                                            const std::string& alsoKept,
                                                            bool markGone,
                                                            std::string* setAsideAs) {
    const fs::path path = record.localPath;
    const fs::path folder = path.parent_path();
    if (!workspace::IsWorkspaceStampFolder(userFolder_, folder)) {
        return Discarded::kKept;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) {
        workspace::ClearOwnFiles(userFolder_, folder, path);
        return Discarded::kMissing;
    }
    const bool inUse = !fs::is_regular_file(status) || platform::IsOpenElsewhere(path);
    const std::string current = digests_.Md5Of(path);
    const auto earlier = setAside_.find(record.id);
    const bool keptElsewhere = SameDigest(current, record.fileMD5) ||
                               SameDigest(current, alsoKept) ||
                               (earlier != setAside_.end() && SameDigest(current, earlier->second));
    if (!inUse) {
        if (keptElsewhere) {
            if (workspace::DeleteCopyInStampFolder(userFolder_, path)) {
                digests_.Forget(path);
                return Discarded::kDeleted;
            }
        } else if (SetAsideLocked(record, false, nullptr, setAsideAs)) {
            workspace::ClearOwnFiles(userFolder_, folder, path);
            return Discarded::kSetAside;
        }
    }
    if (markGone && PathExists(folder / workspace::kLocalStateFileName)) {
        // The next scan deletes it only while its content is still one kept elsewhere.
        CloudFileInfo gone = record;
        if (keptElsewhere) {
            gone.fileMD5 = current;
        }
        static_cast<void>(workspace::WriteLocalState(folder, &gone, 0, nullptr));
    }
    return Discarded::kKept;
}

bool CloudWorkspace::SetAsideLocked(const CloudFileInfo& record, bool keepOriginal,
                                    std::string* digest, std::string* name, std::string* why) {
    const auto fail = [why](std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return false;
    };
    const fs::path conflict = ConflictFolderLocked();
    if (conflict.empty()) {
        const fs::path wanted = workspace::ConflictFolder(userFolder_);
        std::error_code ec;
        return fail(fs::exists(fs::symlink_status(wanted, ec))
                        ? "something other than a folder stands at " + wanted.string()
                        : "no conflict folder could be made at " + wanted.string());
    }
    const std::string conflictName = ConflictNameLocked(record.name);
    if (conflictName.empty() || workspace::SafeLocalName(conflictName) != conflictName ||
        conflictName == workspace::kLocalStateFileName) {
        return fail("no usable conflict name for " + record.name);
    }
    const fs::path folder = workspace::MakeStampFolder(conflict, *clock_);
    if (folder.empty()) {
        return fail("no new folder could be made in " + conflict.string());
    }
    const fs::path target = folder / conflictName;
    auto copy = std::make_unique<CloudFileInfo>(record);
    copy->name = conflictName;
    copy->localPath = target.string();
    copy->syncState = kSyncConflicted;
    const auto undo = [&](std::string reason) {
        std::error_code ec;
        workspace::CrashPoint("conflict.unlink");
        fs::remove(target, ec);
        workspace::CrashPoint("state.unlink");
        fs::remove(folder / workspace::kLocalStateFileName, ec);
        workspace::CrashPoint("folder.rmdir");
        static_cast<void>(::rmdir(folder.c_str()));
        return fail(std::move(reason));
    };
    // The record first: a crash before the move leaves the copy where it was.
    if (!workspace::WriteLocalState(folder, copy.get(), 1, nullptr)) {
        return undo("its state file could not be written in " + folder.string());
    }
    if (!keepOriginal) {
        workspace::CrashPoint("conflict.rename");
    }
    if (keepOriginal ? !CopyWhole(record.localPath, target, "conflict.write")
                     : ::rename(record.localPath.c_str(), target.c_str()) != 0) {
        return undo("it could not be " + std::string(keepOriginal ? "copied" : "moved") + " to " +
                    target.string());
    }
    if (digest != nullptr) {
        *digest = digests_.Md5Of(target);
        if (digest->empty()) {
            return undo("its copy could not be read back from " + target.string());
        }
    }
    if (!keepOriginal) {
        digests_.Forget(record.localPath);
    }
    conflicts_.try_emplace(folder.filename().string(), std::move(copy));
    if (name != nullptr) {
        *name = conflictName;
    }
    return true;
}

bool CloudWorkspace::PrepareDownload(const CloudFileInfo& cloud, DownloadPlan& plan) {
    plan = {};
    const std::string name = workspace::SafeLocalName(cloud.name);
    if (name.empty() || name == workspace::kLocalStateFileName) {
        return false;
    }
    const std::int32_t state = ComputeState(cloud);
    std::lock_guard guard(lock_);
    if (userFolder_.empty() || !IsRealDirectory(userFolder_)) {
        return false;
    }
    const fs::path folder = workspace::MakeStampFolder(userFolder_, *clock_);
    if (folder.empty()) {
        return false;
    }
    if (state == kSyncConflicted) {
        const auto it = localCopies_.find(cloud.id);
        std::string digest;
        if (it != localCopies_.end()) {
            // Without the conflict copy the download would replace the only place of the edit.
            std::string why;
            if (!SetAsideLocked(*it->second, true, &digest, &plan.setAsideAs, &why)) {
                workspace::CrashPoint("folder.rmdir");
                static_cast<void>(::rmdir(folder.c_str()));
                plan.notSetAside = why.empty() ? "it could not be copied" : std::move(why);
                return false;
            }
            setAside_[cloud.id] = digest;
        }
    }
    plan.target = folder / name;
    if (cloud.fileMD5.empty()) {
        return true;
    }
    for (const auto& [id, record] : localCopies_) {
        if (!platform::EqualsIgnoreAsciiCase(record->fileMD5, cloud.fileMD5)) {
            continue;
        }
        const auto base = workspace::BaseCopyPath(record->localPath);
        if (!base || !PathExists(*base)) {
            continue;
        }
        // A base copy that no longer holds that content is not used.
        plan.reuse = CopyWhole(*base, plan.target, "reuse.write") &&
                     SameDigest(digests_.Md5Of(plan.target), cloud.fileMD5);
        if (!plan.reuse) {
            workspace::CrashPoint("partial.unlink");
            std::error_code ec;
            fs::remove(plan.target, ec);
        }
        break;
    }
    return true;
}

bool CloudWorkspace::PrepareUploadCopy(const CloudFileInfo& record, fs::path& copy) {
    copy.clear();
    if (record.localPath.empty()) {
        return false;
    }
    std::lock_guard guard(lock_);
    if (userFolder_.empty()) {
        return false;
    }
    const fs::path source = record.localPath;
    // A name the workspace keeps for its own files is staged under its safe form, so that the
    // copy never takes the place of the folder's "file.cfg"; the service still gets the source's
    // own name.
    const std::string name = workspace::SafeLocalName(source.filename().string());
    const fs::path folder = workspace::MakeStampFolder(userFolder_, *clock_);
    if (folder.empty() || name.empty()) {
        if (!folder.empty()) {
            workspace::CrashPoint("folder.rmdir");
            static_cast<void>(::rmdir(folder.c_str()));
        }
        return true;
    }
    if (CopyWhole(source, folder / name, "upload.write")) {
        copy = folder / name;
    } else {
        workspace::CrashPoint("folder.rmdir");
        static_cast<void>(::rmdir(folder.c_str()));
    }
    return true;
}

void CloudWorkspace::RecordLocalFile(CloudFileInfo& record, std::string* setAsideAs,
                                     std::string_view writtenMd5) {
    if (setAsideAs != nullptr) {
        setAsideAs->clear();
    }
    std::lock_guard guard(lock_);
    auto added = std::make_unique<CloudFileInfo>(record);
    added->version.clear();
    added->attribute = -1;
    added->isFolder = false;
    std::optional<CopyFlush> copyFlush;
    if (PathExists(added->localPath)) {
        if (added->fileMD5.empty()) {
            added->fileMD5 = writtenMd5.empty() ? digests_.Md5Of(added->localPath) : writtenMd5;
        }
        copyFlush.emplace(added->localPath);
    }
    // The copy is flushed while its record's bytes are, before the record is renamed into place,
    // and in any case before anything else happens.
    const auto flushCopy = [&copyFlush] {
        if (copyFlush) {
            copyFlush->Finish();
        }
    };
    fs::path folder = fs::path(added->localPath).parent_path();
    // A transfer that finishes after sign-out belongs to no open table; its state is kept on disk
    // for that user's next scan.
    const bool ours = workspace::IsWorkspaceStampFolder(userFolder_, folder) &&
                      folder.parent_path() == userFolder_;
    if (!ours) {
        if (IsRealDirectory(folder) && workspace::IsValidStampName(folder.filename().string())) {
            static_cast<void>(workspace::WriteLocalState(folder, added.get(), 1, nullptr,
                                                         kSyncRecordFolder, flushCopy));
        }
        flushCopy();
        return;
    }
    // The new copy's record first: a crash from here on leaves two records, and the next scan
    // keeps the later one and lets the other go only when nothing of the user's is lost. The
    // record's bytes are flushed before the rename; the rename reaches the disk with the file
    // system's next commit (the next transfer's flush at the latest). A power cut before that
    // brings back the folder without its record, which a scan leaves alone.
    static_cast<void>(
        workspace::WriteLocalState(folder, added.get(), 1, nullptr, kSyncRecordFolder, flushCopy));
    flushCopy();
    if (const auto it = localCopies_.find(added->id); it != localCopies_.end()) {
        const CloudItemPtr older = std::move(it->second);
        localCopies_.erase(it);
        if (!SameFile(older->localPath, added->localPath)) {
            const Discarded result = DiscardCopyLocked(*older, added->fileMD5, true, setAsideAs);
            const fs::path olderFolder = fs::path(older->localPath).parent_path();
            // A file keeps the stamp folder of its first download.
            if ((result == Discarded::kDeleted || result == Discarded::kSetAside) &&
                olderFolder != folder && olderFolder.parent_path() == userFolder_ &&
                !PathExists(olderFolder) && RenameNoReplace(folder, olderFolder, "folder.rename")) {
                digests_.Forget(added->localPath);
                folder = olderFolder;
                added->localPath = (folder / fs::path(added->localPath).filename()).string();
                record.localPath = added->localPath;
                static_cast<void>(
                    workspace::WriteLocalState(folder, added.get(), 1, nullptr, kSyncRecordFolder));
            }
        }
    }
    setAside_.erase(added->id);
    if (PathExists(added->localPath)) {
        if (const auto base = workspace::BaseCopyPath(added->localPath)) {
            static_cast<void>(CopyWhole(added->localPath, *base, "base.write"));
        }
    }
    const std::int32_t id = added->id;
    localCopies_[id] = std::move(added);
}

}  // namespace tolva
