/*
 * Signs the user in through a login page library loaded from the program's own folder. The
 * arguments are checked and any password is read from standard input before anything else. Login
 * then refuses if a saved session restores, installs a runner that passes the address, credentials
 * and diagnostics path to the page, and starts the interactive sign-in.
 */
#include "app/login.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace tolva::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoginDiagnosticsFile = "qarncloud-login.log";

// The library beside the program: it stays loaded to the end of the process (the toolkit's
// threads outlive the window).
LoginPageEntry LoadLoginPage(std::string& why) {
    std::error_code ec;
    // If the link cannot be read, the path is empty and only the library's bare name is left,
    // which dlopen looks up in its usual search directories.
    const fs::path library = fs::read_symlink("/proc/self/exe", ec).parent_path() / kLoginLibrary;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        why = "the login page cannot be shown: " + std::string(text != nullptr ? text : "");
        return nullptr;
    }
    auto* entry = reinterpret_cast<LoginPageEntry>(::dlsym(handle, kLoginEntry));
    if (entry == nullptr) {
        why = "the login page cannot be shown: " + library.string() + " has no " + kLoginEntry;
    }
    return entry;
}

}  // namespace

int Login(CliSession& session, Console& console, const LoginOptions& options) {
    if (options.passwordFromStdin && options.user.empty()) {
        console.Error("--password-stdin needs --user NAME");
        return kExitUsage;
    }
    std::string password;
    if (!options.user.empty()) {
        if (!options.passwordFromStdin) {
            console.Error("--user needs --password-stdin (the password is never an argument)");
            return kExitUsage;
        }
        // Only the first line is read, and a trailing carriage return from CRLF input is dropped;
        // at end of input the password stays empty.
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    }
    // Standard input has already been consumed when this check refuses.
    if (session.Restore()) {
        console.Error("already signed in as " + session.Mgr().GetUserName() +
                      " (run: qarncloud logout)");
        return kExitFailed;
    }
    std::string why;
    const LoginPageEntry entry = LoadLoginPage(why);
    if (entry == nullptr) {
        console.Error(why);
        return kExitFailed;
    }
    session.SetLoginRunner(
        [&](const std::string& address, const auto& switchServer, std::string& userIdText) {
            LoginPageRequest request;
            request.address = address;
            request.switchServer = switchServer;
            request.user = options.user;
            request.password = password;
            request.diagnosticsFile =
                (session.Mgr().Workspace().RootFolder() / kLoginDiagnosticsFile).string();
            const bool ok = entry(request);
            // The page's error replaces why only when it gives one; otherwise the generic "not
            // signed in" is reported.
            if (!ok && !request.error.empty()) {
                why = request.error;
            }
            userIdText = request.userIdText;
            return ok;
        });
    if (!session.Mgr().SignInInteractively()) {
        console.Error(why.empty() ? "not signed in" : why);
        return kExitFailed;
    }
    console.Note("signed in as " + session.Mgr().GetUserName());
    return kExitOk;
}

}  // namespace tolva::cli
