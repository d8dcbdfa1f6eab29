#pragma once
// Command line of the stand-in host.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva::host {

struct HostOptions {
    std::vector<std::filesystem::path> support;   // --support DIR (repeatable)
    std::vector<std::filesystem::path> modules;   // --load MODULE (repeatable)
    std::optional<std::filesystem::path> script;  // --script FILE: unattended run
    int defaultAnswer = 1;                        // --answer ok|cancel|retry, for boxes that ask
    std::deque<int> answers;                      // --answers ok,cancel,retry,...: used first
    // --web-form name=value,...: unattended answers for web pages shown in dialogs.
    std::vector<std::pair<std::string, std::string>> webForm;
    // --close-dialog TITLE[=PNG] (repeatable): dialogs with this title that a script opens are
    // pictured (when a file is given) and closed once they settled.
    std::vector<std::pair<std::string, std::string>> closeDialogs;
    // --drive-dialog TITLE=FILE (repeatable): the next showing of a dialog with this title is
    // driven by the steps in FILE; several for one title drive its showings in order.
    std::vector<std::pair<std::string, std::filesystem::path>> driveDialogs;
    // --qt-log FILE: Qt's own diagnostics (web engine start-up, platform notes) and everything
    // else written to standard error but the host's own messages (the web engine's lines, also
    // those of its processes) go there instead of into the run's output.
    std::optional<std::filesystem::path> qtLog;
    bool help = false;
};

inline constexpr const char* kHostUsage =
    "usage: tolva-host [--support DIR]... [--load MODULE]... [--script FILE]\n"
    "                  [--answer ok|cancel|retry] [--answers ok,cancel,retry,...]\n"
    "                  [--web-form name=value,...] [--close-dialog TITLE[=PNG]]...\n"
    "                  [--drive-dialog TITLE=FILE]... [--qt-log FILE]\n"
    "  --support DIR   add a folder to the support path searched for support files\n"
    "  --load MODULE   load a module at start (unloaded again before exit)\n"
    "  --script FILE   run the commands of FILE, one per line, then exit; message boxes are\n"
    "                  printed and answered: first from --answers, then with --answer\n"
    "                  (default ok). Exit status 1 when a command is unknown or fails, 2 when\n"
    "                  a module cannot be loaded.\n"
    "  --web-form F    with --script: a form with a password field on a web page that a\n"
    "                  dialog shows gets these fields filled in and is submitted (at most\n"
    "                  three times per dialog), as a user would answer a login page\n"
    "  --close-dialog T with --script: a dialog titled T is left to settle, pictured into the\n"
    "                  PNG file when one is given (T=FILE), and closed as by its close button\n"
    "  --drive-dialog T=FILE with --script: the next dialog titled T is worked through the\n"
    "                  steps of FILE (select rows, click, use its context menu, answer the\n"
    "                  dialogs it opens, wait for rows and files, take pictures), each step\n"
    "                  printed; a step that does not come true in time fails the run\n"
    "  --qt-log FILE   Qt's own diagnostics and the web engine's go to FILE instead of\n"
    "                  standard error; the host's own messages stay there\n";

// std::nullopt with *error for a bad command line.
[[nodiscard]] std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                                          std::string* error);

}  // namespace tolva::host
