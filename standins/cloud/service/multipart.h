#pragma once
// Streaming multipart/form-data reader: parts are reported as their bytes arrive, so a large
// file part never has to sit in memory.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::cloud {

struct PartHeader {
    std::string name;
    std::string filename;
    bool hasFilename = false;
    std::string contentType;
};

class MultipartReader {
public:
    using OnPart = std::function<bool(const PartHeader&)>;
    using OnData = std::function<bool(const char* data, std::size_t size)>;
    using OnPartEnd = std::function<bool()>;

    MultipartReader(const std::string& boundary, OnPart onPart, OnData onData, OnPartEnd onPartEnd);

    // False when the body is malformed or a callback refused.
    bool Feed(const char* data, std::size_t size);
    // True when the closing delimiter was seen.
    [[nodiscard]] bool Complete() const { return state_ == State::kDone; }

    // The boundary parameter of a Content-Type value, when it is multipart/form-data.
    static std::optional<std::string> Boundary(std::string_view contentType);

private:
    enum class State { kPreamble, kAfterDelimiter, kHeaders, kBody, kDone, kFailed };
    bool ParseHeaders(std::string_view block, PartHeader& header) const;

    std::string delimiter_;  // "\r\n--" + boundary
    OnPart onPart_;
    OnData onData_;
    OnPartEnd onPartEnd_;
    std::string buffer_;
    State state_ = State::kPreamble;
};

}  // namespace tolva::cloud
