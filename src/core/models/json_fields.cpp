#include "models/json_fields.h"

#include "models/envelope.h"

namespace tolva::json {

namespace {

// Exact double bounds of the integer ranges. jsoncpp compares against INT64_MAX converted to
// double, which rounds up to 2^63 and lets an out-of-range value through to the cast.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt64Min = -9223372036854775808.0;
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63, exclusive

}  // namespace

bool ToText(const Json::Value& value, std::string& out) {
    switch (value.type()) {
        case Json::nullValue:
            out.clear();
            return true;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (value.getString(&begin, &end)) {
                out.assign(begin, end);
            } else {
                out.clear();
            }
            return true;
        }
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
        case Json::booleanValue:
            out = value.asString();
            return true;
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

bool ToInt32(const Json::Value& value, std::int32_t& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = 0;
            return true;
        case Json::intValue:
        case Json::uintValue:
            if (!value.isInt()) {
                return false;
            }
            out = value.asInt();
            return true;
        case Json::realValue: {
            const double real = value.asDouble();
            if (!(real >= kInt32Min && real <= kInt32Max)) {
                return false;
            }
            out = static_cast<std::int32_t>(real);
            return true;
        }
        case Json::booleanValue:
            out = value.asBool() ? 1 : 0;
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

bool ToInt64(const Json::Value& value, std::int64_t& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = 0;
            return true;
        case Json::intValue:
        case Json::uintValue:
            if (!value.isInt64()) {
                return false;
            }
            out = value.asInt64();
            return true;
        case Json::realValue: {
            const double real = value.asDouble();
            if (!(real >= kInt64Min && real < kInt64Limit)) {
                return false;
            }
            out = static_cast<std::int64_t>(real);
            return true;
        }
        case Json::booleanValue:
            out = value.asBool() ? 1 : 0;
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

bool ToBool(const Json::Value& value, bool& out) {
    switch (value.type()) {
        case Json::nullValue:
            out = false;
            return true;
        case Json::booleanValue:
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            out = value.asBool();
            return true;
        case Json::stringValue:
        case Json::arrayValue:
        case Json::objectValue:
            break;
    }
    return false;
}

bool ReadText(const Json::Value& record, std::string_view key, std::string& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToText(*member, target);
}

bool ReadInt32(const Json::Value& record, std::string_view key, std::int32_t& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToInt32(*member, target);
}

bool ReadInt64(const Json::Value& record, std::string_view key, std::int64_t& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToInt64(*member, target);
}

bool ReadBool(const Json::Value& record, std::string_view key, bool& target) {
    const Json::Value* member = Member(record, key);
    return member == nullptr || ToBool(*member, target);
}

bool ResolvePayload(const Json::Value* member, Json::Value& parsed, const Json::Value*& payload) {
    static const Json::Value kNone;
    if (member == nullptr) {
        payload = &kNone;
        return true;
    }
    if (member->isObject()) {
        payload = member;
        return true;
    }
    std::string text;
    if (!ToText(*member, text)) {
        return false;
    }
    payload = &parsed;
    // A text that is not JSON carries no payload, and the envelope's verdict stands: the services
    // answer "success" that way. A JSON text must hold a record.
    if (!ParseJson(text, parsed)) {
        parsed = Json::Value();
        return true;
    }
    return IsRecord(parsed);
}

}  // namespace tolva::json
