#pragma once
// What the benchmarks share to run their peers and read their own memory.
#include <cstdlib>
#include <fstream>
#include <string>

namespace tolva::bench {

// A word for the shell, in single quotes (the benchmarks' paths hold none).
inline std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs a shell command line; true when it exited with 0.
inline bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): a benchmark's own tools
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when there is none.
inline long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

}  // namespace tolva::bench
