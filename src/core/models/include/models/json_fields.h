#pragma once
// Field access for the record readers. Conversions follow jsoncpp's asString/asInt/asInt64/
// asBool but report a refused conversion with false instead of throwing; a target is written
// only when its conversion succeeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "models/envelope.h"
#include "models/json_doc.h"

namespace tolva::json {

[[nodiscard]] bool ToText(const Node& value, std::string& out);
[[nodiscard]] bool ToInt32(const Node& value, std::int32_t& out);
[[nodiscard]] bool ToInt64(const Node& value, std::int64_t& out);
[[nodiscard]] bool ToBool(const Node& value, bool& out);

// A real as jsoncpp's asString writes it: 17 significant digits, ".0" when that looks like an
// integer.
[[nodiscard]] std::string RealText(double real);

// A value whose members can be looked up: an object, or null (which has none).
[[nodiscard]] inline bool IsRecord(const Node& value) {
    const Kind kind = value.Type();
    return kind == Kind::Object || kind == Kind::Null;
}
// A value that can be walked as a list: an array, or null (which is empty).
[[nodiscard]] inline bool IsList(const Node& value) {
    const Kind kind = value.Type();
    return kind == Kind::Array || kind == Kind::Null;
}

// The members named in `keys`, found in one pass: element i is Member(record, keys[i]).
template <std::size_t N>
[[nodiscard]] std::array<Node, N> Fields(const Node& record,
                                         const std::array<std::string_view, N>& keys) {
    std::array<Node, N> found;
    record.Gather(keys, found);
    return found;
}

// The member of a record, absent when it has none. `record` must satisfy IsRecord.
[[nodiscard]] inline Node Member(const Node& record, std::string_view key) {
    return record.Member(key);
}

// Reads a member into the target when it is present; an absent member keeps the target. False
// when the member cannot be converted.
[[nodiscard]] inline bool ReadText(const Node& member, std::string& target) {
    return !member.Present() || ToText(member, target);
}
[[nodiscard]] inline bool ReadInt32(const Node& member, std::int32_t& target) {
    return !member.Present() || ToInt32(member, target);
}
[[nodiscard]] inline bool ReadInt64(const Node& member, std::int64_t& target) {
    return !member.Present() || ToInt64(member, target);
}
[[nodiscard]] inline bool ReadBool(const Node& member, bool& target) {
    return !member.Present() || ToBool(member, target);
}

// The same for the member `key` of `record`, which must satisfy IsRecord.
[[nodiscard]] inline bool ReadText(const Node& record, std::string_view key, std::string& target) {
    return ReadText(record.Member(key), target);
}
[[nodiscard]] inline bool ReadInt32(const Node& record, std::string_view key,
                                    std::int32_t& target) {
    return ReadInt32(record.Member(key), target);
}
[[nodiscard]] inline bool ReadInt64(const Node& record, std::string_view key,
                                    std::int64_t& target) {
    return ReadInt64(record.Member(key), target);
}
[[nodiscard]] inline bool ReadBool(const Node& record, std::string_view key, bool& target) {
    return ReadBool(record.Member(key), target);
}

// The payload carried by `member` (null when absent): the object itself, or the JSON text of
// one, parsed into `parsed`. Text that is not JSON reads as no payload. False when the payload
// (or the JSON its text holds) is neither an object nor null.
[[nodiscard]] bool ResolvePayload(const Node& member, Document& parsed, Node& payload);

// Parses the answer, checks the "code" envelope and hands the payload of "rs" to `read`. Failures
// of the payload store -1 with `payloadMessage`; the envelope's own failures keep theirs.
template <typename Read>
[[nodiscard]] bool ReadPayload(std::string_view answer, ServiceError* error,
                               std::string_view payloadMessage, Read&& read) {
    try {
        Document root;
        if (!ParseCodeAnswer(answer, root, error)) {
            return false;
        }
        Document parsed;
        Node payload;
        if (!json::ResolvePayload(Member(root.Root(), "rs"), parsed, payload) || !read(payload)) {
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
