/*
 * Replaces the process-wide log sink with one that appends each line under a mutex, and restores
 * the replaced sink on destruction; Lines and Contains read under the same lock.
 */
#include "log_capture.h"

#include <algorithm>

namespace tolva::testing_support {

LogCapture::LogCapture() {
    // The level is dropped; only the text is kept.
    previous_ = log::SetSink([this](log::Level, std::string_view line) {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    static_cast<void>(log::SetSink(previous_));
}

std::vector<std::string> LogCapture::Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::Contains(std::string_view text) const {
    const std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

}  // namespace tolva::testing_support
