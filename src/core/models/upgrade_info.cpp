#include "models/upgrade_info.h"

#include <cctype>
#include <cmath>
#include <exception>

#include <json/reader.h>

#include "models/json_fields.h"

namespace tolva {

namespace {

bool Parse(std::string_view text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

}  // namespace

bool ReadUpgradeAnswer(std::string_view answer, UpgradeInfo& info) {
    info.state = false;
    try {
        Json::Value root;
        if (!Parse(answer, root) || !root.isObject()) {
            return false;
        }
        const Json::Value* rs = json::Member(root, "rs");
        Json::Value parsed;
        const Json::Value* payload = rs;
        if (rs != nullptr && rs->isString()) {
            if (!Parse(rs->asString(), parsed) || !parsed.isObject()) {
                return false;
            }
            payload = &parsed;
        }
        // A key that cannot be read as its type is left as it was, like an absent one.
        bool state = false;
        if (json::ReadBool(root, "state", state)) {
            info.state = state;
        }
        (void)json::ReadText(root, "code", info.code);
        (void)json::ReadText(root, "message", info.message);
        if (payload != nullptr && payload->isObject()) {
            (void)json::ReadInt32(*payload, "beta", info.beta);
            (void)json::ReadInt32(*payload, "forced", info.forced);
            (void)json::ReadText(*payload, "latestVersion", info.latestVersion);
            (void)json::ReadText(*payload, "upgradeUrl", info.upgradeUrl);
        }
        return info.state;
    } catch (const std::exception&) {
        info.state = false;
        return false;
    }
}

double LeadingVersionNumber(std::string_view version) {
    std::size_t i = 0;
    while (i < version.size() && std::isspace(static_cast<unsigned char>(version[i])) != 0) {
        ++i;
    }
    double sign = 1;
    if (i < version.size() && (version[i] == '+' || version[i] == '-')) {
        sign = version[i] == '-' ? -1 : 1;
        ++i;
    }
    const auto digit = [&](std::size_t at) {
        return at < version.size() && version[at] >= '0' && version[at] <= '9';
    };
    double value = 0;
    for (; digit(i); ++i) {
        value = value * 10 + (version[i] - '0');
    }
    if (i < version.size() && version[i] == '.') {
        double scale = 0.1;
        for (++i; digit(i); ++i) {
            value += (version[i] - '0') * scale;
            scale /= 10;
        }
    }
    // An exponent ("1e3") is part of the number as atof reads it.
    if (i < version.size() && (version[i] == 'e' || version[i] == 'E')) {
        std::size_t at = i + 1;
        int expSign = 1;
        if (at < version.size() && (version[at] == '+' || version[at] == '-')) {
            expSign = version[at] == '-' ? -1 : 1;
            ++at;
        }
        if (digit(at)) {
            int exponent = 0;
            for (; digit(at); ++at) {
                exponent = std::min(exponent * 10 + (version[at] - '0'), 400);
            }
            value *= std::pow(10.0, expSign * exponent);
        }
    }
    return sign * value;
}

bool IsNewerVersion(std::string_view offered, std::string_view downloaded) {
    return LeadingVersionNumber(offered) - LeadingVersionNumber(downloaded) > 0.001;
}

}  // namespace tolva
