/*
 * Starts a program as a child with separate pipes for its standard input, output and error (error
 * optionally a pseudo-terminal), then collects both outputs until they end or a deadline passes.
 * The constructor forks and execs, hands the child its whole input at once and closes it. Finish
 * polls the two read ends, reaps the child and fills a CliResult. The destructor kills and reaps
 * any child Finish did not reap. Signal works only between construction and Finish, while pid_
 * still names the child.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace tolva::cli_testing {

namespace {

// Resetting fd to -1 makes a second call, from Finish and then the destructor, do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& input, bool errIsTerminal) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // On any failure here pid_, out_ and err_ stay -1, so Finish returns at once with exitCode -1
    // and empty output.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (errIsTerminal) {
        if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) {
            return;
        }
        (void)::fcntl(err[0], F_SETFD, FD_CLOEXEC);
        (void)::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(
            const_cast<char*>(arg.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    args.push_back(nullptr);
    // dup2 copies lose close-on-exec, so descriptors 0 to 2 survive execv while every other
    // descriptor made here closes; a failed execv exits with 127.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // putenv adds to the environment the child inherited, and execv passes that environment
        // on.
        for (const auto& entry : env) {
            ::putenv(
                const_cast<char*>(entry.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // Small inputs only (a password): the pipe takes them whole.
    if (!input.empty()) {
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    CloseFd(out_);
    CloseFd(err_);
}

void CliProcess::Signal(int signal) const {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

CliResult CliProcess::Finish(std::chrono::milliseconds timeout) {
    CliResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 65536> buffer{};
    // Each pass recomputes the time left, so poll never waits past the deadline; with 90 s left,
    // poll gets 90000 ms.
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // poll ignores an entry whose fd is negative, so a stream that has ended does not stop the
        // other from being read.
        std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                (i == 0 ? result.out : result.err)
                    .append(buffer.data(), static_cast<std::size_t>(got));
            } else {
                // End of output (a terminal's end reads as EIO once the child is gone).
                CloseFd(i == 0 ? out_ : err_);
            }
        }
    }
    if (pid_ > 0) {
        int status = 0;
        // A stream still open means the deadline passed; the kill keeps waitpid from blocking, and
        // exitCode then stays -1.
        if (out_ >= 0 || err_ >= 0) {
            ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (out_ < 0 && err_ < 0 && WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    CloseFd(out_);
    CloseFd(err_);
    return result;
}

}  // namespace tolva::cli_testing
