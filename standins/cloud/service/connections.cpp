/*
 * Ends the accepted connections of a server by port. It lists this process's descriptors under
 * /proc/self/fd, parses each entry name as a number, and shuts down those that are connected
 * sockets with the given local port. IsConnectionOnPort needs all of these: fstat reports a
 * socket, getsockname gives a port equal to the one asked for (through LocalPort, which reads IPv4
 * and IPv6 addresses), and getpeername succeeds. The last test leaves out the listening socket,
 * which has no peer.
 */
#include "connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace tolva::cloud {

namespace {

int LocalPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        return ntohs(in->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        return ntohs(in6->sin6_port);
    }
    // -1 can never match, because ShutDownAcceptedConnections returns at once for a port of zero
    // or less.
    return -1;
}

bool IsConnectionOnPort(int fd, int port) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        LocalPort(local) != port) {
        return false;
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace

void ShutDownAcceptedConnections(int port) {
    // The directory stream's own descriptor appears in the listing too; it is not a socket, so
    // S_ISSOCK passes over it.
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
    if (!fds || port <= 0) {
        return;
    }
    while (const dirent* entry = ::readdir(fds.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips ".", ".." and any name that is not made only of digits.
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        // Checked right before the shutdown: a client socket of this process has another local
        // port, so a number reused meanwhile cannot name one of them.
        if (IsConnectionOnPort(static_cast<int>(fd), port)) {
            (void)::shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
}

}  // namespace tolva::cloud
