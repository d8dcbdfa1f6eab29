/*
 * Provides a mutex shared across processes, built on flock over one lock file per name. Open turns
 * the name into a plain file name inside the runtime folder (XDG_RUNTIME_DIR or a private per-user
 * temp folder) and opens the file. The returned NamedMutex owns the descriptor. TryLockFor polls a
 * non-blocking flock until it succeeds or the deadline passes. Unlock, the destructor and move
 * assignment release the lock. Each Open makes its own open file description, so two instances in
 * one process also exclude each other.
 */
#include "tolva/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "tolva/platform/fd.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;

// Retry interval while waiting; the last sleep is cut to the time left.
constexpr auto kPollInterval = std::chrono::milliseconds(15);
// Leaves room for the suffix below within the usual 255-byte file name limit.
constexpr std::size_t kMaxNameBytes = 200;

// Only ASCII letters, digits, '-', '_' and '.' are kept; any other byte, '/' and non-ASCII
// included, becomes '_'.
bool IsSafeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Always 16 lowercase digits, zero-padded, most significant first.
std::string Hex64(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        out[15 - i] = kDigits[(v >> (i * 4)) & 0xF];
    }
    return out;
}

// Any name maps to one plain file name; long names keep a hash of the whole so they stay apart.
std::string SafeFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        out.push_back(IsSafeChar(c) ? c : '_');
    }
    // An empty name maps to "_", so the file is never just ".lock".
    if (out.empty()) {
        out = "_";
    }
    // The hash is taken over the original bytes, not the sanitized ones. For a 250-byte name, 200
    // kept bytes plus "-" and 16 hex digits give 217, and 222 with ".lock".
    if (out.size() > kMaxNameBytes) {
        std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a: stable across processes
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        out.resize(kMaxNameBytes);
        out += "-" + Hex64(hash);
    }
    return out;
}

// Our own private folder, or empty when the path is taken by something we must not trust.
fs::path PrivateTempDir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
        return {};
    }
    dir /= "tolva-" + std::to_string(::getuid());
    // Creating the folder with 0700 succeeds only when it is new; an existing path is checked
    // below.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return dir;
    }
    if (errno != EEXIST) {
        return {};
    }
    struct stat st {};
    // lstat does not follow links, so a link at this path is rejected; the path must be a
    // directory owned by this uid.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    // An existing own folder open to group or others is narrowed to 0700, and is refused if that
    // fails.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return {};
    }
    return dir;
}

}  // namespace

fs::path UserRuntimeDir() {
    try {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        // XDG_RUNTIME_DIR counts only when set, non-empty and a directory; any exception yields an
        // empty path, which makes Open fail.
        if (xdg != nullptr && *xdg != '\0') {
            std::error_code ec;
            if (fs::is_directory(xdg, ec)) {
                return xdg;
            }
        }
        return PrivateTempDir();
    } catch (...) {
        return {};
    }
}

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, const fs::path& dir,
                                           Error* error) {
    try {
        const fs::path folder = dir.empty() ? UserRuntimeDir() : dir;
        if (folder.empty()) {
            Fail(error, "no private runtime folder for lock files");
            return std::nullopt;
        }
        fs::path file = folder / (SafeFileName(name) + ".lock");
        // O_NOFOLLOW refuses a link at the lock path; a new file gets 0600; O_CLOEXEC keeps exec'd
        // children from holding the lock.
        UniqueFd fd(
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
        if (!fd.Valid()) {
            FailErrno(error, "cannot open", file);
            return std::nullopt;
        }
        return NamedMutex(fd.Release(), std::move(file));
    } catch (const std::exception& e) {
        Fail(error, e.what());
        return std::nullopt;
    }
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::move(other.fd_)),
      locked_(std::exchange(other.locked_, false)),
      lockFile_(std::move(other.lockFile_)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        // Our own lock is released first; the move then closes our old descriptor.
        Unlock();
        fd_ = std::move(other.fd_);
        locked_ = std::exchange(other.locked_, false);
        lockFile_ = std::move(other.lockFile_);
    }
    return *this;
}

NamedMutex::~NamedMutex() {
    Unlock();
}

bool NamedMutex::TryLockFor(std::chrono::milliseconds timeout) {
    // Not counted: a second call while held takes nothing more, and one Unlock releases it.
    if (locked_) {
        return true;
    }
    if (!fd_.Valid()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // At least one attempt is made, even with a zero timeout.
        if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // Any other error, such as EBADF, fails at once without waiting.
        if (errno != EWOULDBLOCK) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

void NamedMutex::Unlock() {
    if (locked_) {
        ::flock(fd_.Get(), LOCK_UN);
        locked_ = false;
    }
}

}  // namespace tolva::platform
