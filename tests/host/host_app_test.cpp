// The stand-in host program, run unattended the way the run command and CI run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bytes.h"
#include "process.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::RunProcess;
using testing_support::TempDir;

// Each search resumes one character past the last match, so overlapping matches count. For
// example, "aaa" in "aaaa" matches at 0 and at 1, giving 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The listing must appear exactly once, although CMDLIST QarnCloud runs both before and after the
// unload, which shows that the second listing printed none of the module's commands.
TEST(HostApp, ScriptLoadsTheModuleRunsItsCommandsAndUnloadsIt) {
    TempDir dir;
    dir.Write("support/Cloud.ini", "[Cloud]\nAUTOUPDATE=0\n");
    const auto drawing = dir.Write("plans/一层平面.dwg", "AC1024");
    const auto shot = dir.Path() / "shot.png";
    const auto script =
        dir.Write("demo.scr", "CMDLIST QarnCloud\nCOMPANION\nOPEN \"" + drawing.string() +
                                  "\"\nDOCS\nFINDFILE cloud.ini\nSCREENSHOT " + shot.string() +
                                  "\nARXUNLOAD QarnCloud\nCOMPANION\nCMDLIST QarnCloud\n");

    // TOLVA_HOST and QARNCLOUD_MODULE are paths supplied by the build. The support folder is where
    // FINDFILE looks, and the output must show the real path of Cloud.ini although the script asks
    // for it in lowercase.
    const auto run = RunProcess({TOLVA_HOST, "--support", (dir.Path() / "support").string(),
                                 "--load", QARNCLOUD_MODULE, "--script", script.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("QarnCloud.so successfully loaded."), std::string::npos);
    const std::string listing =
        "QarnCloud  ZyLogin  ZyLogin  0x00000000\n"
        "QarnCloud  ZyMyCloud  ZyMyCloud  0x01210000\n"
        "QarnCloud  ZyUpdate  ZyUpdate  0x00000000\n"
        "QarnCloud  ZyUserSetting  ZyUserSetting  0x00000000\n"
        "QarnCloud  ZyUserCenter  ZyUserCenter  0x00000000\n";
    EXPECT_EQ(Count(out, listing), 1U) << out;
    EXPECT_NE(out.find((dir.Path() / "support/Cloud.ini").string()), std::string::npos);
    EXPECT_NE(out.find(drawing.string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(shot));

    // Slots filled while loaded, cleared by the unload; the companion's own slot stays.
    const auto afterUnload = out.substr(out.find("QarnCloud successfully unloaded."));
    const auto beforeUnload = out.substr(0, out.find("QarnCloud successfully unloaded."));
    for (const char* slot :
         {"g_pGetUserNameMethod", "g_pGetUserAvatarMethod", "g_pAutoLoginMethod"}) {
        SCOPED_TRACE(slot);
        EXPECT_NE(beforeUnload.find(std::string(slot) + ": set"), std::string::npos);
        EXPECT_NE(afterUnload.find(std::string(slot) + ": null"), std::string::npos);
    }
    EXPECT_NE(afterUnload.find("g_pUpdateButtonStatusMethod: set"), std::string::npos);
    // No module command remains listed after the unload.
    EXPECT_EQ(afterUnload.find("ZyLogin  ZyLogin"), std::string::npos);
}

// The bad command is echoed in uppercase and the script stops with exit code 1. Only the first
// CMDLIST ran, so its listing appears once.
TEST(HostApp, UnknownCommandStopsTheScriptWithAFailure) {
    TempDir dir;
    const auto script = dir.Write("bad.scr", "CMDLIST\nZyLogon\nCMDLIST\n");
    const auto run =
        RunProcess({TOLVA_HOST, "--load", QARNCLOUD_MODULE, "--script", script.string()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Unknown command \"ZYLOGON\".  Press F1 for help."),
              std::string::npos);
    EXPECT_EQ(Count(run.output, "QarnCloud  ZyLogin"), 1U) << "nothing runs after the failure";
}

// The first WAIT_FOR holds at once because the file exists. Nothing removes the file, so the
// second WAIT_FOR fails at its 200 ms bound, and the CMDLIST after it never runs. The folder name
// with blanks checks that quoted paths are read whole.
TEST(HostApp, WaitForGoesOnOnceItsFactHoldsAndStopsTheScriptWhenItDoesNot) {
    TempDir dir;
    const auto there = dir.Write("folder with blanks/there.txt", "x");
    const auto script =
        dir.Write("wait.scr", "WAIT_FOR FILE \"" + there.string() +
                                  "\"\nCMDLIST QarnCloud\nWAIT_FOR GONE \"" + there.string() +
                                  "\" within 200\nCMDLIST QarnCloud\n");
    const auto run =
        RunProcess({TOLVA_HOST, "--load", QARNCLOUD_MODULE, "--script", script.string()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(
        run.output.find("WAIT_FOR GONE \"" + there.string() + "\" did not come true within 200 ms"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(Count(run.output, "QarnCloud  ZyLogin"), 1U) << "nothing runs after the failure";
}

// A module that cannot load gives exit code 2, which keeps it apart from a failed script, which
// gives 1.
TEST(HostApp, ModuleThatCannotLoadFailsTheRun) {
    TempDir dir;
    const auto script = dir.Write("ok.scr", "CMDLIST\n");
    const auto run = RunProcess(
        {TOLVA_HOST, "--load", (dir.Path() / "missing.so").string(), "--script", script.string()});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("Unable to load"), std::string::npos);
}

// --qt-log takes what others write to standard error (the web engine, from the host's process and
// from the processes it starts); the host's own output and complaints stay in the run's output.
TEST(HostApp, QtLogTakesTheDiagnosticsOfOthersAndLeavesTheHostsOwn) {
    TempDir dir;
    const auto script = dir.Write("noise.scr", "Noise\nCMDLIST NOISY\n");
    const auto missing = (dir.Path() / "missing.scr").string();
    const std::string own = "noisy module: ERROR: diagnostics of its own";
    const std::string child = "noisy child: ERROR: diagnostics of a helper process";
    const std::string complaint = "tolva-host: cannot read script";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "LOG" stands for the log file
        int exitCode;
        std::vector<std::string> inOutput;
        std::vector<std::string> inLog;
    };
    const Case cases[] = {
        {"the module and its child, logged",
         {"--load", NOISY_MODULE, "--script", script.string(), "--qt-log", "LOG"},
         0,
         {"noise made", "NOISY  Noise  Noise"},
         {own, child}},
        {"without a log, all in the output",
         {"--load", NOISY_MODULE, "--script", script.string()},
         0,
         {"noise made", own, child},
         {}},
        {"the host's own complaint, in the output",
         {"--script", missing, "--qt-log", "LOG"},
         1,
         {complaint},
         {}},
    };
    const auto holds = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = dir.Path() / "qt.log";
        // The log is removed first so a file left by an earlier case cannot satisfy this one.
        std::filesystem::remove(log);
        std::vector<std::string> argv = {TOLVA_HOST};
        for (const std::string& arg : c.args) {
            argv.push_back(arg == "LOG" ? log.string() : arg);
        }
        const auto run = RunProcess(argv);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.output;
        // A missing log reads as empty, so a case that writes no log must expect none of the lines
        // in it.
        const std::string logged =
            std::filesystem::exists(log) ? testing_support::ReadFile(log) : std::string();
        for (const std::string& line : c.inOutput) {
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        }
        // Each of the three lines is checked both ways: it is in the output exactly when the case
        // lists it there, and in the log exactly when the case lists it there.
        for (const std::string& line : {own, child, complaint}) {
            EXPECT_EQ(run.output.find(line) != std::string::npos, holds(c.inOutput, line))
                << line << "\n"
                << run.output;
            EXPECT_EQ(logged.find(line) != std::string::npos, holds(c.inLog, line)) << line << "\n"
                                                                                    << logged;
        }
    }
}

TEST(HostApp, BadCommandLineIsRefusedWithUsage) {
    const auto run = RunProcess({TOLVA_HOST, "--answer", "maybe"});
    // A bad argument is refused before anything runs, with its own exit code and the usage text.
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.output.find("usage: tolva-host"), std::string::npos);
}

}  // namespace
}  // namespace tolva
