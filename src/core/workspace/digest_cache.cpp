#include "workspace/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <tolva/platform/fd.h>

#include "identity/md5.h"

namespace tolva::workspace {

namespace {

// Writes within this long before the hashing began may share its timestamp tick: file systems
// with nanosecond times stamp from a clock a few milliseconds coarse; others keep whole seconds
// (or two), seen as times without a fraction.
constexpr std::int64_t kRacyWindowNs = 100'000'000;
constexpr std::int64_t kRacyWindowWholeSecondsNs = 2'000'000'000;
constexpr std::int64_t kSecondNs = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

template <typename Identity>
Identity IdentityOf(const struct stat& info) {
    Identity id;
    id.size = static_cast<std::int64_t>(info.st_size);
    id.mtimeNs = Nanoseconds(info.st_mtim);
    id.ctimeNs = Nanoseconds(info.st_ctim);
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    return id;
}

// The digest of the file's content, read through one descriptor; empty when it cannot be read or
// its length changes while it is read. `held` tells whether it was the file `before` describes
// from the opening to the end of the reading.
template <typename Identity>
std::string HashFile(const std::string& file, const Identity& before, bool& held) {
    held = false;
    // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return {};
    }
    std::string md5 = Md5HexOfOpenFile(fd.Get(), static_cast<std::uint64_t>(opened.st_size));
    struct stat after {};
    if (md5.empty() || ::fstat(fd.Get(), &after) != 0 || after.st_size != opened.st_size) {
        return {};
    }
    held = IdentityOf<Identity>(opened) == before && IdentityOf<Identity>(after) == before;
    return md5;
}

}  // namespace

std::string DigestCache::Md5Of(const std::filesystem::path& file) {
    return Md5Of(file.string(), nullptr);
}

std::string DigestCache::Md5Of(const std::string& file, bool* missing) {
    struct stat info {};
    const bool found = ::stat(file.c_str(), &info) == 0;
    if (missing != nullptr) {
        *missing = !found;
    }
    if (!found || !S_ISREG(info.st_mode)) {
        std::lock_guard guard(lock_);
        entries_.erase(file);
        return {};
    }
    const auto before = IdentityOf<Identity>(info);
    {
        std::lock_guard guard(lock_);
        if (const auto it = entries_.find(file); it != entries_.end()) {
            if (it->second.identity == before) {
                return it->second.md5;
            }
            entries_.erase(it);
        }
    }
    const std::int64_t hashStart = NowNs();
    bool held = false;
    std::string md5 = HashFile(file, before, held);
    std::lock_guard guard(lock_);
    ++filesHashed_;
    // Kept only when the file held still while it was read and its last write is safely older
    // than the reading.
    const std::int64_t window =
        before.mtimeNs % kSecondNs == 0 ? kRacyWindowWholeSecondsNs : kRacyWindowNs;
    if (!md5.empty() && held && before.mtimeNs < hashStart - window &&
        before.ctimeNs < hashStart - window) {
        entries_[file] = Entry{before, md5};
    }
    return md5;
}

void DigestCache::Forget(const std::filesystem::path& file) {
    std::lock_guard guard(lock_);
    entries_.erase(file.string());
}

void DigestCache::Clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

void DigestCache::KeepOnlyInside(const std::filesystem::path& folder) {
    std::string prefix = folder.string();
    if (!prefix.ends_with('/')) {
        prefix += '/';
    }
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const auto& entry) { return !entry.first.starts_with(prefix); });
}

std::uint64_t DigestCache::FilesHashed() const {
    std::lock_guard guard(lock_);
    return filesHashed_;
}

}  // namespace tolva::workspace
