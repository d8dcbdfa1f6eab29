#include "multipart.h"

#include "text.h"

namespace tolva::cloud {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Value of `key` in a header value of `; key="value"` parameters.
std::optional<std::string> Parameter(std::string_view value, std::string_view key) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        const auto semi = value.find(';', pos);
        if (semi == std::string_view::npos) {
            return std::nullopt;
        }
        pos = semi + 1;
        const auto param = Trim(value.substr(pos));
        const auto eq = param.find('=');
        if (eq == std::string_view::npos || ToLower(Trim(param.substr(0, eq))) != key) {
            continue;
        }
        auto rest = param.substr(eq + 1);
        if (!rest.empty() && rest.front() == '"') {
            const auto close = rest.find('"', 1);
            return std::string(
                rest.substr(1, close == std::string_view::npos ? std::string::npos : close - 1));
        }
        return std::string(Trim(rest.substr(0, rest.find(';'))));
    }
    return std::nullopt;
}

}  // namespace

MultipartReader::MultipartReader(const std::string& boundary, OnPart onPart, OnData onData,
                                 OnPartEnd onPartEnd)
    : delimiter_("\r\n--" + boundary),
      onPart_(std::move(onPart)),
      onData_(std::move(onData)),
      onPartEnd_(std::move(onPartEnd)),
      buffer_("\r\n") {}  // so the first delimiter looks like every later one

std::optional<std::string> MultipartReader::Boundary(std::string_view contentType) {
    if (ToLower(Trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") {
        return std::nullopt;
    }
    auto boundary = Parameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) {
        return std::nullopt;
    }
    return boundary;
}

bool MultipartReader::ParseHeaders(std::string_view block, PartHeader& header) const {
    bool disposition = false;
    while (!block.empty()) {
        const auto end = block.find("\r\n");
        const auto line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto name = ToLower(Trim(line.substr(0, colon)));
        const auto value = Trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            disposition = true;
            header.name = Parameter(value, "name").value_or("");
            if (auto filename = Parameter(value, "filename")) {
                header.filename = *filename;
                header.hasFilename = true;
            }
        } else if (name == "content-type") {
            header.contentType = std::string(value);
        }
    }
    return disposition;
}

bool MultipartReader::Feed(const char* data, std::size_t size) {
    if (state_ == State::kFailed) {
        return false;
    }
    if (state_ == State::kDone) {
        return true;  // the epilogue is ignored
    }
    buffer_.append(data, size);
    for (;;) {
        switch (state_) {
            case State::kPreamble: {
                const auto pos = buffer_.find(delimiter_);
                if (pos == std::string::npos) {
                    // Keep what could still be the start of the delimiter.
                    if (buffer_.size() > delimiter_.size()) {
                        buffer_.erase(0, buffer_.size() - delimiter_.size());
                    }
                    return true;
                }
                buffer_.erase(0, pos + delimiter_.size());
                state_ = State::kAfterDelimiter;
                break;
            }
            case State::kAfterDelimiter: {
                if (buffer_.size() < 2) {
                    return true;
                }
                if (buffer_.compare(0, 2, "--") == 0) {
                    state_ = State::kDone;
                    buffer_.clear();
                    return true;
                }
                // Transport padding before the line end is allowed.
                const auto eol = buffer_.find("\r\n");
                if (eol == std::string::npos) {
                    if (buffer_.size() > 256) {
                        state_ = State::kFailed;
                        return false;
                    }
                    return true;
                }
                buffer_.erase(0, eol + 2);
                state_ = State::kHeaders;
                break;
            }
            case State::kHeaders: {
                const auto end = buffer_.find("\r\n\r\n");
                const bool emptyHeaders = buffer_.compare(0, 2, "\r\n") == 0;
                if (end == std::string::npos && !emptyHeaders) {
                    if (buffer_.size() > 16384) {
                        state_ = State::kFailed;
                        return false;
                    }
                    return true;
                }
                PartHeader header;
                const auto blockEnd = emptyHeaders ? 0 : end;
                if (!ParseHeaders(std::string_view(buffer_).substr(0, blockEnd), header) ||
                    !onPart_(header)) {
                    state_ = State::kFailed;
                    return false;
                }
                buffer_.erase(0, emptyHeaders ? 2 : end + 4);
                state_ = State::kBody;
                break;
            }
            case State::kBody: {
                const auto pos = buffer_.find(delimiter_);
                if (pos == std::string::npos) {
                    if (buffer_.size() > delimiter_.size()) {
                        const auto safe = buffer_.size() - delimiter_.size();
                        if (!onData_(buffer_.data(), safe)) {
                            state_ = State::kFailed;
                            return false;
                        }
                        buffer_.erase(0, safe);
                    }
                    return true;
                }
                if ((pos > 0 && !onData_(buffer_.data(), pos)) || !onPartEnd_()) {
                    state_ = State::kFailed;
                    return false;
                }
                buffer_.erase(0, pos + delimiter_.size());
                state_ = State::kAfterDelimiter;
                break;
            }
            case State::kDone:
            case State::kFailed:
                return state_ == State::kDone;
        }
    }
}

}  // namespace tolva::cloud
