#include "models/envelope.h"

#include <exception>
#include <memory>

#include <json/reader.h>

#include "models/json_fields.h"
#include "tolva/platform/text.h"

namespace tolva {

namespace {

const Json::CharReaderBuilder& ReaderBuilder() {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // Comments are never written back; keeping them only costs time.
        b["collectComments"] = false;
        return b;
    }();
    return builder;
}

}  // namespace

void SetFormatError(ServiceError* error, std::string_view message) {
    if (error != nullptr) {
        error->code = -1;
        error->message = message;
    }
}

bool ParseJson(std::string_view text, Json::Value& out) {
    try {
        const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &out, nullptr)) {
            return true;
        }
    } catch (const std::exception&) {
        // Nesting beyond the reader's depth limit lands here.
    }
    out = Json::Value();
    return false;
}

std::string JsonText(const Json::Value& value) {
    std::string text;
    if (!json::ToText(value, text)) {
        text.clear();
    }
    return text;
}

bool CheckCodeEnvelope(const Json::Value& root, ServiceError* error) {
    try {
        std::string code;
        std::string message;
        // "msg" is checked even when the caller wants no record, so the verdict never depends
        // on whether one was passed.
        if (!json::IsRecord(root) || !json::ReadText(root, "code", code) ||
            !json::ReadText(root, "msg", message)) {
            SetFormatError(error, kErrorFormatting);
            return false;
        }
        const int value = platform::ParseLeadingInt(code);
        if (error != nullptr) {
            error->code = value;
            error->message = std::move(message);
        }
        return value == 0;
    } catch (const std::exception&) {
        SetFormatError(error, kErrorFormatting);
        return false;
    }
}

bool ParseCodeAnswer(std::string_view text, Json::Value& root, ServiceError* error) {
    // A proxy's HTML page or an empty body must never pass as a success.
    if (!ParseJson(text, root)) {
        SetFormatError(error, kErrorFormatting);
        return false;
    }
    return CheckCodeEnvelope(root, error);
}

bool CheckAnswer(std::string_view text, ServiceError* error) {
    Json::Value root;
    return ParseCodeAnswer(text, root, error);
}

bool CheckStatusEnvelope(const Json::Value& root, ServiceError* error) {
    try {
        bool status = false;
        std::int32_t code = 0;
        std::string message;
        if (!json::IsRecord(root) || !json::ReadBool(root, "status", status) ||
            !json::ReadInt32(root, "errorCode", code) ||
            !json::ReadText(root, "errorMsg", message)) {
            SetFormatError(error, {});
            return false;
        }
        if (error != nullptr) {
            error->code = code;
            error->message = std::move(message);
        }
        return status;
    } catch (const std::exception&) {
        SetFormatError(error, {});
        return false;
    }
}

}  // namespace tolva
