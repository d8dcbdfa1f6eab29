// QarnStart's start-up without a display: the command line, and what one start does in which
// order (dialog, package deleted or kept, the loader started with "/pt" and then normally).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "bytes.h"
#include "launcher/start.h"
#include "process.h"
#include "signing.h"
#include "temp_dir.h"
#include "wait.h"

namespace tolva::launcher {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing_support::ReadFile;
using testing_support::TempDir;

// Each case gives the arguments, the environment value for answers (null when unset) and the
// expected options. The tables show retry as 4 and cancel as 2, and 2 is the default answer when
// none is given.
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
    // "-P" shows the print switch matches in either case and with other arguments around it.
    // "--answer" sets only the default, while "--answers" queues one answer per comma-separated
    // word.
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
        // ASSERT stops here, so a wrongly accepted case never reaches the field checks.
        ASSERT_EQ(options.has_value(), c.ok) << where << " " << error;
        if (!options) {
            // A refusal must always come with an error text for the usage message.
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

// Records what a faked start did, for comparison with the case tables.
struct StartRun {
    int dialogs = 0;
    std::vector<std::string> started;  // "QarnLoader.exe [args]"
};

// Runs `Start` with hooks in place of the real dialog and process starts, so no display or child
// process is needed.
StartRun RunStart(const Installation& installation, bool printMode, ApplyResult dialogResult,
                  const std::function<void()>& duringDialog = {}) {
    StartRun run;
    StartHooks hooks;
    hooks.runDialog = [&](const ApplyOptions& options) {
        // The dialog must receive an open descriptor of the package, so the file it applies is the
        // one whose signature was checked.
        EXPECT_GE(options.packageFd, 0) << "the package checked is the package applied";
        ++run.dialogs;
        // Lets a test act while the apply is in progress.
        if (duringDialog) {
            duringDialog();
        }
        return dialogResult;
    };
    // Records "name arg arg…" and reports success, so `Start` never sees a failed launch.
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

// In an ApplyResult, the first field says whether the apply succeeded and the second whether an
// extra "/pt" start is wanted. A failed apply gets one plain start even when the second field is
// set.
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
        const MinisignKey key(dir.Path() / "keys");
        key.WriteDeployment(installation.folder);
        if (c.package) {
            // The content is never read because the dialog is faked; only a valid signature is
            // needed to reach it.
            ASSERT_TRUE(key.Sign(dir.Write("Update/update.zip", "not looked at here")));
        }
        const StartRun run = RunStart(installation, c.printMode, c.dialog);
        EXPECT_EQ(run.dialogs, c.dialogs) << c.name;
        EXPECT_EQ(run.started, c.started) << c.name;
        // The package and its signature are kept or deleted together in every case.
        EXPECT_EQ(fs::exists(installation.Package()), c.packageKept) << c.name;
        EXPECT_EQ(fs::exists(installation.Signature()), c.packageKept) << c.name;
    }
}

// Only the vendor's package is applied: anything else is deleted unapplied, in both modes,
// before a byte of it is written, and the product starts as if there had been no package.
TEST(LauncherStart, OnlyAPackageSignedWithTheDeploymentsKeyIsApplied) {
    struct Case {
        const char* name;
        // Changes the installation after the unsigned package is written, turning it into one of
        // the cases.
        std::function<void(const TempDir&, const MinisignKey& key, const Installation&)> prepare;
        bool applied;
    };
    const auto sign = [](const MinisignKey& key, const Installation& installation) {
        ASSERT_TRUE(key.Sign(installation.Package()));
    };
    const std::vector<Case> cases = {
        {"signed", [&](auto&, auto& key, auto& inst) { sign(key, inst); }, true},
        {"signed in the legacy form",
         [&](auto&, auto& key, auto& inst) { ASSERT_TRUE(key.Sign(inst.Package(), "v", true)); },
         true},
        {"no signature", [](auto&, auto&, auto&) {}, false},
        {"no key configured",
         [&](auto&, auto& key, auto& inst) {
             sign(key, inst);
             // Deleting Deployment.ini leaves the launcher with no key at all.
             fs::remove(inst.folder / "Deployment.ini");
         },
         false},
        {"a key that is not one",
         [&](auto&, auto& key, auto& inst) {
             sign(key, inst);
             // A key line that is present but does not make a key.
             std::ofstream(inst.folder / "Deployment.ini")
                 << "[Deployment]\nPACKAGE_PUBLIC_KEY=RWQ\n";
         },
         false},
        {"signed with another key",
         [&](const TempDir& dir, auto&, auto& inst) {
             const MinisignKey other(dir.Path() / "other");
             ASSERT_TRUE(other.Sign(inst.Package()));
         },
         false},
        {"changed after signing",
         [&](auto&, auto& key, auto& inst) {
             sign(key, inst);
             // A single appended byte after signing must break the check.
             std::ofstream(inst.Package(), std::ios::app) << "x";
         },
         false},
        {"trusted comment changed",
         [&](auto&, auto& key, auto& inst) {
             sign(key, inst);
             std::string text = ReadFile(inst.Signature());
             // "trusted comment: version:3.1" is 17 + 11 = 28 characters, so exactly that text is
             // swapped for the 9.9 version. The signature covers the trusted comment, so this must
             // fail.
             text.replace(text.find("trusted comment: version:3.1"), 28,
                          "trusted comment: version:9.9");
             std::ofstream(inst.Signature(), std::ios::trunc) << text;
         },
         false},
        {"garbage signature",
         [](auto&, auto&, auto& inst) {
             std::ofstream(inst.Signature()) << "untrusted comment: x\nnot base64!\n";
         },
         false},
    };
    // Every case is run in both modes.
    for (const bool printMode : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (printMode ? " (print mode)" : ""));
            TempDir dir;
            const Installation installation{dir.Path()};
            const MinisignKey key(dir.Path() / "keys");
            key.WriteDeployment(installation.folder);
            (void)dir.Write("Update/update.zip", "the package");
            c.prepare(dir, key, installation);
            std::vector<std::string> logged;
            StartRun run;
            StartHooks hooks;
            hooks.runDialog = [&](const ApplyOptions&) {
                ++run.dialogs;
                return ApplyResult{true, false};
            };
            hooks.startProgram = [&](const fs::path& program, const std::vector<std::string>&) {
                run.started.push_back(program.filename().string());
                return true;
            };
            hooks.log = [&](const std::string& line) { logged.push_back(line); };
            Start(installation, printMode, hooks);
            const bool refused = !c.applied;
            // The dialog runs only in a normal start with an accepted package. Print mode never
            // applies anything here.
            EXPECT_EQ(run.dialogs, !printMode && c.applied ? 1 : 0);
            EXPECT_EQ(run.started, printMode ? std::vector<std::string>{}
                                             : std::vector<std::string>{"QarnLoader.exe"});
            // Applied packages go as before; print mode keeps a good one for the next start.
            EXPECT_EQ(fs::exists(installation.Package()), printMode && c.applied);
            if (refused) {
                // A refused package's signature is deleted with it.
                EXPECT_FALSE(fs::exists(installation.Signature()));
                ASSERT_FALSE(logged.empty());
                // The refusal must be the first thing logged.
                EXPECT_NE(logged.front().find("update package refused: "), std::string::npos)
                    << logged.front();
            }
        }
    }
}

TEST(LauncherStart, APackageHandedOverWhileTheLastOneIsAppliedWaitsForTheNextStart) {
    TempDir dir;
    const Installation installation{dir.Path()};
    const MinisignKey key(dir.Path() / "keys");
    key.WriteDeployment(installation.folder);
    ASSERT_TRUE(key.Sign(dir.Write("Update/update.zip", "version 3.1")));
    // The new package arrives while the dialog is still applying 3.1.
    const StartRun run = RunStart(installation, false, {true, false}, [&] {
        // The plug-in hands over 3.2 the way it does: the signature first, then the package.
        const fs::path next = dir.Write("next.zip", "version 3.2");
        ASSERT_TRUE(key.Sign(next, "version:3.2"));
        // The signature goes in before the package; the launcher must then delete neither of the
        // new files.
        fs::rename(next.string() + ".minisig", installation.Signature());
        fs::rename(next, installation.Package());
    });
    EXPECT_EQ(run.dialogs, 1);
    // The run's clean-up must leave the 3.2 package and its signature in place.
    EXPECT_EQ(ReadFile(installation.Package()), "version 3.2");
    EXPECT_NE(ReadFile(installation.Signature()).find("version:3.2"), std::string::npos);
}

TEST(LauncherStart, TemporariesOfARunCutShortAreRemovedAtTheNextStart) {
    TempDir dir;
    const Installation installation{dir.Path()};
    // What a killed run leaves: its marker and temporaries in several folders (and the earlier
    // form of temporary); files of the installation that merely look alike stay.
    (void)dir.Write(".qarnstart-staging", "");
    // These names match a dot, "~qs" and exactly six letters or digits ("Ab12Cd"), or the earlier
    // ".name.tolva-xxxxxx" form.
    const std::vector<fs::path> ours = {dir.Write(".~qsAb12Cd", "half"),
                                        dir.Write("bin/deep/.~qs0aZ9xy", "half"),
                                        dir.Write("bin/.QarnCloud.so.tolva-a1B2c3", "half")};
    // ".~qsconfig1" has seven characters after the prefix, ".bak" adds a suffix, and "~qs…" lacks
    // the dot, so none of them matches and all must stay.
    const std::vector<fs::path> theirs = {dir.Write(".~qsconfig1", "user"),
                                          dir.Write("bin/.~qsAb12Cd.bak", "user"),
                                          dir.Write("bin/~qsAb12Cd", "user")};
    // No package exists, yet the marker alone triggers the clean-up.
    const StartRun run = RunStart(installation, false, {true, false});
    EXPECT_EQ(run.started, std::vector<std::string>{"QarnLoader.exe"});
    for (const fs::path& path : ours) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const fs::path& path : theirs) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_FALSE(fs::exists(dir.Path() / ".qarnstart-staging"));
}

TEST(LauncherStart, ASecondLauncherWaitsForTheFirstAndFindsThePackageApplied) {
    using namespace std::chrono_literals;
    TempDir dir;
    const Installation installation{dir.Path()};
    const MinisignKey key(dir.Path() / "keys");
    key.WriteDeployment(installation.folder);
    const fs::path package = dir.Write("Update/update.zip", "being applied");
    ASSERT_TRUE(key.Sign(package));
    // The first launcher, in the middle of applying the package.
    const int first = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);
    std::atomic<bool> finished{false};
    StartRun second;
    // On its own thread, because the second `Start` is expected to block on the lock.
    std::thread thread([&] {
        second = RunStart(installation, false, {true, false});
        finished = true;
    });
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return testing_support::SomeoneWaitsForLockOf(package.string()); },
        "the second launcher waits for the package's lock"));
    // Checked only once the thread is known to be waiting on the lock, so `finished` must still be
    // false.
    EXPECT_FALSE(finished) << "it must wait for the first";
    // The first one is done: the package is applied and deleted.
    fs::remove(package);
    ::close(first);
    thread.join();
    // It found no package after waiting, so no dialog ran and only the plain loader start was
    // made.
    EXPECT_EQ(second.dialogs, 0) << "nothing left to apply";
    EXPECT_EQ(second.started, std::vector<std::string>{"QarnLoader.exe"});
}

}  // namespace
}  // namespace tolva::launcher
