#pragma once
// Named mutex shared by every process of the user (Windows' session-wide named mutex), made of
// flock on a lock file in the user's runtime folder.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "tolva/platform/error.h"
#include "tolva/platform/fd.h"

namespace tolva::platform {

// $XDG_RUNTIME_DIR, else a folder of the user's own in the temporary folder (created 0700).
[[nodiscard]] std::filesystem::path UserRuntimeDir();

class NamedMutex {
public:
    // Creates or opens the mutex without taking it. `dir` replaces the runtime folder (tests).
    [[nodiscard]] static std::optional<NamedMutex> Open(std::string_view name,
                                                        const std::filesystem::path& dir = {},
                                                        Error* error = nullptr);
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();  // releases and closes

    // Polls until the lock is taken or the time is up; true when held.
    [[nodiscard]] bool TryLockFor(std::chrono::milliseconds timeout);
    void Unlock();
    [[nodiscard]] bool IsLocked() const { return locked_; }
    [[nodiscard]] const std::filesystem::path& LockFile() const { return lockFile_; }

private:
    NamedMutex(int fd, std::filesystem::path lockFile) : fd_(fd), lockFile_(std::move(lockFile)) {}
    UniqueFd fd_;
    bool locked_ = false;
    std::filesystem::path lockFile_;
};

}  // namespace tolva::platform
