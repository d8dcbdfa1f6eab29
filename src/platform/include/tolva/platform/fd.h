#pragma once
// POSIX file descriptors: one owner that closes them, and the read and write loops every reader
// and writer needs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tolva/platform/error.h"

namespace tolva::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool Valid() const { return fd_ >= 0; }
    [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now; false when close reported an error (a write the disk refused at last).
    [[nodiscard]] bool Close() {
        if (fd_ < 0) {
            return true;
        }
        return ::close(std::exchange(fd_, -1)) == 0;
    }

private:
    int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes; false on an error (errno tells).
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Asks the kernel to start writing the file's changed pages (`length` bytes from `offset`; 0: to
// the end) to disk and returns at once, so that a later sync of it, or of another file, waits for
// both writes together instead of one after the other. Nothing is promised until that sync.
void StartWriteback(int fd, std::int64_t offset = 0, std::int64_t length = 0);

// The whole content of a file; `bytes` is untouched on failure. With `limit`, a file longer than
// that fails (EFBIG) without being read further.
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes,
                                 Error* error = nullptr);
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes,
                                 std::size_t limit, Error* error);

}  // namespace tolva::platform
