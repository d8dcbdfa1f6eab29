/*
 * Parses a multipart/form-data body incrementally, from chunks of any size. Boundary pulls the
 * boundary out of the Content-Type header. The reader built from it keeps unconsumed bytes in
 * buffer_ and a state that moves from delimiter to part headers to part body and back. It calls
 * onPart_ with each part's parsed headers, onData_ with body bytes as soon as they cannot belong
 * to a delimiter, and onPartEnd_ when a part closes. A callback returning false, or malformed
 * input, puts the reader in a failed state that every later Feed reports.
 */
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

// Value of `key` in a header value of `; key="value"` parameters: nothing when absent, and
// `malformed` set when a quoted value is not closed.
std::optional<std::string> Parameter(std::string_view value, std::string_view key,
                                     bool& malformed) {
    // Scanning starts at the first ";", so the leading media or disposition type is never taken
    // for a parameter; key must be lower case, since only the name found in the text is lowered.
    std::size_t pos = 0;
    while (pos < value.size()) {
        const auto semi = value.find(';', pos);
        if (semi == std::string_view::npos) {
            return std::nullopt;
        }
        pos = semi + 1;
        const auto param = Trim(value.substr(pos));
        const auto eq = param.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const bool wanted = ToLower(Trim(param.substr(0, eq))) == key;
        const auto rest = param.substr(eq + 1);
        // A quoted value ends at the next quote, with no escape handling, so name="a;b" gives
        // "a;b".
        if (!rest.empty() && rest.front() == '"') {
            const auto close = rest.find('"', 1);
            if (close == std::string_view::npos) {
                malformed = true;
                return std::nullopt;
            }
            if (wanted) {
                return std::string(rest.substr(1, close - 1));
            }
            // A quoted value may hold ";": go on after its closing quote.
            pos = static_cast<std::size_t>(rest.data() - value.data()) + close + 1;
            continue;
        }
        if (wanted) {
            // An unquoted value runs to the next ";" and is trimmed, e.g. boundary=xyz ; charset=x
            // gives "xyz".
            return std::string(Trim(rest.substr(0, rest.find(';'))));
        }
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

bool MultipartReader::Complete() const {
    return state_ == State::kDone && (buffer_.empty() || buffer_ == "\r\n");
}

bool MultipartReader::Fail() {
    state_ = State::kFailed;
    return false;
}

std::optional<std::string> MultipartReader::Boundary(std::string_view contentType) {
    if (ToLower(Trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") {
        return std::nullopt;
    }
    bool malformed = false;
    auto boundary = Parameter(contentType, "boundary", malformed);
    // An empty boundary, or one over 200 characters, is refused.
    if (malformed || !boundary || boundary->empty() || boundary->size() > 200) {
        return std::nullopt;
    }
    return boundary;
}

bool MultipartReader::ParseHeaders(std::string_view block, PartHeader& header) {
    bool disposition = false;
    while (!block.empty()) {
        const auto end = block.find("\r\n");
        const auto line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
        const auto colon = line.find(':');
        // A header line without a colon, or with a bare CR or LF left inside it, fails the whole
        // part.
        if (colon == std::string_view::npos || line.find('\n') != std::string_view::npos ||
            line.find('\r') != std::string_view::npos) {
            return false;  // not a header line: a line break is missing or stray
        }
        const auto name = ToLower(Trim(line.substr(0, colon)));
        const auto value = Trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            // Exactly one Content-Disposition is required, of type form-data and with a name;
            // headers other than Content-Type are ignored, and a repeated Content-Type keeps its
            // last value.
            if (disposition || ToLower(Trim(value.substr(0, value.find(';')))) != "form-data") {
                return false;
            }
            disposition = true;
            bool malformed = false;
            auto partName = Parameter(value, "name", malformed);
            auto filename = Parameter(value, "filename", malformed);
            if (malformed || !partName) {
                return false;
            }
            header.name = std::move(*partName);
            if (filename) {
                header.filename = std::move(*filename);
                // hasFilename tells filename="" apart from no filename, since both leave filename
                // empty.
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
    buffer_.append(data, size);
    // Each break below leaves only the switch, so the next state runs on what is left of the
    // buffer; only a return ends the call.
    for (;;) {
        switch (state_) {
            case State::kStart: {
                // No preamble: the body opens with its first delimiter, or, for a form without
                // fields, with nothing but the closing line.
                const std::string& open = delimiter_;
                const std::string empty = "\r\n" + delimiter_ + "--";
                const auto prefixOf = [this](const std::string& text) {
                    const auto n = std::min(buffer_.size(), text.size());
                    return buffer_.compare(0, n, text, 0, n) == 0;
                };
                // The buffer began with the CRLF added by the constructor, so a body opening with
                // "--boundary" matches open here. A buffer that is still a partial prefix of
                // either pattern waits for more bytes, and anything else fails.
                if (prefixOf(open) && buffer_.size() >= open.size()) {
                    buffer_.erase(0, open.size());
                    state_ = State::kAfterDelimiter;
                    break;
                }
                if (prefixOf(empty) && buffer_.size() >= empty.size()) {
                    buffer_.erase(0, empty.size());
                    state_ = State::kDone;
                    break;
                }
                return prefixOf(open) || prefixOf(empty) ? true : Fail();
            }
            case State::kAfterDelimiter: {
                if (buffer_.size() < 2) {
                    return true;
                }
                // After a delimiter, "--" marks the closing one and CRLF starts the next part's
                // headers.
                if (buffer_.compare(0, 2, "--") == 0) {
                    buffer_.erase(0, 2);
                    state_ = State::kDone;
                    break;
                }
                if (buffer_.compare(0, 2, "\r\n") != 0) {
                    return Fail();
                }
                buffer_.erase(0, 2);
                state_ = State::kHeaders;
                break;
            }
            case State::kHeaders: {
                const auto end = buffer_.find("\r\n\r\n");
                // A part with no header lines at all is refused, since it cannot carry its
                // Content-Disposition.
                const bool emptyHeaders = buffer_.compare(0, 2, "\r\n") == 0;
                if (end == std::string::npos && !emptyHeaders) {
                    // Up to 16384 bytes are buffered while waiting for the blank line that ends
                    // the headers; beyond that the body fails.
                    return buffer_.size() > 16384 ? Fail() : true;
                }
                PartHeader header;
                if (emptyHeaders ||
                    !ParseHeaders(std::string_view(buffer_).substr(0, end), header) ||
                    !onPart_(header)) {
                    return Fail();
                }
                buffer_.erase(0, end + 4);
                state_ = State::kBody;
                break;
            }
            case State::kBody: {
                const auto pos = buffer_.find(delimiter_);
                // Without a delimiter in view, the last delimiter_.size() bytes are held back,
                // since a delimiter may be split across calls; with boundary "B" the delimiter
                // "\r\n--B" is 5 bytes, so of 100 buffered bytes 95 are passed on.
                const auto safe = pos != std::string::npos ? pos
                                  : buffer_.size() > delimiter_.size()
                                      ? buffer_.size() - delimiter_.size()
                                      : 0;
                if (safe > 0) {
                    if (!onData_(buffer_.data(), safe)) {
                        return Fail();
                    }
                    buffer_.erase(0, safe);
                }
                if (pos == std::string::npos) {
                    return true;
                }
                state_ = State::kPartEnd;
                break;
            }
            case State::kPartEnd: {
                // The delimiter is at the front; the two bytes after it tell the closing one.
                if (buffer_.size() < delimiter_.size() + 2) {
                    return true;
                }
                // onPartEnd_ gets true for the last part; only the delimiter is removed, leaving
                // "--" or CRLF for kAfterDelimiter to read.
                if (!onPartEnd_(buffer_.compare(delimiter_.size(), 2, "--") == 0)) {
                    return Fail();
                }
                buffer_.erase(0, delimiter_.size());
                state_ = State::kAfterDelimiter;
                break;
            }
            case State::kDone: {
                // Only the closing line's CRLF may follow.
                const auto need = std::min<std::size_t>(buffer_.size(), 2);
                // A lone "\r" is accepted while its "\n" may still come, so Complete stays false
                // until the line is whole or nothing follows.
                return buffer_.size() <= 2 && buffer_.compare(0, need, "\r\n", 0, need) == 0
                           ? true
                           : Fail();
            }
            case State::kFailed:
                return false;
        }
    }
}

}  // namespace tolva::cloud
