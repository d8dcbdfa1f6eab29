#pragma once
// What the sign-in life cycle needs from the module around the core: the user menu and the usage
// tracker of the companion library, the support path, warnings, and the login page. The module
// implements it; tests supply their own.
#include <filesystem>
#include <optional>
#include <string>

#include "models/session_records.h"

namespace tolva {

class SessionFrontEnd {
public:
    virtual ~SessionFrontEnd() = default;

    // After sign-in: "MENU_USER" with the user's picture (the 22x22 avatar, or the product's
    // "MENU_USER_ON" picture, or none) and the tip naming the user, then "CMD_ZY_LOGIN" with the
    // logout caption. Nothing when the companion has no menu slot.
    virtual void ShowSignedInUser(const UserInfo& user) = 0;
    // After sign-out: both buttons emptied. Nothing when the companion has no menu slot.
    virtual void ResetUserMenu() = 0;
    virtual void TrackEvent(const std::string& event, const std::string& value) = 0;
    // A file along the host's support path.
    [[nodiscard]] virtual std::optional<std::filesystem::path> LocateSupportFile(
        const std::string& name) = 0;
    // Warning box with the product caption and OK.
    virtual void ShowWarning(const std::string& text) = 0;
    // Shows the login page at `address` modally; true when it ended with OK, with the text the
    // page gave as the user id.
    virtual bool RunLoginDialog(const std::string& address, std::string& userIdText) = 0;
};

}  // namespace tolva
