/*
 * Interprets the outcome of service answers. ParseJson turns text into a document, and each
 * envelope check reads the outcome from its root, either in the code/msg style or the
 * status/errorCode/errorMsg style, filling an optional ServiceError. ParseCodeAnswer and
 * CheckAnswer chain parsing and the code check, and every failure to interpret goes through
 * SetFormatError as code -1.
 */
#include "models/envelope.h"

#include <exception>
#include <string>
#include <utility>

#include "models/json_fields.h"
#include "tolva/platform/text.h"

namespace tolva {

void SetFormatError(ServiceError* error, std::string_view message) {
    if (error != nullptr) {
        error->code = -1;
        error->message = message;
    }
}

bool ParseJson(std::string_view text, json::Document& out) {
    return out.Parse(text);
}

std::string JsonText(const json::Node& value) {
    std::string text;
    if (!json::ToText(value, text)) {
        // A value that has no text gives an empty string.
        text.clear();
    }
    return text;
}

bool CheckCodeEnvelope(const json::Node& root, ServiceError* error) {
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
        // Reading the code as text lets a number and a string of digits take the same path through
        // ParseLeadingInt.
        const int value = platform::ParseLeadingInt(code);
        // The service's code and message are stored even when the code is nonzero, so callers
        // learn why the call failed.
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

bool ParseCodeAnswer(std::string_view text, json::Document& root, ServiceError* error) {
    // A proxy's HTML page or an empty body must never pass as a success.
    if (!ParseJson(text, root)) {
        SetFormatError(error, kErrorFormatting);
        return false;
    }
    return CheckCodeEnvelope(root.Root(), error);
}

bool CheckAnswer(std::string_view text, ServiceError* error) {
    json::Document root;
    return ParseCodeAnswer(text, root, error);
}

bool CheckStatusEnvelope(const json::Node& root, ServiceError* error) {
    try {
        bool status = false;
        std::int32_t code = 0;
        std::string message;
        if (!json::IsRecord(root) || !json::ReadBool(root, "status", status) ||
            !json::ReadInt32(root, "errorCode", code) ||
            !json::ReadText(root, "errorMsg", message)) {
            // This style reports malformed members with an empty message rather than
            // kErrorFormatting.
            SetFormatError(error, {});
            return false;
        }
        if (error != nullptr) {
            error->code = code;
            error->message = std::move(message);
        }
        // Success follows the status alone, so a true status with a nonzero errorCode still
        // passes.
        return status;
    } catch (const std::exception&) {
        SetFormatError(error, {});
        return false;
    }
}

}  // namespace tolva
