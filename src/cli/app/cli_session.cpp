/*
 * Builds the command line's session around one manager. Support folders come from the flags, then
 * the variable's entries, then the program folder, and support files are found there by exact name
 * first and ASCII case second. Start points the transport at a CA file when given, applies the
 * settings and deployment files, sets up the core runtime and registers this session as the
 * manager's front end. It also gives the updater the install folder and a live sign-in check.
 * Restore and HasSavedSignIn use the manager and workspace that Start prepared, and the destructor
 * undoes the runtime only when Start ran.
 */
#include "app/cli_session.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <tolva/platform/opener.h>
#include <tolva/platform/text.h>

#include "client/settings_files.h"
#include "session/core_runtime.h"
#include "session/deployment.h"
#include "transport/transport_settings.h"
#include "workspace/state_files.h"

namespace tolva::cli {

namespace fs = std::filesystem;

// Order matters because FindSupportFile takes the first folder that holds the name. For a variable
// of "a::b:" (5 characters), start 0 finds ':' at 1 and adds "a". Starts 2 and 5 give empty parts,
// which are skipped, and start 3 adds "b". Start then becomes 6, which ends the loop.
std::vector<fs::path> SupportFolders(const std::vector<std::string>& given, const char* variable,
                                     const fs::path& programFolder) {
    std::vector<fs::path> folders(given.begin(), given.end());
    if (variable != nullptr) {
        const std::string_view list(variable);
        std::size_t start = 0;
        // `<=` lets the part after the last ':' be read. `min` turns npos into the size, so start
        // then steps past the end and the loop stops.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                folders.emplace_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    if (!programFolder.empty()) {
        folders.push_back(programFolder);
    }
    return folders;
}

// Two passes over all folders, so an exact name in a later folder wins over a case-only match in
// an earlier one.
std::optional<fs::path> FindSupportFile(const std::vector<fs::path>& folders,
                                        const std::string& name) {
    std::error_code ec;
    for (const auto& folder : folders) {
        const fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, ec)) {
            return fs::absolute(candidate, ec);
        }
    }
    for (const auto& folder : folders) {
        // A folder that cannot be opened sets ec, which ends only that folder's scan.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (platform::EqualsIgnoreAsciiCase(it->path().filename().string(), name) &&
                it->is_regular_file(ec)) {
                return fs::absolute(it->path(), ec);
            }
        }
        // Clears the error before the next folder, so one unreadable folder does not stop the
        // search.
        ec.clear();
    }
    return std::nullopt;
}

CliSession::CliSession(std::vector<fs::path> supportFolders,
                       std::function<void(const std::string&)> warn)
    : supportFolders_(std::move(supportFolders)), warn_(std::move(warn)) {}

// Only a started session has a runtime to tear down. The front end is cleared after teardown, so
// the manager keeps no pointer to this session once it is gone.
CliSession::~CliSession() {
    if (started_) {
        TearDownCoreRuntime(mgr_, tasks_);
        mgr_.SetFrontEnd(nullptr);
    }
}

// The CA file and the settings and deployment files are applied before the runtime is set up.
// ApplyCloudIni's result is ignored, so a missing or unreadable settings file does not stop the
// start.
void CliSession::Start(const std::string& caFile) {
    if (!caFile.empty()) {
        SetTransportCaFile(caFile);
    }
    (void)ApplyCloudIni(FindSupportFile(supportFolders_, kSettingsFile), mgr_);
    ApplyDeployment(FindSupportFile(supportFolders_, kDeploymentFile));
    CoreRuntimeSetup runtime;
    // No thread shows boxes here: failure reports go to the log.
    runtime.caption = "qarncloud";
    runtime.logFileName = kLogFile;
    SetUpCoreRuntime(mgr_, tasks_, runtime);
    // started_ is set only once the runtime exists and the front end is registered, which is what
    // the destructor relies on.
    mgr_.SetFrontEnd(this);
    started_ = true;

    UpdateEnvironment environment;
    // The installation is the parent of the program's folder, as it is of the module's.
    std::error_code ec;
    // The executable's path loses two levels, for example /opt/q/bin/qarncloud becomes /opt/q. If
    // the link cannot be read, ec is set and the folder is empty.
    environment.installFolder = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    environment.startProgram = [](const fs::path& program, const std::vector<std::string>& args) {
        return platform::StartProgram(program, args);
    };
    // Sign-in is asked of the manager on each call rather than fixed when Start runs.
    environment.signedIn = [this] { return mgr_.IsSignedIn(); };
    updater_.SetEnvironment(std::move(environment));
}

bool CliSession::Restore() {
    // Without the plug-in's menu and usage tracker there is nothing to tell after it.
    return mgr_.RestoreSession();
}

// Reads the saved record straight from the workspace root without asking the service. A record
// counts only with a non-negative user id and a non-empty token.
bool CliSession::HasSavedSignIn() {
    workspace::LoginRecord record;
    return workspace::ReadLoginRecord(mgr_.Workspace().RootFolder(), record, nullptr) &&
           record.userId >= 0 && !record.userToken.empty();
}

// A lock this session already holds is kept. Otherwise the mutex is opened anew, and a failed open
// also yields false.
bool CliSession::LockWorkspace(std::chrono::milliseconds wait) {
    if (windowLock_ && windowLock_->IsLocked()) {
        return true;
    }
    windowLock_ = platform::NamedMutex::Open(kWindowMutex);
    return windowLock_ && windowLock_->TryLockFor(wait);
}

std::optional<fs::path> CliSession::LocateSupportFile(const std::string& name) {
    return FindSupportFile(supportFolders_, name);
}

void CliSession::ShowWarning(const std::string& text) {
    if (warn_) {
        warn_(text);
    }
}

// Without a runner there is no way to show the page, so sign-in by dialog fails. The switch
// callback returns false for a code the manager cannot select, and then leaves loginUrl untouched.
bool CliSession::RunLoginDialog(const std::string& address, std::string& userIdText) {
    if (!loginRunner_) {
        return false;
    }
    return loginRunner_(
        address,
        [this](const std::string& code, std::string& loginUrl) {
            if (!mgr_.SelectServer(code.c_str())) {
                return false;
            }
            loginUrl = mgr_.GetUserLoginUrl();
            return true;
        },
        userIdText);
}

}  // namespace tolva::cli
