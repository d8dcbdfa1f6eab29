// QarnStart's start-up without a display: the command line, and what one start does in which
// order (dialog, package deleted or kept, the loader started with "/pt" and then normally).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/start.h"
#include "temp_dir.h"

namespace tolva::launcher {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(LauncherOptions, ReadsThePrintSwitchAndTheAnswers) {
    struct Case {
        std::vector<std::string> args;
        const char* environment;
        bool ok;
        bool print;
        bool unattended;
        std::deque<int> answers;
        int defaultAnswer;
        bool fromInput;
    };
    const std::vector<Case> cases = {
        {{}, nullptr, true, false, false, {}, 2, false},
        {{"/p"}, nullptr, true, true, false, {}, 2, false},
        {{"-P", "drawing.dwg", "/dde"}, nullptr, true, true, false, {}, 2, false},
        {{"/pt"}, nullptr, true, false, false, {}, 2, false},  // print-to is not print
        {{"--answers", "retry,cancel"}, nullptr, true, false, true, {4, 2}, 2, false},
        {{"--answer", "retry"}, nullptr, true, false, true, {}, 4, false},
        {{"--answers", "-"}, nullptr, true, false, true, {}, 2, true},
        {{}, "retry", true, false, true, {4}, 2, false},
        {{"--answers", "cancel"}, "retry", true, false, true, {2}, 2, false},  // option wins
        {{"--answers", "maybe"}, nullptr, false, false, false, {}, 2, false},
        {{"--answer"}, nullptr, false, false, false, {}, 2, false},
        {{}, "sometimes", false, false, false, {}, 2, false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = ParseLauncherOptions(c.args, c.environment, &error);
        const std::string where = ::testing::PrintToString(c.args);
        ASSERT_EQ(options.has_value(), c.ok) << where << " " << error;
        if (!options) {
            EXPECT_FALSE(error.empty()) << where;
            continue;
        }
        EXPECT_EQ(options->printMode, c.print) << where;
        EXPECT_EQ(options->unattended, c.unattended) << where;
        EXPECT_EQ(options->answers, c.answers) << where;
        EXPECT_EQ(options->defaultAnswer, c.defaultAnswer) << where;
        EXPECT_EQ(options->answersFromInput, c.fromInput) << where;
    }
}

struct StartRun {
    int dialogs = 0;
    std::vector<std::string> started;  // "QarnLoader.exe [args]"
};

StartRun RunStart(const Installation& installation, bool printMode, ApplyResult dialogResult) {
    StartRun run;
    StartHooks hooks;
    hooks.runDialog = [&] {
        ++run.dialogs;
        return dialogResult;
    };
    hooks.startProgram = [&](const fs::path& program, const std::vector<std::string>& args) {
        std::string line = program.filename().string();
        for (const auto& a : args) {
            line += " " + a;
        }
        run.started.push_back(line);
        return true;
    };
    Start(installation, printMode, hooks);
    return run;
}

TEST(LauncherStart, WhatEachKindOfStartDoes) {
    struct Case {
        const char* name;
        bool package;
        bool printMode;
        ApplyResult dialog;
        int dialogs;
        std::vector<std::string> started;
        bool packageKept;
    };
    const std::vector<Case> cases = {
        {"no package", false, false, {}, 0, {"QarnLoader.exe"}, false},
        {"applied", true, false, {true, false}, 1, {"QarnLoader.exe"}, false},
        {"applied with the rule file",
         true,
         false,
         {true, true},
         1,
         {"QarnLoader.exe /pt", "QarnLoader.exe"},
         false},
        {"failed or cancelled", true, false, {false, true}, 1, {"QarnLoader.exe"}, true},
        {"print mode", true, true, {}, 0, {}, true},
        {"print mode without a package", false, true, {}, 0, {"QarnLoader.exe"}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Installation installation{dir.Path()};
        if (c.package) {
            (void)dir.Write("Update/update.zip", "not looked at here");
        }
        const StartRun run = RunStart(installation, c.printMode, c.dialog);
        EXPECT_EQ(run.dialogs, c.dialogs) << c.name;
        EXPECT_EQ(run.started, c.started) << c.name;
        EXPECT_EQ(fs::exists(installation.Package()), c.packageKept) << c.name;
    }
}

TEST(LauncherStart, ASecondLauncherWaitsForTheFirstAndFindsThePackageApplied) {
    using namespace std::chrono_literals;
    TempDir dir;
    const Installation installation{dir.Path()};
    const fs::path package = dir.Write("Update/update.zip", "being applied");
    // The first launcher, in the middle of applying the package.
    const int first = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);
    std::atomic<bool> finished{false};
    StartRun second;
    std::thread thread([&] {
        second = RunStart(installation, false, {true, false});
        finished = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(finished) << "it must wait for the first";
    // The first one is done: the package is applied and deleted.
    fs::remove(package);
    ::close(first);
    thread.join();
    EXPECT_EQ(second.dialogs, 0) << "nothing left to apply";
    EXPECT_EQ(second.started, std::vector<std::string>{"QarnLoader.exe"});
}

}  // namespace
}  // namespace tolva::launcher
