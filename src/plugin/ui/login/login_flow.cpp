/*
 * Reads the login page's addresses to decide when the dialog closes, switches server or reports an
 * error. ExamineLoginAddress classifies an address by its markers, and OriginOf reduces it to a
 * scheme, host and port. OnDocumentComplete acts on the markers only when the address has the
 * origin taken from the login URL, and that origin moves along with a server switch.
 */
#include "ui/login/login_flow.h"

#include <tolva/platform/text.h>

namespace tolva::ui {

LoginAddress ExamineLoginAddress(std::string_view address) {
    LoginAddress result;
    // Success is checked first, so an address with both markers counts as signed in;
    // "...loggedIn=yes&userId=42" gives the user id text "42".
    if (address.find(kLoggedInMarker) != std::string_view::npos) {
        if (const auto at = address.find(kUserIdMarker); at != std::string_view::npos) {
            const auto text = address.substr(at + kUserIdMarker.size());
            if (!text.empty()) {
                result.kind = LoginAddress::Kind::Success;
                result.userIdText = std::string(text);
                return result;
            }
        }
    }
    if (const auto at = address.find(kOtherServerMarker); at != std::string_view::npos) {
        const auto rest = address.substr(at + kOtherServerMarker.size());
        // "...currentServerCode=b7&x=1" gives "b7"; a code at the very end with no "&" after it,
        // or an empty code, leaves the address as Other.
        const auto end = rest.find('&');
        if (end != std::string_view::npos && end > 0) {
            result.kind = LoginAddress::Kind::OtherServer;
            result.serverCode = std::string(rest.substr(0, end));
        }
    }
    return result;
}

std::int32_t LoginUserId(std::string_view userIdText) {
    return userIdText.empty() ? -1 : platform::ParseLeadingInt(userIdText);
}

std::optional<Origin> OriginOf(std::string_view address) {
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = platform::AsciiLower(address.substr(0, schemeEnd));
    if (origin.scheme == "http") {
        origin.port = 80;
    } else if (origin.scheme == "https") {
        origin.port = 443;
    } else {
        return std::nullopt;
    }
    std::string_view authority = address.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets; anything after "]" other than ":port" is refused.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    if (!port.empty()) {
        int value = 0;
        for (const char c : port) {
            // The bound is checked before each digit so the value stays within int range; "65536"
            // gets through the loop but fails the check after it.
            if (c < '0' || c > '9' || value > 65535) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        if (value == 0 || value > 65535) {
            return std::nullopt;
        }
        origin.port = value;
    }
    origin.host = platform::AsciiLower(host);
    return origin;
}

bool IsNavigationAllowed(std::string_view address) {
    return address == "about:blank" || OriginOf(address).has_value();
}

LoginFlow::Step LoginFlow::OnDocumentComplete(std::string_view address, std::string& navigateTo) {
    // A login URL that is not http or https leaves no origin, and then no address is ever acted
    // on.
    if (!origin_ || OriginOf(address) != origin_) {
        return Step::Stay;
    }
    const LoginAddress examined = ExamineLoginAddress(address);
    switch (examined.kind) {
        case LoginAddress::Kind::Success:
            userIdText_ = examined.userIdText;
            return Step::CloseWithOkSoon;
        case LoginAddress::Kind::OtherServer: {
            std::string loginUrl;
            if (switchServer_ && switchServer_(examined.serverCode, loginUrl)) {
                // From now on the other server's login page is the one that may say "signed in".
                origin_ = OriginOf(loginUrl);
                navigateTo = std::move(loginUrl);
                return Step::Navigate;
            }
            // This is also reached when no switchServer was given.
            return Step::ServerError;
        }
        case LoginAddress::Kind::Other:
            break;
    }
    return Step::Stay;
}

}  // namespace tolva::ui
