#include "request_log.h"

#include "text.h"

namespace tolva::cloud {

bool RequestLog::Open(const std::filesystem::path& file, std::string* error) {
    const std::lock_guard lock(mutex_);
    path_ = file;
    file_.reset(std::fopen(file.c_str(), "ab"));
    if (file_) {
        // Unbuffered: each line goes out in one write, so a reader never meets half of one.
        (void)std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }
    if (!file_ && error != nullptr) {
        *error = "cannot open the request log " + file.string();
    }
    return static_cast<bool>(file_);
}

void RequestLog::Write(const Json::Value& entry) {
    const auto line = WriteJson(entry, true) + "\n";
    const std::lock_guard lock(mutex_);
    if (file_) {
        // A log line that cannot be written is lost; the answer goes out anyway.
        (void)std::fwrite(line.data(), 1, line.size(), file_.get());
    }
}

}  // namespace tolva::cloud
