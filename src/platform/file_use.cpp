#include "tolva/platform/file_use.h"

#include <fcntl.h>

#include <cerrno>

#include "tolva/platform/fd.h"

namespace tolva::platform {

bool IsOpenElsewhere(const std::filesystem::path& path) {
    // Non-blocking: opening a file someone holds a lease on would otherwise wait for the lease
    // break. No following links: removing a link never touches what it points to.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        return errno == EWOULDBLOCK;
    }
    // A write lease is refused while any other descriptor of the file is open.
    if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
        static_cast<void>(::fcntl(fd.Get(), F_SETLEASE, F_UNLCK));
        return false;
    }
    return errno == EAGAIN;
}

}  // namespace tolva::platform
