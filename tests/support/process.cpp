/*
 * Runs a child with standard input on one pipe and standard output and error merged on another,
 * reading that output in polled chunks until a deadline. ChildProcess owns the pid and the test's
 * pipe ends; ReadSome feeds WaitForOutput and Finish, and Finish reaps the child, which the
 * destructor does with a zero timeout when the test did not. The free functions search PATH and
 * read /proc for thread states and flock waiters.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tolva::testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Both pipes are close-on-exec, so after these dup2 calls the program keeps only
        // descriptors 0, 1 and 2 of them.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        for (const auto& entry : env) {
            const auto eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path; _exit with 127 skips the parent's
        // copied exit handlers and buffered output.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops the child's ends, so the output pipe reads end-of-file once the child side
    // closes it.
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    input_ = in[1];
    output_ = out[0];
    // A child that stops reading must not kill the test with SIGPIPE.
    (void)signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        (void)Finish(std::chrono::milliseconds(0));
    }
    CloseInput();
    if (output_ >= 0) {
        close(output_);
    }
}

// True while reading can go on: a chunk arrived, or poll ended early (a signal, or left rounded
// down to whole milliseconds) with time still left.
bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) {
        return false;
    }
    pollfd pfd{output_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        return std::chrono::steady_clock::now() < deadline;
    }
    std::array<char, 4096> buffer{};
    const ssize_t n = read(output_, buffer.data(), buffer.size());
    // End-of-file or a read error closes the descriptor; Finish takes output_ < 0 to mean the
    // child closed its output.
    if (n <= 0) {
        close(output_);
        output_ = -1;
        return false;
    }
    printed_.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (printed_.find(text) == std::string::npos) {
        if (!ReadSome(deadline)) {
            return printed_.find(text) != std::string::npos;
        }
    }
    return true;
}

// Loops because write may take only part of the text; with SIGPIPE ignored, a child that closed
// its input makes write fail and false return.
bool ChildProcess::Write(const std::string& text) const {
    std::size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return input_ >= 0;
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

ProcessResult ChildProcess::Finish(std::chrono::milliseconds timeout) {
    ProcessResult result;
    // Closing input first lets a child that reads until end-of-file finish before the drain below.
    CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    result.output = printed_;
    if (pid_ <= 0) {
        return result;
    }
    const bool killed = output_ >= 0;  // still open: the time ran out
    if (killed) {
        kill(pid_, SIGKILL);
    }
    int status = 0;
    // Reaps the child whether killed or not; pid_ = -1 keeps the destructor from waiting again,
    // and a killed or signalled child leaves exitCode at -1.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!killed && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
    ChildProcess child(argv, env);
    return child.Finish(timeout);
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders(path != nullptr ? path : "");
    while (!folders.empty()) {
        // Splits PATH at colons and skips empty entries: "/usr/bin::/bin" tries /usr/bin/name,
        // then /bin/name, returning the first executable.
        const auto end = std::min(folders.find(':'), folders.size());
        const std::string folder(folders.substr(0, end));
        folders.remove_prefix(std::min(end + 1, folders.size()));
        std::string candidate = folder;
        candidate += '/';
        candidate += name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

pid_t CurrentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool ThreadIsBlocked(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // "tid (name) S ...": the state follows the name, which may hold spaces and parentheses.
    const auto close = text.rfind(')');
    // Checks the state letter two characters past the last ')': S (sleeping) or D
    // (uninterruptible); an unreadable file gives an empty line and false.
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'S' || text[close + 2] == 'D');
}

bool SomeoneWaitsForLockOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    // Lines of waiters read "N: -> FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // Matches the major:minor:inode word: for inode 1234, "08:01:1234" ends with ":1234"
            // and has two colons, while a bare ":1234" is too short.
            if (word.size() > inode.size() && word.ends_with(inode) &&
                std::count(word.begin(), word.end(), ':') == 2) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tolva::testing_support
