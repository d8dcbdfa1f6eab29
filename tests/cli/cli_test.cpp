// qarncloud as users and scripts run it: a child process against the stand-in service, on the
// workspace and saved sign-in the fixture's earlier session left, and beside the plug-in.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <tolva/platform/named_mutex.h>

#include "bytes.h"
#include "cli_runner.h"
#include "held_open.h"
#include "identity/device_id.h"
#include "process.h"
#include "session_fixture.h"
#include "sync_fixture.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::cli_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Deadline for every run of the program; a run that outlasts it is killed and reports exit code
// -1.
constexpr auto kLimit = 90s;

// A parse failure is recorded as a non-fatal test failure showing the text, and the test goes on
// with the returned value.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << text;
    return value;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lists regular files below folder, relative to it and sorted so trees compare directly; a missing
// folder sets the error code and gives an empty list.
std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // The iterator's default options do not descend through symbolic links to folders.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The earlier session is the fixture's manager, signed in on the service; its sign-in is saved
// where the program finds it, as the plug-in saves it.
class CliTest : public sync_testing::SyncServiceTest {
protected:
    // Saves the base fixture's signed-in user, token, device and time as the workspace's login
    // record, so each run starts signed in as the plug-in would have left it; Local starts empty
    // for downloads and upload sources.
    void SetUp() override {
        SyncServiceTest::SetUp();
        WriteSupportFiles(Support());
        workspace::LoginRecord record;
        record.userId = mgr_.SignedInUser().userId;
        record.userToken = mgr_.SignedInUser().userToken;
        record.deviceId = session_testing::kDeviceId;
        record.time = mgr_.Now();
        // This code is what whoami later prints as the server.
        record.serverCode = "CN";
        ASSERT_TRUE(workspace::WriteLoginRecord(Root(), record, nullptr));
        fs::create_directories(Local());
    }

    [[nodiscard]] fs::path Support() const { return dir_.Path() / "support"; }
    [[nodiscard]] fs::path Documents() const { return dir_.Path() / "Documents"; }
    [[nodiscard]] fs::path Root() const { return workspace::WorkspaceRoot(Documents()); }
    // A folder of the user's own, outside the workspace.
    [[nodiscard]] fs::path Local() const { return dir_.Path() / "local"; }

    // Every child gets these: support, documents and a sysfs root inside the test's own folder, so
    // nothing outside it is read or changed. XDG_RUNTIME_DIR is the same folder the window test
    // opens its named mutex in. The Qt settings let a web engine start without a display, and the
    // sanitizer's leak report is turned off.
    [[nodiscard]] std::vector<std::string> Env() const {
        return {
            "QARNCLOUD_SUPPORT=" + Support().string(), "XDG_DOCUMENTS_DIR=" + Documents().string(),
            "TOLVA_SYSFS_ROOT=" + (dir_.Path() / "sys").string(),
            // The window's lock of this test's own.
            "XDG_RUNTIME_DIR=" + dir_.Path().string(), "QTWEBENGINE_DISABLE_SANDBOX=1",
            "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0"};
    }
    // argv[0] is also the path execv runs, and execv does not search PATH, so QARNCLOUD_PROGRAM
    // must be a usable path to the program.
    [[nodiscard]] std::vector<std::string> Argv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {QARNCLOUD_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Each call starts a fresh child and waits up to kLimit; standard error is a pipe unless
    // terminal is true.
    CliResult Run(const std::vector<std::string>& args, const std::string& input = {},
                  bool terminal = false) {
        CliProcess process(Argv(args), Env(), input, terminal);
        return process.Finish(kLimit);
    }
    // Runs a command that prints JSON and must succeed.
    Json::Value RunJson(const std::vector<std::string>& args) {
        // --json goes after the caller's arguments, behind the command and its operands.
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        const CliResult run = Run(withJson);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ParseJson(run.out);
    }

    // The host with the module and a script of its own.
    std::vector<std::string> HostArgv(const std::string& script,
                                      const std::vector<std::string>& extraArgs) {
        // session.scr is overwritten on each call, so a later host run replaces the earlier
        // script.
        const fs::path file = dir_.Path() / "session.scr";
        std::ofstream(file) << script;
        // Two --support folders are given, the test's own and TOLVA_BIN, before the module to load
        // and the script; extraArgs come last.
        std::vector<std::string> argv = {TOLVA_HOST,       "--support", Support().string(),
                                         "--support",      TOLVA_BIN,   "--load",
                                         QARNCLOUD_MODULE, "--script",  file.string()};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return argv;
    }
    testing_support::ProcessResult RunHost(const std::string& script,
                                           const std::vector<std::string>& extraArgs) {
        return testing_support::RunProcess(HostArgv(script, extraArgs), Env());
    }
    // Writes steps to a file named name in the test folder and returns a NAME=FILE argument, with
    // the drive's label on the left, for --drive-dialog.
    std::string DriveSteps(const std::string& name, const std::string& steps) {
        const fs::path file = dir_.Path() / name;
        std::ofstream(file) << steps;
        return "我的云盘=" + file.string();
    }
};

TEST_F(CliTest, LoginFillsTheServicesLoginPageThenWhoamiAndLogoutFollowIt) {
    // The saved sign-in is removed first, so login starts from none and any record found later was
    // written by login.
    fs::remove(Root() / "cloudlogin.cfg");

    // The password comes on standard input with a trailing newline, as a script would pipe it.
    const CliResult refused = Run({"login", "--user", "demo", "--password-stdin"}, "wrong\n");
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "did not accept")) << refused.err;
    EXPECT_FALSE(fs::exists(Root() / "cloudlogin.cfg"));

    const CliResult login = Run({"login", "--user", "demo", "--password-stdin"}, "demo123\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_TRUE(Contains(login.err, "signed in as 演示用户")) << login.err;
    // The sign-in page runs in a web engine, and none of the engine's messages may reach standard
    // error.
    EXPECT_EQ(login.err.find("WebEngine"), std::string::npos) << "no engine noise: " << login.err;

    const CliResult whoami = Run({"whoami"});
    EXPECT_EQ(whoami.exitCode, 0) << whoami.err;
    EXPECT_TRUE(Contains(whoami.out, "user:   演示用户 (10001)")) << whoami.out;
    EXPECT_TRUE(Contains(whoami.out, "server: CN")) << whoami.out;
    // The JSON form carries the same user, id and server as the text form, and a quota whose total
    // exceeds what is used.
    const Json::Value shape = RunJson({"whoami"});
    EXPECT_EQ(shape["user"].asString(), "演示用户");
    EXPECT_EQ(shape["userId"].asInt(), 10001);
    EXPECT_EQ(shape["server"].asString(), "CN");
    EXPECT_GT(shape["quota"]["total"].asInt64(), shape["quota"]["used"].asInt64());

    // After logout, whoami fails with exit 1 and says it is not signed in.
    const CliResult logout = Run({"logout"});
    EXPECT_EQ(logout.exitCode, 0) << logout.err;
    const CliResult after = Run({"whoami"});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_TRUE(Contains(after.err, "not signed in")) << after.err;
}

// A service with an authority of its own is trusted only when the user names that authority.
TEST_F(CliTest, OverHttpsOnlyTheSystemsOrTheNamedAuthoritiesAreTrusted) {
    cloud::ServiceOptions options = testing_support::StandInOptions(dir_.Path() / "cloud-data", 8);
    options.https = "valid";
    ASSERT_NO_FATAL_FAILURE(service_.Start(options));
    WriteSupportFiles(Support());

    // Without --cacert the saved sign-in cannot be restored, so even ls fails with exit 1.
    const CliResult untrusted = Run({"ls"});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(Contains(untrusted.err, "the saved sign-in could not be restored"))
        << untrusted.err;
    const CliResult trusted = Run({"--cacert", service_.CaFile().string(), "ls"});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_TRUE(Contains(trusted.out, "图纸/")) << trusted.out;
    // A --cacert file that does not exist is a usage error, exit 2, not a sign-in failure.
    EXPECT_EQ(Run({"--cacert", (dir_.Path() / "missing.pem").string(), "ls"}).exitCode, 2);
}

TEST_F(CliTest, WithoutASignInEveryCommandFailsAndSaysSo) {
    fs::remove(Root() / "cloudlogin.cfg");
    // Each command carries the operands it needs, so the only failure left is the missing sign-in.
    const std::vector<std::vector<std::string>> commands = {{"whoami"},
                                                            {"ls"},
                                                            {"get", "/welcome.txt"},
                                                            {"put", "x.dwg"},
                                                            {"mkdir", "/a"},
                                                            {"mv", "/a", "/b"},
                                                            {"rm", "/a"},
                                                            {"sync", "/a"},
                                                            {"status"},
                                                            {"conflicts"},
                                                            {"update", "check"}};
    for (const auto& command : commands) {
        const CliResult run = Run(command);
        // Each must exit 1, name the missing sign-in on standard error and print nothing on
        // standard output.
        EXPECT_EQ(run.exitCode, 1) << command[0];
        EXPECT_TRUE(Contains(run.err, "not signed in")) << command[0] << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << command[0] << ": " << run.out;
    }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithZero) {
    // Exit 2 for no command, an unknown option, missing operands, a missing subcommand, and an
    // unknown command even after valid global options.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{},
                                               {"ls", "--bogus"},
                                               {"get"},
                                               {"mv", "/a"},
                                               {"update"},
                                               {"frobnicate"},
                                               {"--json", "--support", "/tmp", "frobnicate"}}) {
        const CliResult run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << run.err;
    }
    // Global options before the command are taken, and the message names the unknown command.
    EXPECT_TRUE(Contains(Run({"--json", "--support", "/tmp", "frobnicate"}).err,
                         "unknown command frobnicate"));
    // --help exits 0 and lists every command; help for one command lists its own options, such as
    // --force for get.
    const CliResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"login", "ls", "get", "put", "mkdir", "mv", "rm", "sync", "status",
                                "conflicts", "update"}) {
        EXPECT_TRUE(Contains(help.out, command)) << command;
    }
    const CliResult getHelp = Run({"get", "--help"});
    EXPECT_EQ(getHelp.exitCode, 0);
    EXPECT_TRUE(Contains(getHelp.out, "--force")) << getHelp.out;
}

TEST_F(CliTest, ListShowsFoldersFilesAndTheirStates) {
    const CliResult plain = Run({"ls"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Plain ls writes one entry per line, with a trailing slash marking a folder.
    EXPECT_TRUE(Contains(plain.out, "图纸/\n")) << plain.out;
    EXPECT_TRUE(Contains(plain.out, "welcome.txt\n")) << plain.out;

    const CliResult detailed = Run({"ls", "-l", "/图纸"});
    ASSERT_EQ(detailed.exitCode, 0) << detailed.err;
    // -l puts the state before the name and shows a readable size: 24582 bytes divided by 1024
    // shows as 24.0 KiB.
    EXPECT_TRUE(Contains(detailed.out, "unsynchronized  floor-plan.dwg")) << detailed.out;
    EXPECT_TRUE(Contains(detailed.out, "24.0 KiB")) << detailed.out;

    const Json::Value listing = RunJson({"ls", "/图纸"});
    EXPECT_EQ(listing["path"].asString(), "/图纸");
    const Json::Value& items = listing["items"];
    // The entry is found by name, since the listing's order is not checked here.
    const auto file = std::find_if(items.begin(), items.end(), [](const Json::Value& item) {
        return item["name"].asString() == "floor-plan.dwg";
    });
    ASSERT_NE(file, items.end());
    EXPECT_EQ((*file)["type"].asString(), "file");
    EXPECT_EQ((*file)["path"].asString(), "/图纸/floor-plan.dwg");
    EXPECT_EQ((*file)["state"].asString(), "unsynchronized");
    EXPECT_EQ((*file)["size"].asInt64(), 24582);
    EXPECT_TRUE((*file)["modified"].isString());

    // One file by its path, whatever the case of its name.
    const Json::Value one = RunJson({"ls", "/图纸/FLOOR-PLAN.DWG"});
    ASSERT_EQ(one["items"].size(), 1U);
    EXPECT_EQ(one["items"][0]["name"].asString(), "floor-plan.dwg");

    // A name never steers the terminal: its control characters are shown as "?".
    const CliResult hostile = Run({"ls", "/bad\x1b]0;owned\x07name"});
    // The path does not exist, so the run fails with exit 1, and the path is echoed in the message
    // without any escape byte.
    EXPECT_EQ(hostile.exitCode, 1);
    EXPECT_TRUE(Contains(hostile.err, "/bad?]0;owned?name")) << hostile.err;
    EXPECT_FALSE(Contains(hostile.err, "\x1b")) << hostile.err;

    // With --json, a missing path still leaves standard output empty; the error goes to standard
    // error as text.
    const CliResult missing = Run({"ls", "--json", "/图纸/nothing-here"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.empty()) << missing.out;
    EXPECT_TRUE(Contains(missing.err, "no such file or folder in the cloud: /图纸/nothing-here"));
}

TEST_F(CliTest, GetDownloadsFilesAndFoldersAndReplacesAFileOnlyWhenForced) {
    // A download into an existing folder keeps the cloud file's name and prints only the local
    // path on standard output.
    const CliResult get = Run({"get", "/图纸/floor-plan.dwg", Local().string()});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const fs::path file = Local() / "floor-plan.dwg";
    EXPECT_EQ(get.out, file.string() + "\n");
    EXPECT_EQ(testing_support::ReadFile(file), CloudContent(CloudFile({"图纸"}, "floor-plan.dwg")));

    // The user's file stays unless they ask.
    std::ofstream(file, std::ios::trunc) << "mine";
    // Without --force an existing local file makes get exit 1 and leaves the file's content as it
    // was.
    const CliResult again = Run({"get", "/图纸/floor-plan.dwg", Local().string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(Contains(again.err, "exists (use --force")) << again.err;
    EXPECT_EQ(testing_support::ReadFile(file), "mine");
    // -f is the short form of --force; the JSON lists the one file written, with its full size of
    // 24582 bytes.
    const Json::Value forced = RunJson({"get", "-f", "/图纸/floor-plan.dwg", Local().string()});
    ASSERT_EQ(forced["files"].size(), 1U);
    EXPECT_EQ(forced["files"][0]["file"].asString(), file.string());
    EXPECT_EQ(forced["files"][0]["size"].asInt64(), 24582);
    EXPECT_NE(testing_support::ReadFile(file), "mine");

    // A cloud folder needs -r, and with -r the local target must already exist.
    const CliResult folder = Run({"get", "/图纸", Local().string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_TRUE(Contains(folder.err, "is a folder (use -r")) << folder.err;
    const CliResult tree = Run({"get", "-r", "/图纸", (Local() / "tree").string()});
    EXPECT_EQ(tree.exitCode, 1) << "no such local folder";
    fs::create_directories(Local() / "tree");
    // The folder keeps its own name under the target, so files land at tree/<folder>/, sub-folders
    // included.
    const CliResult whole = Run({"get", "-r", "/图纸", (Local() / "tree").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const auto files = FilesUnder(Local() / "tree");
    EXPECT_NE(std::find(files.begin(), files.end(), "图纸/floor-plan.dwg"), files.end());
    EXPECT_GT(files.size(), 1U) << "the sub-folders' files too";
}

TEST_F(CliTest, FoldersAndFilesAreMadeMovedRenamedAndDeleted) {
    EXPECT_EQ(RunJson({"mkdir", "/proj"})["path"].asString(), "/proj");
    // A second mkdir of the same path fails with exit 1 instead of succeeding quietly.
    const CliResult twice = Run({"mkdir", "/proj"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(Contains(twice.err, "/proj exists")) << twice.err;
    // Missing parents are made only with -p.
    EXPECT_EQ(Run({"mkdir", "/proj/a/b"}).exitCode, 1) << "no parents without -p";
    EXPECT_EQ(Run({"mkdir", "-p", "/proj/a/b"}).exitCode, 0);

    std::ofstream(Local() / "plan.dwg") << "plan";
    fs::create_directories(Local() / "set" / "inner");
    std::ofstream(Local() / "set" / "one.dwg") << "one";
    std::ofstream(Local() / "set" / "inner" / "two.dwg") << "two";
    // put into a folder keeps the file's name; size 4 is the four bytes of "plan".
    const Json::Value put = RunJson({"put", (Local() / "plan.dwg").string(), "/proj"});
    ASSERT_EQ(put["files"].size(), 1U);
    EXPECT_EQ(put["files"][0]["path"].asString(), "/proj/plan.dwg");
    EXPECT_EQ(put["files"][0]["size"].asInt64(), 4);
    // A second upload of the same name fails with exit 1 rather than replacing the cloud file.
    const CliResult taken = Run({"put", (Local() / "plan.dwg").string(), "/proj"});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_TRUE(Contains(taken.err, "a file named plan.dwg is already in /proj")) << taken.err;
    EXPECT_EQ(Run({"put", (Local() / "set").string(), "/proj"}).exitCode, 1) << "a folder needs -r";
    // A link back into the tree is not followed (it would never end).
    fs::create_directory_symlink(Local() / "set", Local() / "set" / "inner" / "loop");
    // The upload still succeeds, reports the skipped link on standard error and sends only real
    // files, so inner ends up holding just two.dwg.
    const CliResult tree = Run({"put", "-r", (Local() / "set").string(), "/proj"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_TRUE(Contains(tree.err, "skipped the symbolic link")) << tree.err;
    EXPECT_EQ(Run({"ls", "/proj/set/inner"}).out, "two.dwg\n");

    // mv into a folder moves the file; mv to a new name in the same folder renames it; ls then
    // lists folder b/ before renamed.dwg.
    ASSERT_EQ(Run({"mv", "/proj/plan.dwg", "/proj/a"}).exitCode, 0);
    ASSERT_EQ(Run({"mv", "/proj/a/plan.dwg", "/proj/a/renamed.dwg"}).exitCode, 0);
    EXPECT_EQ(Run({"ls", "/proj/a"}).out, "b/\nrenamed.dwg\n");
    // Moving onto a name that already exists fails instead of replacing the file there.
    const CliResult clash = Run({"mv", "/proj/set/one.dwg", "/proj/a/renamed.dwg"});
    EXPECT_EQ(clash.exitCode, 1);

    // A folder with contents needs -r, and the root cannot be removed even then.
    const CliResult notEmpty = Run({"rm", "/proj"});
    EXPECT_EQ(notEmpty.exitCode, 1);
    EXPECT_TRUE(Contains(notEmpty.err, "not empty (use -r")) << notEmpty.err;
    EXPECT_EQ(Run({"rm", "/"}).exitCode, 1);
    ASSERT_EQ(Run({"rm", "-r", "/proj"}).exitCode, 0);
    EXPECT_EQ(Run({"ls", "/proj"}).exitCode, 1);
    // The uploaded sources are the user's: still there.
    EXPECT_EQ(testing_support::ReadFile(Local() / "plan.dwg"), "plan");
}

TEST_F(CliTest, AnUploadOverTheQuotaFailsWithTheServicesReason) {
    std::ofstream(Local() / "big.dwg") << std::string(4096, 'x');
    (void)Control("quota", R"({"userId": 10001, "quota": 0})");
    const CliResult run = Run({"put", (Local() / "big.dwg").string(), "/"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "the upload of " + (Local() / "big.dwg").string() + " failed"))
        << run.err;
    EXPECT_EQ(Run({"ls", "/big.dwg"}).exitCode, 1);
}

TEST_F(CliTest, ADownloadThatBreaksOffOrIsCancelledLeavesNothingBehindAndNoToolkitIsLoaded) {
    Fault(R"({"path": "/download.do", "kind": "close", "afterBytes": 1000})");
    const CliResult broken = Run({"get", "/图纸/floor-plan.dwg", Local().string()});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(Contains(broken.err, "the download of /图纸/floor-plan.dwg failed")) << broken.err;
    EXPECT_TRUE(FilesUnder(Local()).empty());

    (void)Control("reset", "{}");
    service_.Hold("/download.do");
    CliProcess running(Argv({"get", "/图纸/floor-plan.dwg", Local().string()}), Env(), {}, false);
    ASSERT_TRUE(service_.AwaitHeld());
    // Only `login` loads the UI toolkit.
    const std::string maps =
        testing_support::ReadFile("/proc/" + std::to_string(running.Pid()) + "/maps");
    EXPECT_TRUE(Contains(maps, "libcurl")) << "the maps of the running program";
    EXPECT_FALSE(Contains(maps, "libQt6")) << maps;
    // SIGINT during the transfer must end the program with exit 1 and "cancelled", and remove the
    // partial file.
    running.Signal(SIGINT);
    const CliResult cancelled = running.Finish(kLimit);
    // Release comes only after Finish, so the held download cannot complete before the signal has
    // taken effect.
    service_.Release();
    EXPECT_EQ(cancelled.exitCode, 1);
    EXPECT_TRUE(Contains(cancelled.err, "cancelled")) << cancelled.err;
    EXPECT_TRUE(FilesUnder(Local()).empty()) << "the partial file is removed";

    // Outside a transfer, a request that waits is left at once.
    service_.Hold("/file/list.do");
    CliProcess listing(Argv({"ls", "/"}), Env(), {}, false);
    ASSERT_TRUE(service_.AwaitHeld());
    listing.Signal(SIGINT);
    const CliResult left = listing.Finish(kLimit);
    service_.Release();
    EXPECT_EQ(left.exitCode, 1);
    EXPECT_TRUE(Contains(left.err, "cancelled")) << left.err;
}

TEST_F(CliTest, ProgressIsShownOnATerminalOnly) {
    // With standard error a pseudo-terminal, each progress update starts with a carriage return,
    // then the cloud path and the size.
    const CliResult terminal = Run({"get", "/图纸/floor-plan.dwg", Local().string()}, {}, true);
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    EXPECT_TRUE(Contains(terminal.err, "\r/图纸/floor-plan.dwg  ")) << terminal.err;
    EXPECT_TRUE(Contains(terminal.err, "24.0 KiB")) << terminal.err;
    // -f is needed because the first run left the file in Local; over a pipe no carriage return
    // may appear.
    const CliResult piped = Run({"get", "-f", "/图纸/floor-plan.dwg", Local().string()});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_FALSE(Contains(piped.err, "\r")) << piped.err;
}

TEST_F(CliTest, SyncKeepsALocalEditAsAConflictCopyWhenTheCloudChangedToo) {
    const Json::Value first = RunJson({"sync", "/图纸/floor-plan.dwg"});
    ASSERT_EQ(first["files"].size(), 1U);
    EXPECT_EQ(first["files"][0]["state"].asString(), "synchronized");
    // localPath is the workspace copy, so it must lie under the workspace root; rfind with
    // position 0 is a starts-with test.
    const fs::path local = first["files"][0]["localPath"].asString();
    EXPECT_EQ(local.string().rfind(Root().string() + "/", 0), 0U) << local;
    const Json::Value status = RunJson({"status"});
    ASSERT_EQ(status["copies"].size(), 1U);
    EXPECT_EQ(status["copies"][0]["state"].asString(), "synchronized");

    std::ofstream(local, std::ios::app) << "; my edit";
    const std::string edited = testing_support::ReadFile(local);
    // --offline judges from the local copy alone, which shows local-changed; after the cloud edit,
    // status online sees both sides changed and reports conflicted.
    EXPECT_EQ(RunJson({"status", "--offline"})["copies"][0]["state"].asString(), "local-changed");
    EditInCloud(CloudFile({"图纸"}, "floor-plan.dwg"), "the cloud's new version");
    EXPECT_EQ(RunJson({"status"})["copies"][0]["state"].asString(), "conflicted");

    // The second sync takes the cloud's version into the copy and keeps the local edit whole as a
    // conflict copy, which conflicts then lists by the same path.
    const Json::Value second = RunJson({"sync", "/图纸/floor-plan.dwg"});
    EXPECT_EQ(second["files"][0]["state"].asString(), "synchronized");
    EXPECT_EQ(testing_support::ReadFile(second["files"][0]["localPath"].asString()),
              "the cloud's new version");
    ASSERT_EQ(second["conflictCopies"].size(), 1U);
    EXPECT_EQ(testing_support::ReadFile(second["conflictCopies"][0]["localPath"].asString()),
              edited)
        << "the edit is kept whole";
    const Json::Value conflicts = RunJson({"conflicts"});
    ASSERT_EQ(conflicts["conflicts"].size(), 1U);
    EXPECT_EQ(conflicts["conflicts"][0]["localPath"], second["conflictCopies"][0]["localPath"]);
}

TEST_F(CliTest, ACopyAnotherProgramHoldsOpenIsNeitherSynchronisedNorDeleted) {
    const Json::Value synced = RunJson({"sync", "/图纸/floor-plan.dwg"});
    const fs::path local = synced["files"][0]["localPath"].asString();
    std::ofstream(local, std::ios::app) << "; edit in progress";
    // HeldOpenElsewhere keeps the copy open in another process while it exists, so sync, rm and mv
    // each meet an open file.
    const testing_support::HeldOpenElsewhere held(local);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"sync", "/图纸/floor-plan.dwg"},
                                               {"rm", "/图纸/floor-plan.dwg"},
                                               {"mv", "/图纸/floor-plan.dwg", "/图纸/other.dwg"}}) {
        const CliResult run = Run(args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_TRUE(Contains(run.err, "is open in another program")) << args[0] << ": " << run.err;
    }
    // Neither the local edit nor the cloud file is touched by the refused commands.
    EXPECT_TRUE(Contains(testing_support::ReadFile(local), "; edit in progress"));
    EXPECT_EQ(Run({"ls", "/图纸/floor-plan.dwg"}).exitCode, 0);
}

TEST_F(CliTest, WhileTheCloudDriveWindowIsOpenTheCommandsWait) {
    // The named mutex lives under dir_.Path(), the folder given as XDG_RUNTIME_DIR, so holding it
    // here is what an open window would do.
    auto window = platform::NamedMutex::Open("mycloudMutex", dir_.Path());
    ASSERT_TRUE(window && window->TryLockFor(0ms));
    // While the lock is held, ls fails with exit 1 and names the open window; once it is unlocked,
    // ls succeeds.
    const CliResult run = Run({"ls"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "the workspace is in use: the cloud drive window is open"))
        << run.err;
    window->Unlock();
    EXPECT_EQ(Run({"ls"}).exitCode, 0);
}

// The plug-in and the command line in turn on one workspace: what one registered, the other
// sees, and an edit the window set aside is listed by the command line.
TEST_F(CliTest, ThePluginWindowAndTheCommandLineWorkOnOneWorkspaceInTurn) {
    // The host has loaded the module (and scanned the workspace) before the command line
    // synchronises; its window, opened after, shows the copy.
    const fs::path flag = dir_.Path() / "synchronised";
    // The host's script waits for the flag file before opening the window; the drive steps open
    // the folder and wait for the file's row to show its synchronised state.
    testing_support::ChildProcess host(
        HostArgv("WAIT_FOR FILE " + flag.string() + "\nZyMyCloud\n",
                 {"--drive-dialog", DriveSteps("seen.steps",
                                               "DOUBLECLICK 图纸\n"
                                               "WAIT_ROW floor-plan.dwg 已同步\n")}),
        Env());
    // The WAIT_FOR prompt shows the host has loaded the module and scanned the workspace before
    // the command line synchronises.
    ASSERT_TRUE(host.WaitForOutput("Command: WAIT_FOR", kLimit));
    const Json::Value synced = RunJson({"sync", "/图纸/floor-plan.dwg"});
    const fs::path local = synced["files"][0]["localPath"].asString();
    // Requests are cleared after the sync, so only the window's requests are checked, and none of
    // them may download the file again.
    ClearRequests();
    // Creating the flag lets the waiting host script go on and open the window.
    std::ofstream(flag) << "";
    const auto seen = host.Finish(kLimit);
    ASSERT_EQ(seen.exitCode, 0) << seen.output;
    EXPECT_TRUE(RequestsTo("/download.do").empty()) << "the copy is the command line's";

    // A local edit and a cloud edit both come before the second host run, whose sync from the
    // window's menu sets the edit aside.
    std::ofstream(local, std::ios::app) << "; edited beside the window";
    const std::string edited = testing_support::ReadFile(local);
    EditInCloud(CloudFile({"图纸"}, "floor-plan.dwg"), "a newer cloud version");
    const auto conflict =
        RunHost("ZyMyCloud\n", {"--drive-dialog", DriveSteps("conflict.steps",
                                                             "DOUBLECLICK 图纸\n"
                                                             "SELECT floor-plan.dwg\n"
                                                             "MENU 同步\n"
                                                             "WAIT_ROW floor-plan.dwg 已同步\n")});
    ASSERT_EQ(conflict.exitCode, 0) << conflict.output;

    // The command line lists that conflict copy with the whole edit, and the workspace copy reads
    // as synchronised.
    const Json::Value conflicts = RunJson({"conflicts"});
    ASSERT_EQ(conflicts["conflicts"].size(), 1U);
    EXPECT_EQ(testing_support::ReadFile(conflicts["conflicts"][0]["localPath"].asString()), edited);
    EXPECT_EQ(RunJson({"status"})["copies"][0]["state"].asString(), "synchronized");
}

TEST_F(CliTest, UpdateCheckTellsWhatTheServiceOffers) {
    // The ini file in the support folder gives the installed version; with no upgrade set on the
    // service, check prints its one-line answer.
    std::ofstream(Support() / "Qarn.ini") << "[Product]\nSubVer=V3.0.1234\n";
    EXPECT_EQ(Run({"update", "check"}).out, "no update is offered\n");
    const fs::path package = dir_.Path() / "update-3.1.zip";
    std::ofstream(package) << "package";
    (void)Control("upgrade",
                  R"({"latestVersion": "3.1", "packageFile": ")" + package.string() + "\"}");
    const Json::Value offer = RunJson({"update", "check"});
    EXPECT_TRUE(offer["offered"].asBool());
    EXPECT_EQ(offer["latestVersion"].asString(), "3.1");
}

}  // namespace
}  // namespace tolva::cli_testing
