#include "ui/login/login_flow.h"

#include <tolva/platform/text.h>

namespace tolva::ui {

LoginAddress ExamineLoginAddress(std::string_view address) {
    LoginAddress result;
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

LoginFlow::Step LoginFlow::OnDocumentComplete(std::string_view address, std::string& navigateTo) {
    const LoginAddress examined = ExamineLoginAddress(address);
    switch (examined.kind) {
        case LoginAddress::Kind::Success:
            userIdText_ = examined.userIdText;
            return Step::CloseWithOkSoon;
        case LoginAddress::Kind::OtherServer: {
            std::string loginUrl;
            if (switchServer_ && switchServer_(examined.serverCode, loginUrl)) {
                navigateTo = std::move(loginUrl);
                return Step::Navigate;
            }
            return Step::ServerError;
        }
        case LoginAddress::Kind::Other:
            break;
    }
    return Step::Stay;
}

}  // namespace tolva::ui
