#pragma once
// Keeps the lines the client logs for as long as it lives, then gives the log back to the sink
// it found (the sink is process-wide).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace tolva::testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, oldest first; safe while other threads log.
    [[nodiscard]] std::vector<std::string> Lines() const;
    [[nodiscard]] bool Contains(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    log::Sink previous_;
};

}  // namespace tolva::testing_support
