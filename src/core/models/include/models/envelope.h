#pragma once
// The outcome part of every service answer: parsing, the two envelope styles and the error
// record that carries a service's code and message to the caller.
#include <cstdint>
#include <string>
#include <string_view>

#include "models/json_doc.h"

namespace tolva {

struct ServiceError {
    std::int32_t code = 0;  // 0 success; -1 an answer that could not be interpreted
    std::string message;
};

// The client's own codes are negative: -1 an answer that could not be interpreted (or none), -2 a
// local file that could not be opened, and the ones named here.
// A conflicted file's local edit could not be kept as a conflict copy, so the cloud version was
// not downloaded over it.
inline constexpr std::int32_t kLocalEditNotSetAside = -3;

inline constexpr std::string_view kErrorFormatting = "error formatting";
// A request that got no answer.
inline constexpr std::string_view kCommunicationFailure = "Communication failure";

// True when the text holds a JSON document (text after it is ignored); otherwise the document's
// root is null.
[[nodiscard]] bool ParseJson(std::string_view text, json::Document& out);

// The value as text: strings as they are, numbers in decimal, "true"/"false", "" for null.
// Objects and arrays have no text and give "" (readers treat them as malformed instead).
[[nodiscard]] std::string JsonText(const json::Node& value);

// "code"/"msg" style: true when the code is 0. A root that is neither an object nor null, or a
// "code" or "msg" that is an object or array, gives -1 "error formatting".
[[nodiscard]] bool CheckCodeEnvelope(const json::Node& root, ServiceError* error = nullptr);
// ParseJson, then CheckCodeEnvelope; text that is not JSON gives -1 "error formatting".
[[nodiscard]] bool CheckAnswer(std::string_view text, ServiceError* error = nullptr);
// The same, keeping the parsed root for the payload readers.
[[nodiscard]] bool ParseCodeAnswer(std::string_view text, json::Document& root,
                                   ServiceError* error = nullptr);
// "status"/"errorCode"/"errorMsg" style: the "status" value (absent means false). Malformed
// members give -1 and an empty message.
[[nodiscard]] bool CheckStatusEnvelope(const json::Node& root, ServiceError* error = nullptr);

// Fills the record (when given) with code -1 and the message.
void SetFormatError(ServiceError* error, std::string_view message);

}  // namespace tolva
