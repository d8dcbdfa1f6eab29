// QarnStart run as a program over a fake installation: the launcher and the stand-in loader are
// copied into a folder with an "Update/update.zip", and the run is unattended (boxes printed on
// standard output and answered from the command line or from its standard input).
#include <gtest/gtest.h>

#include <thread>

#include "bytes.h"
#include "held_open.h"
#include "process.h"
#include "signing.h"
#include "temp_dir.h"
#include "wait.h"
#include "zip_writer.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::testing::MinisignKey;
using package::testing::MakeZip;
using package::testing::ZipEntry;
using testing_support::ChildProcess;
using testing_support::HeldOpenElsewhere;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::TempDir;

// Matched as a substring of the output, so it must equal the launcher's text byte for byte. It is
// expected after a cancel or a damaged entry, and must be absent when a retry succeeds.
constexpr const char* kFailureMessage = "自动更新未能成功完成！下次重启软件将尝试重新更新。";
// The text of the Retry/Cancel box for a file in use. The retry test expects it directly after the
// error prefix.
constexpr const char* kInUseQuestion = "文件正被使用，无法更新！";

// Each test gets a fresh temporary folder whose "install" subfolder holds copies of the built
// launcher and loader plus a Deployment.ini naming `key_`. The members below depend on `dir_`, so
// their declaration order matters.
class QarnStartTest : public ::testing::Test {
protected:
    // Runs after the members are built, so `key_` already exists and `Launcher()` already points
    // into `dir_`.
    void SetUp() override {
        fs::create_directories(install_ / "Update");
        // Copying fails if the target exists; that is never the case here, because every test
        // starts from an empty temporary folder.
        fs::copy_file(QARNSTART_PROGRAM, Launcher());
        fs::copy_file(QARNLOADER_PROGRAM, install_ / "QarnLoader.exe");
        // Kept so that tests can show the launcher on disk was not replaced.
        original_ = ReadFile(Launcher());
        // Without this key in the installation, every package written by `WritePackage` would be
        // refused as unsigned.
        key_.WriteDeployment(install_);
    }

    [[nodiscard]] fs::path Launcher() const { return install_ / "QarnStart.exe"; }
    [[nodiscard]] fs::path Package() const { return install_ / "Update" / "update.zip"; }
    // The package as the plug-in hands it over: signed with the deployment's key.
    void WritePackage(const std::string& bytes) const {
        // `Write` returns the path it wrote, and `Sign` puts the ".minisig" beside it. A failed
        // ASSERT here returns only from this helper, and the test then goes on.
        ASSERT_TRUE(key_.Sign(dir_.Write("install/Update/update.zip", bytes)));
    }
    // The loader appends one line per start to this file, outside the installation, and
    // `LoaderStarts` reads it back.
    [[nodiscard]] std::vector<std::string> Env() const {
        return {"TOLVA_OUTSIDE_LOG=" + outsideLog_.string()};
    }
    // Callers pass only the options; the launcher's own path becomes argv[0].
    [[nodiscard]] std::vector<std::string> Argv(std::vector<std::string> args) const {
        args.insert(args.begin(), Launcher().string());
        return args;
    }
    // Waits at most 60 seconds for the launcher to exit and collects its output and exit code.
    ProcessResult Run(const std::vector<std::string>& args) const {
        return testing_support::RunProcess(Argv(args), Env(), 60s);
    }

    // The loader's starts, each as the arguments it got ("" or "/pt"), once `count` are logged.
    [[nodiscard]] std::vector<std::string> LoaderStarts(std::size_t count) const {
        // Polls rather than reading once, because loaders may still be starting after the launcher
        // has exited.
        std::vector<std::string> starts;
        const auto read = [&] {
            // Cleared on each poll, so lines from an earlier attempt are not counted twice.
            starts.clear();
            std::istringstream lines(fs::exists(outsideLog_) ? ReadFile(outsideLog_) : "");
            for (std::string line; std::getline(lines, line);) {
                const auto with = line.find(" with:");
                // Every line must come from a loader start; any other line fails the test but is
                // still collected.
                EXPECT_EQ(line.rfind("QarnLoader.exe started", 0), 0u) << line;
                // Keeps what follows " with:" (6 characters skipped). For example, "QarnLoader.exe
                // started with: /pt" gives " /pt", and a line without " with:" gives "?".
                starts.push_back(with == std::string::npos ? "?" : line.substr(with + 6));
            }
            // Stops at `count` or more lines. Any extra start then shows up as a mismatch in the
            // caller's comparison.
            return starts.size() >= count;
        };
        EXPECT_TRUE(
            testing_support::WaitUntil(read, std::to_string(count) + " loader starts", 20s));
        // Sorted because two loaders may log in either order. "" sorts before " /pt", which is why
        // the expected lists put "" first.
        std::sort(starts.begin(), starts.end());
        return starts;
    }
    // What the launcher wrote in its own log beside itself.
    [[nodiscard]] std::string LauncherLog() const {
        // Returns empty when there is no log, so every `find` on it yields npos.
        return fs::exists(install_ / "QarnStart.log") ? ReadFile(install_ / "QarnStart.log") : "";
    }

    // Declared first because the three paths below are built from it when the fixture is
    // constructed.
    TempDir dir_;
    fs::path install_ = dir_.Path() / "install";
    // Generates a real key pair with the minisign program when the fixture is constructed, before
    // `SetUp` runs.
    MinisignKey key_{dir_.Path() / "keys"};
    // Kept outside "install" so that nothing the launcher applies or cleans up can touch it.
    fs::path outsideLog_ = dir_.Path() / "outside.log";
    std::string original_;
};

// The "cancel" answer would show up if any box were asked; the output must hold no dialog at all.
TEST_F(QarnStartTest, WithoutAPackageTheLoaderStartsAtOnceWithoutADialog) {
    const auto run = Run({"--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("[dialog]"), std::string::npos) << run.output;
    EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
}

TEST_F(QarnStartTest, AppliesWithProgressAndStartsTheLoaderTwiceForATopLevelRuleFile) {
    struct Case {
        const char* ruleName;
        std::vector<std::string> starts;
    };
    // A rule file at the top of the package adds an elevated "/pt" start. The same name inside
    // "cfg/" does not, so only one plain start is made.
    for (const Case& c : {Case{"load.rul", {"", " /pt"}}, Case{"cfg/load.rul", {""}}}) {
        SCOPED_TRACE(c.ruleName);
        // Otherwise the previous iteration's loader lines would count toward this one.
        fs::remove(outsideLog_);
        (void)dir_.Write("install/old.txt", "old");
        WritePackage(MakeZip({{"old.txt", std::string(100000, 'n')},
                              {c.ruleName, "run setup", 0},
                              {"sub/b.txt", "b"}}));
        const auto run = Run({"--answers", "cancel"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[dialog] Tolva云建筑: 正在进行版本更新，请稍等..."),
                  std::string::npos)
            << run.output;
        // One progress line per entry for three entries: 0, 1·100/3 = 33 and 2·100/3 = 66,
        // directly followed by the dialog line. The next check proves no 100 is printed.
        EXPECT_NE(run.output.find("[progress] 0\n[progress] 33\n[progress] 66\n[dialog]"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("[progress] 100"), std::string::npos);
        EXPECT_EQ(run.output.find("[message box]"), std::string::npos) << run.output;
        // 100000 bytes, so the replacement is a real copy rather than a short write.
        EXPECT_EQ(ReadFile(install_ / "old.txt"), std::string(100000, 'n'));
        EXPECT_EQ(ReadFile(install_ / "sub" / "b.txt"), "b");
        EXPECT_FALSE(fs::exists(Package()));
        EXPECT_EQ(LoaderStarts(c.starts.size()), c.starts);
        if (c.starts.size() == 2) {
            // Elevated first, as the launcher's log shows (the two loaders may log in any order).
            const std::string log = LauncherLog();
            // The trailing newline keeps the plain start from also matching the "/pt" line, so the
            // comparison shows the "/pt" start was logged first.
            EXPECT_LT(log.find("started QarnLoader.exe /pt"), log.find("started QarnLoader.exe\n"))
                << log;
        }
    }
}

TEST_F(QarnStartTest, TheLauncherItselfInUseIsSkippedAndThePackageDeleted) {
    // The package tries to replace the running launcher itself.
    WritePackage(MakeZip({{"QarnStart.exe", "new launcher"}, {"a.txt", "a"}}));
    // Besides the running launcher, another program has the file open.
    const HeldOpenElsewhere holder(Launcher());
    ASSERT_TRUE(holder.Opened());
    const auto run = Run({"--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("[message box]"), std::string::npos) << run.output;
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing the whole program.
    EXPECT_TRUE(ReadFile(Launcher()) == original_);  // the program, unchanged
    EXPECT_EQ(ReadFile(install_ / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(Package()));
    // The other entry is still applied and the package deleted, with no box asked about the
    // launcher.
    EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
}

TEST_F(QarnStartTest, AFileInUseIsAskedAboutAndRetryAfterItsReleaseSucceeds) {
    (void)dir_.Write("install/QarnCloud.so", "old module");
    const std::string package = MakeZip({{"QarnCloud.so", "new module"}, {"z.txt", "z"}});
    WritePackage(package);
    // Held through a pointer so it can be released in the middle of the test.
    auto holder = std::make_unique<HeldOpenElsewhere>(install_ / "QarnCloud.so");
    ASSERT_TRUE(holder->Opened());
    // "-" makes the launcher read each answer from its standard input, so the test answers the
    // boxes one at a time.
    ChildProcess launcher(Argv({"--answers", "-"}), Env());
    ASSERT_TRUE(launcher.Started());
    // Asked as often as it fails: Retry while still held asks again.
    ASSERT_TRUE(launcher.WaitForOutput("[Retry/Cancel] -> ", 30s));
    ASSERT_TRUE(launcher.Write("retry\n"));
    // The echoed "Retry" followed by a new box shows the retry failed again while the file was
    // still held, and the question was repeated.
    ASSERT_TRUE(launcher.WaitForOutput("[Retry/Cancel] -> Retry\n[message box]", 30s));
    EXPECT_EQ(ReadFile(install_ / "QarnCloud.so"), "old module");
    holder.reset();  // the user quits the program that held it
    // The second retry runs after the release and must succeed.
    ASSERT_TRUE(launcher.Write("retry\n"));
    const auto run = launcher.Finish(60s);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("自动更新出错: ") + kInUseQuestion), std::string::npos)
        << run.output;
    // The question was asked, but since the retry succeeded no failure message follows.
    EXPECT_EQ(run.output.find(kFailureMessage), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(install_ / "QarnCloud.so"), "new module");
    EXPECT_EQ(ReadFile(install_ / "z.txt"), "z");
    EXPECT_FALSE(fs::exists(Package()));
    EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
}

// A cancelled apply writes nothing: the later entry "z.txt" is absent and the package is kept byte
// for byte for the next start.
TEST_F(QarnStartTest, CancelOnAFileInUseKeepsThePackageAndTheFile) {
    (void)dir_.Write("install/QarnCloud.so", "old module");
    const std::string package = MakeZip({{"QarnCloud.so", "new module"}, {"z.txt", "z"}});
    WritePackage(package);
    const HeldOpenElsewhere holder(install_ / "QarnCloud.so");
    ASSERT_TRUE(holder.Opened());
    const auto run = Run({"--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[Retry/Cancel] -> Cancel"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(kFailureMessage), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("closed with Cancel"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(install_ / "QarnCloud.so"), "old module");
    EXPECT_FALSE(fs::exists(install_ / "z.txt"));
    EXPECT_EQ(ReadFile(Package()), package);
    EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});  // the product starts anyway
}

TEST_F(QarnStartTest, PrintModeReplacesOnlyTheLauncherAndKeepsThePackage) {
    // Only the top-level QarnStart.exe counts; "sub/QarnStart.exe" with the same name must not be
    // written.
    const std::string package = MakeZip(
        {{"a.txt", "a"}, {"sub/QarnStart.exe", "nested"}, {"QarnStart.exe", "new launcher"}});
    WritePackage(package);
    const auto run = Run({"/p", "--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("[dialog]"), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFile(Launcher()) == "new launcher");  // not the program's bytes
    EXPECT_FALSE(fs::exists(install_ / "a.txt"));
    EXPECT_FALSE(fs::exists(install_ / "sub"));
    // The package is kept whole, so a later normal start applies the rest.
    EXPECT_EQ(ReadFile(Package()), package);
    // It started nothing: its log says so, and no loader logged a start.
    EXPECT_NE(LauncherLog().find("print mode: QarnStart.exe replaced"), std::string::npos);
    EXPECT_EQ(LauncherLog().find("started"), std::string::npos) << LauncherLog();
    // The loader never ran, so its log file was never created.
    EXPECT_FALSE(fs::exists(outsideLog_));
}

TEST_F(QarnStartTest, AnEmptyOrForeignPackageIsDeletedWithoutAWord) {
    // An empty file, and bytes that begin with the zip local-header signature but are not a zip.
    // Both are signed, so they pass the signature check and fail only as zips.
    for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not really a zip")}) {
        WritePackage(bytes);
        fs::remove(outsideLog_);
        const auto run = Run({"--answers", "cancel"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("[message box]"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(Package()));
        EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
    }
}

TEST_F(QarnStartTest, ADamagedEntryKeepsThePackageAndSaysSo) {
    ZipEntry bad{"b.txt", "payload"};
    // A wrong checksum makes this entry fail when it is read.
    bad.crc = 0x12345678;
    (void)dir_.Write("install/b.txt", "old b");
    WritePackage(MakeZip({{"a.txt", "a"}, bad}));
    const auto run = Run({"--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("[message box] 自动更新出错: ") + kFailureMessage),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile(install_ / "b.txt"), "old b");
    // Kept after the failure, so the next start tries the package again.
    EXPECT_TRUE(fs::exists(Package()));
    EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
}

TEST_F(QarnStartTest, AnUnsignedPackageIsDeletedUnappliedAndTheProductStarts) {
    for (const bool printMode : {false, true}) {
        SCOPED_TRACE(printMode ? "print mode" : "normal start");
        fs::remove(outsideLog_);
        const std::string forged = MakeZip(
            {{"QarnLoader.exe", "#!/bin/sh\necho owned\n"}, {"QarnStart.exe", "forged launcher"}});
        (void)dir_.Write("install/Update/update.zip", forged);
        const auto loader = ReadFile(install_ / "QarnLoader.exe");
        // Run once in print mode and once in a normal start.
        const auto run = Run(printMode ? std::vector<std::string>{"/p", "--answers", "cancel"}
                                       : std::vector<std::string>{"--answers", "cancel"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("[dialog]"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("[message box]"), std::string::npos) << run.output;
        EXPECT_TRUE(ReadFile(install_ / "QarnLoader.exe") == loader);
        EXPECT_TRUE(ReadFile(Launcher()) == original_);
        EXPECT_FALSE(fs::exists(Package()));
        EXPECT_NE(LauncherLog().find("update package refused: no signature"), std::string::npos)
            << LauncherLog();
        if (printMode) {
            // In print mode nothing is started, so the loader log must not exist.
            EXPECT_FALSE(fs::exists(outsideLog_));
        } else {
            EXPECT_EQ(LoaderStarts(1), std::vector<std::string>{""});
        }
    }
}

// A run killed while it writes (here by the file-size limit, as a full disk would stop it
// halfway) changes nothing; the next start removes what it left and applies the package.
TEST_F(QarnStartTest, ARunKilledHalfwayLeavesTheOldInstallationAndTheNextStartFinishes) {
    (void)dir_.Write("install/QarnCloud.so", "old module");
    // 400000 bytes, twice the file-size limit given below.
    const std::string big = testing_support::RandomBytes(400000, 5);
    WritePackage(MakeZip({{"QarnCloud.so", "new module"}, {"lib/big.bin", big}, {"z.txt", "z"}}));
    // `prlimit --fsize=200000` caps any file the launcher writes at 200000 bytes. Writing the big
    // entry goes past the cap, which by default stops the process with SIGXFSZ.
    const auto killed = testing_support::RunProcess(
        {"/usr/bin/prlimit", "--fsize=200000", "--", Launcher().string(), "--answers", "cancel"},
        Env(), 60s);
    EXPECT_NE(killed.exitCode, 0) << killed.output;
    EXPECT_EQ(ReadFile(install_ / "QarnCloud.so"), "old module");
    EXPECT_FALSE(fs::exists(install_ / "z.txt"));
    EXPECT_TRUE(fs::exists(Package()));
    // The staging marker left behind is what tells the next start that an earlier run was cut
    // short.
    EXPECT_TRUE(fs::exists(install_ / ".qarnstart-staging")) << "the run was cut short";

    fs::remove(outsideLog_);
    const auto run = Run({"--answers", "cancel"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The second run logs that it cleaned up the earlier run before applying the package.
    EXPECT_NE(LauncherLog().find("temporary files of an earlier run"), std::string::npos)
        << LauncherLog();
    EXPECT_EQ(ReadFile(install_ / "QarnCloud.so"), "new module");
    EXPECT_TRUE(ReadFile(install_ / "lib" / "big.bin") == big);
    EXPECT_FALSE(fs::exists(Package()));
    // No temporary with the ".~qs" prefix and no staging marker may remain anywhere in the
    // installation.
    for (const auto& item : fs::recursive_directory_iterator(install_)) {
        const std::string name = item.path().filename().string();
        EXPECT_NE(name.rfind(".~qs", 0), 0u) << item.path();
        EXPECT_NE(name, ".qarnstart-staging");
    }
}

TEST_F(QarnStartTest, ABadAnswerOptionIsRefusedWithUsage) {
    const auto run = Run({"--answers", "perhaps"});
    // A bad option is refused with exit code 64, before anything else is done.
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.output.find("--answers takes ok, cancel and retry, not perhaps"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("usage: QarnStart.exe"), std::string::npos);
}

}  // namespace
}  // namespace tolva
