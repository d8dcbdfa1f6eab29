#pragma once
// The request log: one JSON object per line for every request the service answered.
#include <filesystem>
#include <mutex>
#include <string>

#include <json/value.h>

#include "content_store.h"

namespace tolva::cloud {

class RequestLog {
public:
    // Bodies up to this size are logged as they arrived; larger ones by size and MD5 only.
    static constexpr std::size_t kBodyLimit = std::size_t{64} * 1024;

    bool Open(const std::filesystem::path& file, std::string* error);
    void Write(const Json::Value& entry);
    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    FilePtr file_;
};

}  // namespace tolva::cloud
