#pragma once
// WAIT_FOR: a host script goes on once a fact holds (a file is there or gone, a line is in a log,
// a dialog is shown or gone) rather than after a guessed time. The window's events run while it
// waits, as they do during DELAY, so that modules and driven dialogs go on working meanwhile.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace tolva::host {

inline constexpr const char* kWaitForUsage =
    "WAIT_FOR FILE|GONE <path> | LOG <file> <text> | DIALOG|CLOSED <title> [within <ms>]";

struct WaitCondition {
    enum class Kind {
        kFile,    // PATH: a file (or folder) of this name exists
        kGone,    // PATH: nothing of this name exists
        kLog,     // FILE TEXT: a whole line of the file holds TEXT
        kDialog,  // TITLE: a top-level dialog with this title is shown
        kClosed,  // TITLE: no top-level dialog with this title is shown
    };
    Kind kind = Kind::kFile;
    std::vector<std::string> args;
    int limitMs = 0;
    std::string text;  // as written (without the limit), for messages
};

// The words after WAIT_FOR; without "within <ms>" the limit is a driven dialog step's.
// std::nullopt with *error when they are no condition.
[[nodiscard]] std::optional<WaitCondition> ParseWaitFor(const std::vector<std::string>& words,
                                                        std::string* error);

// Polls `holds` every few milliseconds in a local event loop until it is true (true) or `limitMs`
// passed (false); true at once, without running events, when it already holds.
[[nodiscard]] bool PollUntil(const std::function<bool()>& holds, int limitMs);

// The WAIT_FOR command: Ok once the condition holds, Failed (saying so through `print`) for a bad
// usage or when the limit passed first.
CommandResult RunWaitFor(const std::vector<std::string>& words,
                         const std::function<void(const std::string&)>& print);

}  // namespace tolva::host
