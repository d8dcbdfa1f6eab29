// Feeds one input as an answer to the \u escape decoding of the transfer. A text that is a JSON
// document must stay one, with the same value, after the decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/envelope.h"
#include "transport/cloud_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string decoded = input;
    tolva::CCloudTransfer::DecodeUnicodeEscapes(decoded);
    tolva::json::Document before;
    if (tolva::ParseJson(input, before)) {
        tolva::json::Document after;
        if (!tolva::ParseJson(decoded, after) ||
            !tolva::json::SameValue(after.Root(), before.Root())) {
            std::abort();
        }
    }
    return 0;
}
