#pragma once
// Where a command's output goes: data on standard output (text or one JSON document), messages
// on standard error, and progress only when standard error is a terminal.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include <json/value.h>

namespace tolva::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

class Console {
public:
    // `terminal`: standard output is a terminal, where names from the service are shown with
    // their control characters replaced.
    Console(std::ostream& out, std::ostream& err, bool json, bool progress, bool terminal = false)
        : out_(out), err_(err), json_(json), progress_(progress), terminal_(terminal) {}

    [[nodiscard]] bool Json() const { return json_; }
    // One line of text output.
    void Line(std::string_view text);

    // "qarncloud: <text>" on standard error; the progress line is cleared first.
    void Error(std::string_view text);
    // A note for the user (standard error), left out with --json.
    void Note(std::string_view text);
    // Replaces the progress line.
    void Progress(std::string_view line);
    void EndProgress();
    // The document of a --json run.
    void PrintJson(const Json::Value& value);

private:
    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool progress_;
    bool terminal_;
    bool progressShown_ = false;
};

// The text with each control character (a name may hold any) as "?", so that nothing the service
// sends can steer the terminal.
[[nodiscard]] std::string Printable(std::string_view text);
// "1.5 MiB", "512 B".
[[nodiscard]] std::string HumanSize(std::int64_t bytes);
// "1:02:03" or "02:03".
[[nodiscard]] std::string Duration(std::int64_t seconds);
// The state's name in output: "synchronized", "unsynchronized", "cloud-changed",
// "local-changed", "conflicted"; "unknown" for anything else.
[[nodiscard]] std::string StateName(std::int32_t state);

}  // namespace tolva::cli
