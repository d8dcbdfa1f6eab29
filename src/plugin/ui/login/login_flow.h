#pragma once
// What the login dialog decides from the addresses its page goes to. The page reports its outcome
// only through addresses: a success address carrying the user id, or one naming the server the
// account lives on. No toolkit here; the dialog carries the decisions out.
#include <cstdint>
#include <functional>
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

class LoginFlow {
public:
    // Selects the server of a code; gives its login page, or nothing when there is no such
    // server.
    using SwitchServer = std::function<bool(const std::string& code, std::string& loginUrl)>;

    enum class Step { Stay, CloseWithOkSoon, Navigate, ServerError };

    explicit LoginFlow(SwitchServer switchServer) : switchServer_(std::move(switchServer)) {}

    // Called for every finished document; `navigateTo` is filled for Step::Navigate.
    [[nodiscard]] Step OnDocumentComplete(std::string_view address, std::string& navigateTo);

    [[nodiscard]] const std::string& UserIdText() const { return userIdText_; }
    [[nodiscard]] std::int32_t UserId() const { return LoginUserId(userIdText_); }

private:
    SwitchServer switchServer_;
    std::string userIdText_;
};

}  // namespace tolva::ui
