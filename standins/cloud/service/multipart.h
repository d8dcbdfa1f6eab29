#pragma once
// Streaming multipart/form-data reader: parts are reported as their bytes arrive, so a large
// file part never has to sit in memory. It is strict, as a client's test partner must be: the body
// starts with its first delimiter, every line ends with CRLF, a part has a form-data disposition
// with a name, quotes are closed, and nothing but CRLF follows the closing delimiter.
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
    // `last`: the part ends at the closing delimiter.
    using OnPartEnd = std::function<bool(bool last)>;

    MultipartReader(const std::string& boundary, OnPart onPart, OnData onData, OnPartEnd onPartEnd);

    // False when the body is malformed or a callback refused.
    bool Feed(const char* data, std::size_t size);
    // True when the closing delimiter and at most its CRLF were seen.
    [[nodiscard]] bool Complete() const;

    // The boundary parameter of a Content-Type value, when it is multipart/form-data.
    static std::optional<std::string> Boundary(std::string_view contentType);

private:
    enum class State { kStart, kAfterDelimiter, kHeaders, kBody, kPartEnd, kDone, kFailed };
    static bool ParseHeaders(std::string_view block, PartHeader& header);
    bool Fail();

    std::string delimiter_;  // "\r\n--" + boundary
    OnPart onPart_;
    OnData onData_;
    OnPartEnd onPartEnd_;
    std::string buffer_;
    State state_ = State::kStart;
};

}  // namespace tolva::cloud
