// qarncloud: the cloud drive from a terminal and from scripts, on the plug-in's core, workspace
// and saved sign-in.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli_session.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/login.h"
#include "app/transfers.h"

namespace {

namespace cli = tolva::cli;
namespace fs = std::filesystem;

// How long LockWorkspace may wait for the workspace lock before the command gives up with the "in
// use" message and kExitFailed.
constexpr std::chrono::milliseconds kWindowLockWait{500};

// Resolves /proc/self/exe to the executable's path and takes its folder. On failure read_symlink
// yields an empty path, so this last support folder is then empty too.
fs::path ProgramFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// The order of steps matters. Every command is declared first and then parsed. After that come the
// --cacert check, the console, the interrupt handler, the session start and the workspace lock,
// and only then is a command dispatched. Login is dispatched before Restore. Every other command
// needs a restored sign-in, except logout, which succeeds without one.
int RunProgram(int argc, char** argv) {
    CLI::App app{
        "qarncloud: the Tolva cloud drive from a terminal and from scripts.\n"
        "Works on the same workspace and saved sign-in as the CAD plug-in.",
        "qarncloud"};
    // Exactly one command: none at all is a parse error and ends with kExitUsage. An update
    // without "check" fails the same way.
    app.require_subcommand(1);
    // Options declared on the app, such as --json or --support, are also accepted after the
    // command word, as in "qarncloud ls --json".
    app.fallthrough();
    std::vector<std::string> support;
    bool json = false;
    app.add_option("--support", support,
                   std::string("folder with Cloud.ini and Deployment.ini (repeatable; also $") +
                       cli::kSupportPathVariable + ", then the program's folder)")
        ->type_name("DIR");
    app.add_flag("--json", json, "print data as one JSON document");
    std::string cacert;
    app.add_option("--cacert", cacert,
                   "trust only the certificate authorities in this PEM file (a service with a "
                   "private authority)")
        ->type_name("FILE");

    auto* login = app.add_subcommand("login", "sign in on the service's login page");
    std::string user;
    bool passwordStdin = false;
    login->add_option("--user", user, "fill the page with this account, offscreen")
        ->type_name("NAME");
    login->add_flag("--password-stdin", passwordStdin, "read the password from standard input");
    auto* logout = app.add_subcommand("logout", "sign out and forget the saved sign-in");
    auto* whoami = app.add_subcommand("whoami", "the signed-in user, the server and the quota");

    auto* ls = app.add_subcommand("ls", "list a cloud folder (or show one file)");
    cli::ListOptions listOptions;
    ls->add_flag("-l", listOptions.longFormat, "sizes, dates and synchronisation states");
    ls->add_option("path", listOptions.path, "cloud path, e.g. /图纸 (default /)");

    auto* get = app.add_subcommand("get", "download a cloud file (or folder with -r)");
    cli::GetOptions getOptions;
    get->add_flag("-r,--recursive", getOptions.recursive, "a folder with its content");
    get->add_flag("-f,--force", getOptions.force, "replace local files of the same name");
    get->add_option("path", getOptions.path, "cloud path")->required();
    get->add_option("dest", getOptions.destination, "local folder (default .)");

    auto* put = app.add_subcommand("put", "upload local files (or folders with -r)");
    cli::PutOptions putOptions;
    std::vector<std::string> putArgs;
    put->add_flag("-r,--recursive", putOptions.recursive, "folders with their content");
    put->add_option("files", putArgs,
                    "FILE... [FOLDER]: the last argument is the cloud folder "
                    "when it starts with / (default /)")
        ->required();

    auto* mkdir = app.add_subcommand("mkdir", "create a cloud folder");
    std::string mkdirPath;
    bool parents = false;
    mkdir->add_flag("-p,--parents", parents, "create missing parents; an existing folder is fine");
    mkdir->add_option("path", mkdirPath, "cloud path")->required();

    auto* mv = app.add_subcommand("mv", "move or rename a cloud file, or move a folder");
    std::string mvFrom;
    std::string mvTo;
    mv->add_option("from", mvFrom, "cloud path")->required();
    mv->add_option("to", mvTo, "cloud folder, or new cloud path of a file")->required();

    auto* rm = app.add_subcommand("rm", "delete cloud files and folders");
    std::vector<std::string> rmPaths;
    bool rmRecursive = false;
    rm->add_flag("-r,--recursive", rmRecursive, "folders with their content");
    rm->add_option("paths", rmPaths, "cloud paths")->required();

    auto* sync = app.add_subcommand("sync", "synchronise cloud files with their local copies");
    cli::SyncOptions syncOptions;
    sync->add_flag("-r,--recursive", syncOptions.recursive, "every file of a folder");
    sync->add_option("paths", syncOptions.paths, "cloud paths")->required();

    auto* status = app.add_subcommand("status", "local copies and their states");
    bool offline = false;
    status->add_flag("--offline", offline, "without asking the service (local edits only)");
    auto* conflicts = app.add_subcommand("conflicts", "conflict copies: local edits set aside");

    auto* update = app.add_subcommand("update", "product updates");
    update->require_subcommand(1);
    auto* updateCheck = update->add_subcommand("check", "ask the service for a newer version");

    // A word that names no command reads better as such than as a missing command. The first
    // word that is neither an option nor an option's value is the command.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // These two options take a value, so the next word is skipped. In "qarncloud --support
        // /opt/x ls", /opt/x is passed over and ls is checked. The "--support=DIR" form is one
        // word starting with '-', which the next test skips.
        if (word == "--support" || word == "--cacert") {
            ++i;
            continue;
        }
        // An empty word never names a command and is skipped like any option.
        if (word.empty() || word.front() == '-') {
            continue;
        }
        // Only the first candidate word is checked. In "update check", "update" is matched and
        // "check" is left to the parser.
        const auto commands = app.get_subcommands([](CLI::App*) { return true; });
        if (std::none_of(commands.begin(), commands.end(),
                         [&](const CLI::App* command) { return command->get_name() == word; })) {
            std::cerr << "qarncloud: unknown command " << word
                      << " (qarncloud --help lists them)\n";
            return cli::kExitUsage;
        }
        // After the first command word, the rest are that command's own arguments, such as the
        // path of "get /a".
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the parse error. A help request arrives as a ParseError with
        // code 0, so "--help" ends with kExitOk and every other parse error with kExitUsage.
        const int code = app.exit(e);
        return code == 0 ? cli::kExitOk : cli::kExitUsage;
    }
    // The path is checked before the session starts, so a wrong one fails with a usage status
    // before the workspace is locked. An error while checking counts as a missing file.
    if (std::error_code ec; !cacert.empty() && !fs::is_regular_file(cacert, ec)) {
        std::cerr << "qarncloud: --cacert: no such file: " << cacert << '\n';
        return cli::kExitUsage;
    }
    if (put->parsed()) {
        // The last argument becomes the cloud folder only when there are several arguments and it
        // starts with '/'. "put a.dwg b.dwg /Plans" uploads a.dwg and b.dwg to /Plans, while "put
        // a.dwg" goes to the default folder.
        if (putArgs.size() > 1 && !putArgs.back().empty() && putArgs.back().front() == '/') {
            putOptions.folder = putArgs.back();
            putArgs.pop_back();
        }
        putOptions.files = putArgs;
    }

    // The console learns the JSON mode and whether standard error and standard output are
    // terminals.
    cli::Console console(std::cout, std::cerr, json, ::isatty(STDERR_FILENO) == 1,
                         ::isatty(STDOUT_FILENO) == 1);
    // Installed before any TransferRunner exists, so an interrupt during start-up, the lock wait
    // or a plain request ends the program at once.
    cli::InstallInterruptHandler();
    // Support folders are searched in this order: --support, then the environment variable, then
    // the program's folder. The session's own errors are printed through the console.
    cli::CliSession session(
        cli::SupportFolders(support, std::getenv(cli::kSupportPathVariable), ProgramFolder()),
        [&console](const std::string& text) { console.Error(text); });
    session.Start(cacert);
    // Waits up to kWindowLockWait. Every command, login included, runs only while this process
    // holds the lock.
    if (!session.LockWorkspace(kWindowLockWait)) {
        // The lock does not say who holds it.
        console.Error(
            "the workspace is in use: the cloud drive window is open in the CAD program, "
            "or another qarncloud is working; try again when it is done");
        return cli::kExitFailed;
    }
    cli::Commands commands(session, console);
    // Signing in needs no saved sign-in, so login runs before Restore and returns its own status.
    if (login->parsed()) {
        cli::LoginOptions options;
        options.user = user;
        options.passwordFromStdin = passwordStdin;
        return cli::Login(session, console, options);
    }
    if (!session.Restore()) {
        // With nothing to restore there is nothing to sign out of, so logout still ends with
        // kExitOk.
        if (logout->parsed()) {
            console.Note("not signed in");
            return cli::kExitOk;
        }
        // A saved sign-in that fails to restore is told apart from none at all, so that the user
        // knows whether to read the log or to run login.
        if (session.HasSavedSignIn()) {
            console.Error(
                "the saved sign-in could not be restored: the service could not be "
                "reached, was not trusted or refused it (qarncloud.log in the workspace "
                "says which)");
        } else {
            console.Error("not signed in (run: qarncloud login)");
        }
        return cli::kExitFailed;
    }
    if (logout->parsed()) {
        return commands.Logout();
    }
    if (whoami->parsed()) {
        return commands.WhoAmI();
    }
    if (ls->parsed()) {
        return commands.List(listOptions);
    }
    if (get->parsed()) {
        return commands.Get(getOptions);
    }
    if (std::error_code ec; !cacert.empty() && !fs::is_regular_file(cacert, ec)) {
        std::cerr << "qarncloud: --cacert: no such file: " << cacert << '\n';
        return cli::kExitUsage;
    }
    if (put->parsed()) {
        return commands.Put(putOptions);
    }
    if (mkdir->parsed()) {
        return commands.MakeFolder(mkdirPath, parents);
    }
    if (mv->parsed()) {
        return commands.Move(mvFrom, mvTo);
    }
    if (rm->parsed()) {
        return commands.Remove(rmPaths, rmRecursive);
    }
    if (sync->parsed()) {
        return commands.Sync(syncOptions);
    }
    if (status->parsed()) {
        return commands.Status(offline);
    }
    if (conflicts->parsed()) {
        return commands.Conflicts();
    }
    if (updateCheck->parsed()) {
        return commands.UpdateCheck();
    }
    return cli::kExitUsage;
}

}  // namespace

// Any std::exception that leaves RunProgram is printed after the program's name and ends the
// process with kExitFailed instead of terminating it.
int main(int argc, char** argv) {
    try {
        return RunProgram(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "qarncloud: " << e.what() << '\n';
        return cli::kExitFailed;
    }
}
