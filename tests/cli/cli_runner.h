#pragma once
// A program run as a child with its standard output and standard error apart (data and
// messages), its standard error optionally a terminal, and a signal sent while it runs.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolva::cli_testing {

struct CliResult {
    int exitCode = -1;  // -1 when it did not exit in time (it is killed then)
    std::string out;
    std::string err;
};

class CliProcess {
public:
    // `env` adds NAME=VALUE entries; `input` is written to standard input, which is then closed.
    CliProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& input, bool errIsTerminal);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    [[nodiscard]] pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    CliResult Finish(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace tolva::cli_testing
