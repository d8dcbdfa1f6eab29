#pragma once
// `qarncloud login`: the service's login page in a small window of its own, from a library of
// the program's folder that is loaded only here, so that no other command loads the UI toolkit.
// With a user name the page is filled offscreen with the account and the password read from
// standard input, as a person would type them.
#include <functional>
#include <string>

#include "app/cli_session.h"
#include "app/console.h"

namespace tolva::cli {

inline constexpr const char* kLoginLibrary = "libqarncloud_login.so";
inline constexpr const char* kLoginEntry = "tolva_cli_login_page";

// What the login library is asked and what it answers.
struct LoginPageRequest {
    std::string address;
    // Selects the server of a code and gives its login page.
    std::function<bool(const std::string& code, std::string& loginUrl)> switchServer;
    // Fills the page offscreen when not empty.
    std::string user;
    std::string password;
    // Where the toolkit's and the web engine's own diagnostics go.
    std::string diagnosticsFile;
    // Out: the page's user id text, or why no page could be shown.
    std::string userIdText;
    std::string error;
};
using LoginPageEntry = bool (*)(LoginPageRequest& request);

struct LoginOptions {
    std::string user;
    bool passwordFromStdin = false;
};

int Login(CliSession& session, Console& console, const LoginOptions& options);

}  // namespace tolva::cli
