#include "workspace/digest_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <optional>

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
std::optional<Identity> Identify(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    Identity id;
    id.size = static_cast<std::int64_t>(info.st_size);
    id.mtimeNs = Nanoseconds(info.st_mtim);
    id.ctimeNs = Nanoseconds(info.st_ctim);
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    return id;
}

}  // namespace

std::string DigestCache::Md5Of(const std::filesystem::path& file) {
    const std::string key = file.string();
    const auto before = Identify<Identity>(file);
    if (!before) {
        Forget(file);
        return {};
    }
    {
        std::lock_guard guard(lock_);
        if (const auto it = entries_.find(key); it != entries_.end()) {
            if (it->second.identity == *before) {
                return it->second.md5;
            }
            entries_.erase(it);
        }
    }
    const std::int64_t hashStart = NowNs();
    std::string md5 = Md5HexOfFile(file);
    const auto after = Identify<Identity>(file);
    std::lock_guard guard(lock_);
    ++filesHashed_;
    // Kept only when the file held still while it was read and its last write is safely older
    // than the reading.
    const std::int64_t window =
        before->mtimeNs % kSecondNs == 0 ? kRacyWindowWholeSecondsNs : kRacyWindowNs;
    if (!md5.empty() && after && *after == *before && before->mtimeNs < hashStart - window &&
        before->ctimeNs < hashStart - window) {
        entries_[key] = Entry{*before, md5};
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

std::uint64_t DigestCache::FilesHashed() const {
    std::lock_guard guard(lock_);
    return filesHashed_;
}

}  // namespace tolva::workspace
