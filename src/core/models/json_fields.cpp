#include "models/json_fields.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tolva::json {

// ToText, ToInt32, ToInt64 and ToBool are in json_doc.cpp, beside the accessors they inline.

std::string RealText(double real) {
    if (!std::isfinite(real)) {
        return std::isnan(real) ? "null" : real < 0 ? "-1e+9999" : "1e+9999";
    }
    // snprintf follows the C locale's decimal separator; jsoncpp turns a comma back into a point
    // and so does this.
    char buffer[40];
    const int length = std::snprintf(buffer, sizeof buffer, "%.17g", real);
    std::string text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) {
        text += ".0";
    }
    return text;
}

bool ResolvePayload(const Node& member, Document& parsed, Node& payload) {
    if (!member.Present()) {
        payload = parsed.Root();  // null until parsed
        return true;
    }
    if (member.Type() == Kind::Object) {
        payload = member;
        return true;
    }
    // A string's text is parsed where it lies: the parser copies it anyway.
    std::string converted;
    std::string_view text;
    if (member.Type() == Kind::String) {
        text = member.Text();
    } else {
        if (!ToText(member, converted)) {
            return false;
        }
        text = converted;
    }
    // A text that is not JSON carries no payload, and the envelope's verdict stands: the services
    // answer "success" that way. A JSON text must hold a record.
    const bool isJson = parsed.Parse(text);
    payload = parsed.Root();
    return !isJson || IsRecord(payload);
}

}  // namespace tolva::json
