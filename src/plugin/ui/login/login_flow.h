#pragma once
// What the login dialog decides from the addresses its page goes to. The page reports its outcome
// only through addresses: a success address carrying the user id, or one naming the server the
// account lives on. No toolkit here; the dialog carries the decisions out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::ui {

inline constexpr std::string_view kLoggedInMarker = "loggedIn=yes";
inline constexpr std::string_view kUserIdMarker = "userId=";
inline constexpr std::string_view kOtherServerMarker = "loggedIn=no&currentServerCode=";
// Timer 1 closes the dialog this long after a success address.
inline constexpr int kLoginCloseDelayMs = 300;

struct LoginAddress {
    enum class Kind { Other, Success, OtherServer };
    Kind kind = Kind::Other;
    // Success: everything after the first "userId=" to the end of the address.
    std::string userIdText;
    // OtherServer: the code up to the next "&".
    std::string serverCode;
};

// Markers are matched case-sensitively anywhere in the address. A success address with nothing
// after "userId=", or a server code with no "&" after it, is an ordinary address.
[[nodiscard]] LoginAddress ExamineLoginAddress(std::string_view address);

// The leading integer of the text, -1 when the text is empty.
[[nodiscard]] std::int32_t LoginUserId(std::string_view userIdText);

// Scheme, host and port of an http or https address (lower case; the scheme's port when none is
// written); nothing for any other address.
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};
[[nodiscard]] std::optional<Origin> OriginOf(std::string_view address);

// The login view goes only to http and https pages (and the empty page).
[[nodiscard]] bool IsNavigationAllowed(std::string_view address);

class LoginFlow {
public:
    // Selects the server of a code; gives its login page, or nothing when there is no such
    // server.
    using SwitchServer = std::function<bool(const std::string& code, std::string& loginUrl)>;

    enum class Step { Stay, CloseWithOkSoon, Navigate, ServerError };

    // The markers count only on the login page's own origin (`loginUrl`, then the page of the
    // server switched to): any other page could write them into its address.
    LoginFlow(const std::string& loginUrl, SwitchServer switchServer)
        : switchServer_(std::move(switchServer)), origin_(OriginOf(loginUrl)) {}

    // Called for every finished document; `navigateTo` is filled for Step::Navigate.
    [[nodiscard]] Step OnDocumentComplete(std::string_view address, std::string& navigateTo);

    [[nodiscard]] const std::string& UserIdText() const { return userIdText_; }
    [[nodiscard]] std::int32_t UserId() const { return LoginUserId(userIdText_); }

private:
    SwitchServer switchServer_;
    std::optional<Origin> origin_;
    std::string userIdText_;
};

}  // namespace tolva::ui
