#pragma once
// QarnStart's start-up without a toolkit: its command line, where its installation is, and the
// order of what it does (apply a waiting package through the dialog, delete it, start the loader).
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/apply.h"

namespace tolva::launcher {

struct LauncherOptions {
    bool printMode = false;  // "/p": only replace the launcher's own program from the package
    bool help = false;
    // Unattended: message boxes are printed to standard output and answered there, no display
    // is needed. Answers come from `answers` in order, then `defaultAnswer`; or, with
    // `answersFromInput`, one line of standard input per box.
    bool unattended = false;
    bool answersFromInput = false;
    std::deque<int> answers;
    int defaultAnswer = 2;  // Cancel: the answer that changes nothing
};

inline constexpr const char* kLauncherUsage =
    "usage: QarnStart.exe [/p] [--answer ok|cancel|retry] [--answers LIST|-]\n"
    "  Applies Update/update.zip beside it over its installation, then starts QarnLoader.exe.\n"
    "  /p              only replace QarnStart.exe from the package; start nothing\n"
    "  --answers LIST  unattended: message boxes are printed and answered from LIST\n"
    "                  (retry,cancel,...), then with --answer (default cancel); \"-\" reads\n"
    "                  one answer per box from standard input. TOLVA_ANSWERS in the\n"
    "                  environment does the same when no answer option is given.\n";

// The command line as the framework's standard parser reads it: "/p" or "-p" (any case) is the
// print switch, other switches and file names are ignored. The answer options are ours; a bad
// one fills `error`. `environmentAnswers` is $TOLVA_ANSWERS (null when unset).
[[nodiscard]] std::optional<LauncherOptions> ParseLauncherOptions(
    const std::vector<std::string>& args, const char* environmentAnswers, std::string* error);

// The installation of the running program: the folder of its executable. Nullopt when that
// cannot be read.
[[nodiscard]] std::optional<Installation> RunningInstallation();

struct StartHooks {
    // Shows the progress dialog, which applies the package with `options`; its result.
    std::function<ApplyResult(const ApplyOptions& options)> runDialog;
    // ShellExecuteW of the loader: started, not waited for.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)>
        startProgram;
    std::function<void(const std::string& line)> log;
};

// What one start does: with a package, remove what a run cut short left, check the package's
// signature (a package without a valid one is deleted unapplied), apply it (print mode: replace
// only the launcher and stop), delete it when applied, start the loader with "/pt" when the
// package had the rule file; then start the loader.
void Start(const Installation& installation, bool printMode, const StartHooks& hooks);

// Appends one time-stamped line to "QarnStart.log" in `folder`; failures are ignored.
void AppendLog(const std::filesystem::path& folder, const std::string& line);

}  // namespace tolva::launcher
