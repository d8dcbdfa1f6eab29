/*
 * Descriptor helpers: a write loop that survives short writes and signals, a writeback hint, and
 * whole-file reads bounded by a byte limit. Failures are reported through Error.
 */
#include "tolva/platform/fd.h"

#include <fcntl.h>

#include <array>
#include <cerrno>

namespace tolva::platform {

bool WriteAll(int fd, std::string_view bytes) {
    // write may take fewer bytes than offered, so the loop drops what was written and goes on.
    // EINTR retries; any other error returns false after part of the data may already be written.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// This only starts writing the range out and does not wait for it. Its result is ignored.
void StartWriteback(int fd, std::int64_t offset, std::int64_t length) {
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, Error* error) {
    // npos as the limit means no bound in practice.
    return ReadWholeFile(file, bytes, std::string::npos, error);
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, std::size_t limit,
                   Error* error) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return FailErrno(error, "cannot read", file);
    }
    std::string content;
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailErrno(error, "cannot read", file);
        }
        if (n == 0) {
            bytes = std::move(content);
            return true;
        }
        // Written as a subtraction so that content.size() + n cannot overflow. With a limit of
        // 10000, a second 8192-byte chunk exceeds the 1808 left and fails with EFBIG, leaving
        // `bytes` untouched.
        if (static_cast<std::size_t>(n) > limit - content.size()) {
            return FailErrno(error, "cannot read", file, EFBIG);
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace tolva::platform
