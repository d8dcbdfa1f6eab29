#include "package/staged_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <system_error>
#include <unordered_set>

#include <tolva/platform/fd.h>
#include <tolva/platform/text.h>

namespace tolva::package {

namespace fs = std::filesystem;

namespace {

// Beside the temporaries while a run stages them: a run cut short leaves it, and the next start
// knows there is something to clean.
constexpr const char* kStagingMarker = ".qarnstart-staging";
constexpr std::size_t kRandomPart = 6;
constexpr std::uint32_t kAttrReadOnly = 0x01;
// Entries from this size on start for the disk as soon as they are written.
constexpr std::uint32_t kEarlyWritebackFrom = 128 * 1024;

bool Fail(Failure* failure, int reason, std::string message) {
    if (failure != nullptr) {
        failure->reason = reason;
        failure->message = std::move(message);
    }
    return false;
}

bool FailErrno(Failure* failure, const std::string& what, const fs::path& path) {
    return Fail(failure, kFileError, what + " " + path.string() + ": " + std::strerror(errno));
}

// The entry's MS-DOS date and time as local time; now when it cannot be converted.
std::time_t DosTime(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59) {
        return std::time(nullptr);
    }
    const std::time_t result = std::mktime(&tm);
    return result == static_cast<std::time_t>(-1) ? std::time(nullptr) : result;
}

bool EndsWithExe(const std::string& name) {
    return name.size() >= 4 &&
           platform::EqualsIgnoreAsciiCase(std::string_view(name).substr(name.size() - 4), ".exe");
}

// Permissions of a written file. A Unix-made entry says its own (read-only and the owner's
// execute bit kept); any other keeps what the file it replaces had, since a package made on
// Windows knows nothing of modes; a new program (they keep their Windows names) is executable,
// and the read-only attribute is kept.
mode_t FileMode(const EntryRecord& entry, const fs::path& target, const struct stat* replaced) {
    if (const std::uint32_t unix = entry.UnixMode(); unix != 0) {
        const bool writable = (unix & S_IWUSR) != 0;
        const bool executable = (unix & S_IXUSR) != 0;
        return (writable ? 0644 : 0444) | (executable ? 0111 : 0);
    }
    if (replaced != nullptr && S_ISREG(replaced->st_mode)) {
        return replaced->st_mode & 0777;
    }
    const mode_t readOnly = (entry.externalAttributes & kAttrReadOnly) != 0 ? 0222 : 0;
    return (EndsWithExe(target.filename().string()) ? 0755 : 0644) & ~readOnly;
}

bool IsRandomPart(std::string_view text) {
    return text.size() == kRandomPart && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0;
           });
}

// A folder entry for the destination itself ("./", "C:\\") asks for nothing.
bool NamesDestination(const fs::path& folder, const EntryRecord& entry) {
    return entry.IsDirectory() && !PackageReader::TargetPath(folder, entry.name + "x").empty();
}

// The temporary's name is short, so a name too long for the file system would only fail at its
// rename, when the files before it are already in place: refused now.
bool NameFits(const fs::path& target, Failure* failure) {
    const long longestName = ::pathconf(target.parent_path().c_str(), _PC_NAME_MAX);
    if (target.filename().string().size() >
            static_cast<std::size_t>(longestName > 0 ? longestName : NAME_MAX) ||
        target.string().size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return FailErrno(failure, "name too long:", target);
    }
    return true;
}

// Sets the written file's mode and time and starts writing it out, then closes it.
bool FinishTemporary(platform::UniqueFd& fd, const EntryRecord& entry, const fs::path& target,
                     const struct stat* replaced, Failure* failure) {
    const int out = fd.Get();
    const std::time_t modified = DosTime(entry.dosDate, entry.dosTime);
    const timespec times[2] = {{0, UTIME_NOW}, {modified, 0}};
    if (::fchmod(out, FileMode(entry, target, replaced)) != 0) {
        return FailErrno(failure, "mode not set on", target);
    }
    if (::futimens(out, times) != 0) {
        return FailErrno(failure, "time not set on", target);
    }
    // Starts writing it out now, while the next entries are inflated, so the one sync before the
    // renames finds little left to do. A small file is left to that sync, which sends many of
    // them to the disk together instead of one request each.
    if (entry.size >= kEarlyWritebackFrom) {
        platform::StartWriteback(out);
    }
    if (!fd.Close()) {
        return FailErrno(failure, "not written:", target);
    }
    return true;
}

// Writes the entry, checked whole, to a new temporary beside `target`: its path in `temporary`.
// Nothing is left behind when it fails.
bool WriteTemporary(const PackageReader& reader, int index, const fs::path& target,
                    const struct stat* replaced, std::string& temporary, Failure* failure) {
    std::string pattern =
        (target.parent_path() / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    platform::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return FailErrno(failure, "file not created next to", target);
    }
    struct RemoveUnlessKept {
        const std::string& path;
        bool keep = false;
        ~RemoveUnlessKept() {
            if (!keep) {
                (void)::unlink(path.c_str());
            }
        }
    } guard{pattern};

    const int out = fd.Get();
    const auto write = [out](const unsigned char* data, std::size_t size) {
        return platform::WriteAll(out, std::string_view(reinterpret_cast<const char*>(data), size));
    };
    if (!reader.ReadEntry(index, write, failure)) {
        if (failure != nullptr && failure->reason == kFileError) {
            failure->message += std::string(": ") + std::strerror(errno);
        }
        return false;
    }
    if (!FinishTemporary(fd, *reader.Entry(index), target, replaced, failure)) {
        return false;
    }
    guard.keep = true;
    temporary = pattern;
    return true;
}

}  // namespace

bool IsStagingTemporary(const std::string& name) {
    const std::string_view prefix(kTemporaryPrefix);
    if (name.size() == prefix.size() + kRandomPart && name.compare(0, prefix.size(), prefix) == 0) {
        return IsRandomPart(std::string_view(name).substr(prefix.size()));
    }
    // The earlier form: ".<target>.tolva-XXXXXX".
    const std::string_view earlier = ".tolva-";
    return name.size() > 1 + earlier.size() + kRandomPart && name.front() == '.' &&
           name.compare(name.size() - kRandomPart - earlier.size(), earlier.size(), earlier) == 0 &&
           IsRandomPart(std::string_view(name).substr(name.size() - kRandomPart));
}

int RemoveStagingTemporaries(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if ((IsStagingTemporary(name) || name == kStagingMarker) &&
            it->symlink_status(ec).type() == fs::file_type::regular) {
            found.push_back(it->path());
        }
    }
    for (const fs::path& path : found) {
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

bool StagingInterrupted(const fs::path& folder) {
    struct stat st {};
    return ::lstat((folder / kStagingMarker).c_str(), &st) == 0;
}

// The names of one folder, read once per run, with what this run adds to it.
struct StagedInstall::FolderNames {
    std::unordered_set<std::string> exact;
    // Case-folded name to the smallest name that folds to it.
    std::unordered_map<std::string, std::string> folded;

    void Add(const std::string& name) {
        exact.insert(name);
        auto [it, added] = folded.emplace(platform::AsciiLower(name), name);
        if (!added && name < it->second) {
            it->second = name;
        }
    }
};

StagedInstall::StagedInstall(fs::path folder) : folder_(std::move(folder)) {}

StagedInstall::~StagedInstall() {
    if (!done_) {
        Abandon();
    }
}

std::string StagedInstall::MatchName(const fs::path& at, const std::string& part) {
    auto& names = names_[at.string()];
    if (!names) {
        names = std::make_unique<FolderNames>();
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.c_str()), &::closedir);
        while (dir != nullptr) {
            const dirent* found = ::readdir(dir.get());
            if (found == nullptr) {
                break;
            }
            const std::string name = found->d_name;
            if (name != "." && name != "..") {
                names->Add(name);
            }
        }
    }
    if (names->exact.count(part) != 0) {
        return part;
    }
    const auto other = names->folded.find(platform::AsciiLower(part));
    return other != names->folded.end() ? other->second : part;
}

void StagedInstall::Note(const fs::path& at, const std::string& name) {
    auto& names = names_[at.string()];
    if (names) {
        names->Add(name);
    }
}

bool StagedInstall::MakeFolders(const fs::path& relative, Failure* failure) {
    // The destination itself is the caller's (it may well be a link to the real one): made
    // when missing, as it is.
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) {
        if (::mkdir(folder_.c_str(), 0755) != 0) {
            return FailErrno(failure, "folder not created:", folder_);
        }
        madeFolders_.push_back(folder_);
    }
    fs::path at = folder_;
    for (const fs::path& part : relative) {
        const fs::path parent = at;
        at /= part;
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                return Fail(failure, kDamaged,
                            "a folder of the entry is a symbolic link: " + at.string());
            }
            if (!S_ISDIR(st.st_mode)) {
                return Fail(failure, kFileError,
                            "a file stands where a folder goes: " + at.string());
            }
            continue;
        }
        if (byTarget_.count(at.string()) != 0) {
            return Fail(failure, kFileError,
                        "a file of the package stands where a folder goes: " + at.string());
        }
        if (::mkdir(at.c_str(), 0755) != 0) {
            return FailErrno(failure, "folder not created:", at);
        }
        madeFolders_.push_back(at);
        // Whatever the umask says, the owner can enter and fill what it made.
        if (::lstat(at.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
            (void)::chmod(at.c_str(), (st.st_mode & 07777) | S_IRWXU);
        }
        Note(parent, part.string());
    }
    return true;
}

bool StagedInstall::Stage(const PackageReader& reader, int index, Failure* failure) {
    const EntryRecord* entry = reader.Entry(index);
    if (entry == nullptr) {
        return Fail(failure, kFileError, "no such entry");
    }
    const fs::path named = PackageReader::TargetPath(folder_, entry->name);
    if (named.empty()) {
        if (NamesDestination(folder_, *entry)) {
            return true;
        }
        return Fail(failure, kDamaged, "entry name leaves the destination or names nothing");
    }
    if (!MarkStaging(failure)) {
        return false;
    }
    const fs::path relative = CaseMatched(named);
    if (entry->IsDirectory()) {
        return MakeFolders(relative, failure);
    }
    // Never made: a link could point anywhere.
    if (entry->IsSymbolicLink()) {
        return true;
    }
    return MakeFolders(relative.parent_path(), failure) &&
           StageFile(reader, index, folder_ / relative, failure);
}

bool StagedInstall::MarkStaging(Failure* failure) {
    if (marked_) {
        return true;
    }
    // Made before the first temporary, so that a run cut short is found and cleaned.
    if (!MakeFolders({}, failure)) {
        return false;
    }
    const platform::UniqueFd marker(::open((folder_ / kStagingMarker).c_str(),
                                           O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!marker.Valid()) {
        return FailErrno(failure, "not writable:", folder_);
    }
    marked_ = true;
    return true;
}

fs::path StagedInstall::CaseMatched(const fs::path& named) {
    // Packages are made for an installation whose names ignore case: "bin/qarncloud.DLL"
    // replaces "Bin/QarnCloud.dll" rather than landing beside it.
    fs::path relative;
    fs::path at = folder_;
    for (const fs::path& part : named.lexically_relative(folder_)) {
        const std::string chosen = MatchName(at, part.string());
        at /= chosen;
        relative /= chosen;
    }
    return relative;
}

bool StagedInstall::StageFile(const PackageReader& reader, int index, const fs::path& target,
                              Failure* failure) {
    if (!NameFits(target, failure)) {
        return false;
    }
    struct stat st {};
    const bool replacing = ::lstat(target.c_str(), &st) == 0;
    if (replacing && S_ISDIR(st.st_mode)) {
        return Fail(failure, kFileError, "a folder stands where a file goes: " + target.string());
    }
    std::string temporary;
    if (!WriteTemporary(reader, index, target, replacing ? &st : nullptr, temporary, failure)) {
        return false;
    }
    Keep(reader.Entry(index)->name, target, temporary, replacing);
    return true;
}

void StagedInstall::Keep(const std::string& entryName, const fs::path& target,
                         const std::string& temporary, bool replacing) {
    if (const auto earlier = byTarget_.find(target.string()); earlier != byTarget_.end()) {
        // A later entry for the same target wins, as writing them in turn would have it.
        Staged& staged = staged_[earlier->second];
        (void)::unlink(staged.temporary.c_str());
        staged.entryName = entryName;
        staged.temporary = temporary;
        return;
    }
    byTarget_.emplace(target.string(), staged_.size());
    staged_.push_back(Staged{entryName, target.string(), temporary, replacing, false});
    Note(target.parent_path(), target.filename().string());
}

void StagedInstall::Skip(std::size_t index) {
    if (index < staged_.size() && !staged_[index].skipped) {
        staged_[index].skipped = true;
        (void)::unlink(staged_[index].temporary.c_str());
    }
}

bool StagedInstall::Commit(Failure* failure) {
    // One sync makes every temporary durable before the first rename: a crash among the renames
    // leaves whole files only, and the package, still there, applies again.
    {
        const platform::UniqueFd root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.Valid() || ::syncfs(root.Get()) != 0) {
            return FailErrno(failure, "not made durable:", folder_);
        }
    }
    for (Staged& staged : staged_) {
        if (staged.skipped) {
            continue;
        }
        if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
            return FailErrno(failure, "not put in place:", staged.target);
        }
        staged.temporary.clear();
    }
    done_ = true;
    (void)::unlink((folder_ / kStagingMarker).c_str());
    return true;
}

void StagedInstall::Abandon() {
    for (Staged& staged : staged_) {
        if (!staged.temporary.empty() && !staged.skipped) {
            (void)::unlink(staged.temporary.c_str());
        }
        staged.temporary.clear();
    }
    if (marked_) {
        (void)::unlink((folder_ / kStagingMarker).c_str());
        marked_ = false;
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        (void)::rmdir(it->c_str());
    }
    madeFolders_.clear();
    done_ = true;
}

}  // namespace tolva::package
