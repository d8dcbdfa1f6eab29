#pragma once
// Runs a program of the build for a test and collects what it printed.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolva::testing_support {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit by itself in time (it is killed then)
    std::string output;  // standard output and standard error, interleaved
};

// A running child with its standard input at the test's end of a pipe, for a test that answers
// what the program asks while it runs. Killed when dropped before it was waited for.
class ChildProcess {
public:
    // `env` adds NAME=VALUE entries to the inherited environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] bool Started() const { return pid_ > 0; }
    // Reads output until it contains `text` (anywhere, also in what came before) or the time is
    // up or the child closed its output.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Sends text to the child's standard input; false when the child no longer reads it.
    bool Write(const std::string& text) const;
    void CloseInput();
    // Closes the input, reads the rest and waits for the exit (killing the child when the time
    // is up); the result holds everything it printed.
    ProcessResult Finish(std::chrono::milliseconds timeout);

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string printed_;
};

// The program's path found along PATH, or empty when it is not installed.
std::string FindProgram(const std::string& name);

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The calling thread's id, for ThreadIsBlocked.
pid_t CurrentThreadId();
// Whether thread `tid` of this process sleeps in the kernel (a lock, a condition, a read): the
// fact a test waits for when another thread must be blocked before its next step.
bool ThreadIsBlocked(pid_t tid);
// Whether some process waits for a flock of the file `path` (another holds it).
bool SomeoneWaitsForLockOf(const std::string& path);

}  // namespace tolva::testing_support
