// md5_bench <file>: our streamed file digest against `openssl md5` on the same file, best of three
// runs each, with this process's peak resident memory before and after digesting.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "identity/md5.h"

// Passed to posix_spawnp, so openssl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 meaning none; copying is deleted so the descriptor is closed
// exactly once, by Reset or the destructor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    [[nodiscard]] int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // Set to -1 even after a close, so a later Reset or the destructor does not close the same
        // number again.
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns a posix_spawn file-actions object; it is destroyed only if init succeeded, and Ok() reports
// that result.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    [[nodiscard]] bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Peak resident set of this process in KiB (VmHWM), -1 when unknown.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // 6 is the length of "VmHWM:". strtol skips the spaces before the figure and stops at
            // the " kB" unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs `openssl md5 <file>` and returns its digest (empty on failure).
std::string RunOpenSsl(const std::string& file) {
    int fds[2];
    // Close-on-exec on both ends keeps the pipe's own descriptors out of openssl; only the dup2
    // copy on descriptor 1 survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    SpawnActions actions;
    if (!actions.Ok() || posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1) != 0) {
        return {};
    }
    std::string program = "openssl";
    std::string command = "md5";
    std::string path = file;
    char* argv[] = {program.data(), command.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openssl", actions.Get(), nullptr, argv, environ) != 0) {
        return {};
    }
    // The parent's write end must be closed here. Otherwise read never sees end-of-file after
    // openssl exits, and the loop below blocks.
    writeEnd.Reset();
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    // A failed wait, a death by signal or a nonzero exit all give an empty digest, like the other
    // failures above.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    // "MD5(<file>)= <hex>"
    const auto mark = output.rfind("= ");
    if (mark == std::string::npos) {
        return {};
    }
    // rfind takes the last "= ", so a file name containing "= " does not matter. "MD5(a)= 9f..\n"
    // gives "9f..\n", and the loop below strips the line ending.
    std::string hex = output.substr(mark + 2);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) {
        hex.pop_back();
    }
    return hex;
}

template <typename Run>
Clock::duration BestOfThree(Run run) {
    Clock::duration best = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, Clock::now() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: md5_bench <file>\n"));
        return 2;
    }
    const std::string file = argv[1];
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // An empty file is refused, which also keeps the rate divisions below meaningful.
    if (ec || size == 0) {
        static_cast<void>(
            std::fprintf(stderr, "md5_bench: %s is missing or empty\n", file.c_str()));
        return 2;
    }
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);

    const long rssBefore = PeakRssKiB();
    std::string ours;
    const auto oursTime = BestOfThree([&] { ours = tolva::Md5HexOfFile(file); });
    // VmHWM only grows, so before and after bound the extra peak from our digest. openssl's memory
    // belongs to its own process and never shows here.
    const long rssAfter = PeakRssKiB();

    std::string theirs;
    const auto theirTime = BestOfThree([&] { theirs = RunOpenSsl(file); });

    const double oursRate = mib / Seconds(oursTime);
    const double theirRate = mib / Seconds(theirTime);
    std::printf("file            %s (%.0f MiB)\n", file.c_str(), mib);
    std::printf("Md5HexOfFile    %8.1f MiB/s  %s\n", oursRate, ours.c_str());
    std::printf("openssl md5     %8.1f MiB/s  %s\n", theirRate, theirs.c_str());
    std::printf("ratio           %8.2f\n", oursRate / theirRate);
    std::printf("peak RSS        %ld KiB before, %ld KiB after digesting\n", rssBefore, rssAfter);
    // The rates are printed first. An empty result from us, or any mismatch, exits 1; a failed
    // openssl run gives an empty string that differs from ours.
    if (ours.empty() || ours != theirs) {
        static_cast<void>(std::fprintf(stderr, "md5_bench: digests differ\n"));
        return 1;
    }
    return 0;
}
