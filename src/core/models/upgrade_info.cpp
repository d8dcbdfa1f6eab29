/*
 * Reads the upgrade service's answer into UpgradeInfo and compares version texts by their leading
 * number. The answer's envelope gives state, code and message, and its "rs" payload, an object or
 * a string holding one, gives the version fields.
 */
#include "models/upgrade_info.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>
#include <string_view>

#include "models/json_fields.h"

namespace tolva {

bool ReadUpgradeAnswer(std::string_view answer, UpgradeInfo& info) {
    static constexpr std::array<std::string_view, 4> kRootKeys = {"rs", "state", "code", "message"};
    static constexpr std::array<std::string_view, 4> kPayloadKeys = {"beta", "forced",
                                                                     "latestVersion", "upgradeUrl"};
    info.state = false;
    try {
        json::Document root;
        if (!root.Parse(answer) || root.Root().Type() != json::Kind::Object) {
            return false;
        }
        // r follows kRootKeys: r[0] is "rs", r[1] "state", r[2] "code" and r[3] "message".
        const auto r = json::Fields(root.Root(), kRootKeys);
        // Declared before payload may be taken from it, because payload then points into this
        // document, which must live until the last read.
        json::Document parsed;
        json::Node payload = r[0];
        if (payload.Type() == json::Kind::String) {
            if (!parsed.Parse(payload.Text()) || parsed.Root().Type() != json::Kind::Object) {
                return false;
            }
            payload = parsed.Root();
        }
        // A key that cannot be read as its type is left as it was, like an absent one.
        bool state = false;
        if (json::ReadBool(r[1], state)) {
            info.state = state;
        }
        (void)json::ReadText(r[2], info.code);
        (void)json::ReadText(r[3], info.message);
        // A payload that is absent, null or a number leaves the four payload fields as they were.
        if (payload.Type() == json::Kind::Object) {
            const auto p = json::Fields(payload, kPayloadKeys);
            (void)json::ReadInt32(p[0], info.beta);
            (void)json::ReadInt32(p[1], info.forced);
            (void)json::ReadText(p[2], info.latestVersion);
            (void)json::ReadText(p[3], info.upgradeUrl);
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
    // Example: " -1.5e2x" gives sign -1, value 1.5 and exponent 2, so -150; "3.0.2" stops at its
    // second point with 3.0.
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
        // An 'e' with no digits after it, as in "2e", is not an exponent, and the value stays 2.
        if (digit(at)) {
            int exponent = 0;
            for (; digit(at); ++at) {
                // Capped at 400 so that a long run of exponent digits cannot overflow the int;
                // 10^400 is already infinity as a double.
                exponent = std::min(exponent * 10 + (version[at] - '0'), 400);
            }
            value *= std::pow(10.0, expSign * exponent);
        }
    }
    return sign * value;
}

// Example: "2.5" against "2.4995" differs by 0.0005, so it does not count as newer.
bool IsNewerVersion(std::string_view offered, std::string_view downloaded) {
    return LeadingVersionNumber(offered) - LeadingVersionNumber(downloaded) > 0.001;
}

}  // namespace tolva
