#pragma once
// Field access for the record readers. Conversions follow jsoncpp's asString/asInt/asInt64/
// asBool but report a refused conversion with false instead of throwing; a target is written
// only when its conversion succeeds.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <json/value.h>

#include "models/envelope.h"

namespace tolva::json {

[[nodiscard]] bool ToText(const Json::Value& value, std::string& out);
[[nodiscard]] bool ToInt32(const Json::Value& value, std::int32_t& out);
[[nodiscard]] bool ToInt64(const Json::Value& value, std::int64_t& out);
[[nodiscard]] bool ToBool(const Json::Value& value, bool& out);

// A value whose members can be looked up: an object, or null (which has none).
[[nodiscard]] inline bool IsRecord(const Json::Value& value) {
    return value.isObject() || value.isNull();
}
// A value that can be walked as a list: an array, or null (which is empty).
[[nodiscard]] inline bool IsList(const Json::Value& value) {
    return value.isArray() || value.isNull();
}

// The member of a record, or null when absent. `record` must satisfy IsRecord.
[[nodiscard]] inline const Json::Value* Member(const Json::Value& record, std::string_view key) {
    return record.find(key.data(), key.data() + key.size());
}

// Reads the member into the target when it is present; an absent member keeps the target.
// False when the member cannot be converted. `record` must satisfy IsRecord.
[[nodiscard]] bool ReadText(const Json::Value& record, std::string_view key, std::string& target);
[[nodiscard]] bool ReadInt32(const Json::Value& record, std::string_view key, std::int32_t& target);
[[nodiscard]] bool ReadInt64(const Json::Value& record, std::string_view key, std::int64_t& target);
[[nodiscard]] bool ReadBool(const Json::Value& record, std::string_view key, bool& target);

// The payload carried by `member` (null when absent): the object itself, or the JSON text of
// one, parsed into `parsed`. Text that is not JSON reads as no payload. False when the payload
// (or the JSON its text holds) is neither an object nor null.
[[nodiscard]] bool ResolvePayload(const Json::Value* member, Json::Value& parsed,
                                  const Json::Value*& payload);

// Parses the answer, checks the "code" envelope and hands the payload of "rs" to `read`. Failures
// of the payload store -1 with `payloadMessage`; the envelope's own failures keep theirs.
template <typename Read>
[[nodiscard]] bool ReadPayload(std::string_view answer, ServiceError* error,
                               std::string_view payloadMessage, Read&& read) {
    try {
        Json::Value root;
        if (!ParseCodeAnswer(answer, root, error)) {
            return false;
        }
        Json::Value parsed;
        const Json::Value* payload = nullptr;
        if (!json::ResolvePayload(Member(root, "rs"), parsed, payload) || !read(*payload)) {
            SetFormatError(error, payloadMessage);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        SetFormatError(error, payloadMessage);
        return false;
    }
}

}  // namespace tolva::json
