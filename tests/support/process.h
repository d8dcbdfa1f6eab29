#pragma once
// Runs a program of the build for a test and collects what it printed.
#include <chrono>
#include <string>
#include <vector>

namespace tolva::testing_support {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit by itself in time (it is killed then)
    std::string output;  // standard output and standard error, interleaved
};

// `env` adds NAME=VALUE entries to the inherited environment.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tolva::testing_support
