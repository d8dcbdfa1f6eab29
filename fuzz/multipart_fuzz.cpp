// Feeds one input as a set of form fields (split at NUL bytes into name, value, name, ...) to the
// multipart writer of the field post, and the body it makes to the stand-in service's reader.
// The reader must give back every field, in the writer's order, the name with its quote, CR and
// LF encoded and the value byte for byte (the last one with the CRLF the format puts before the
// closing, and marked as the last part), and see the closing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/multipart.h"
#include "transport/cloud_transfer.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string Encoded(const std::string& name) {
    std::string out;
    for (const char c : name) {
        out += c == '"'    ? std::string("%22")
               : c == '\r' ? "%0D"
               : c == '\n' ? "%0A"
                           : std::string(1, c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t nameEnd = std::min(input.find('\0', start), input.size());
        const std::size_t valueStart = std::min(nameEnd + 1, input.size());
        const std::size_t valueEnd = std::min(input.find('\0', valueStart), input.size());
        fields[input.substr(start, nameEnd - start)] =
            input.substr(valueStart, valueEnd - valueStart);
        start = valueEnd + 1;
    }
    std::string boundary;
    const std::string body =
        tolva::CCloudTransfer::MultipartFieldsBody("----7EA03050E070902D", fields, boundary);

    std::vector<std::pair<std::string, std::string>> read;
    bool inPart = false;
    bool lastSeen = false;
    tolva::cloud::MultipartReader reader(
        boundary,
        [&](const tolva::cloud::PartHeader& header) {
            read.emplace_back(header.name, std::string());
            inPart = true;
            return true;
        },
        [&](const char* bytes, std::size_t n) {
            Require(inPart);
            read.back().second.append(bytes, n);
            return true;
        },
        [&](bool last) {
            Require(!lastSeen);
            inPart = false;
            lastSeen = last;
            return true;
        });
    Require(reader.Feed(body.data(), body.size()));
    Require(reader.Complete());
    Require(lastSeen == !fields.empty());
    Require(read.size() == fields.size());
    std::size_t i = 0;
    for (const auto& [name, value] : fields) {
        Require(read[i].first == Encoded(name));
        Require(read[i].second == (i + 1 == fields.size() ? value + "\r\n" : value));
        ++i;
    }
    return 0;
}
