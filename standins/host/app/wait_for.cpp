/*
 * Parses and runs the WAIT_FOR command. ParseWaitFor turns the words after the command into a
 * WaitCondition holding the kind, its arguments, a time limit and the text used in messages.
 * RunWaitFor picks a predicate for that kind and hands it to PollUntil. PollUntil re-checks the
 * predicate every 5 ms inside a local Qt event loop, so the window keeps handling events until the
 * predicate holds or the limit passes. Log waits keep one LogScan across polls, so each poll reads
 * only the bytes added since the previous one.
 */
#include "wait_for.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <tolva/platform/text.h>

#include "dialog_driver.h"

namespace tolva::host {

namespace {

namespace fs = std::filesystem;

// Interval between checks of the condition, in milliseconds.
constexpr int kPollMs = 5;
// Longer than any wait a script means; a bigger number is taken for a typing error.
constexpr int kMaxLimitMs = 3600000;

// One row per condition name: the upper-cased first word is matched against name, and words is the
// exact argument count once any "within <ms>" is removed.
struct ConditionName {
    const char* name;
    WaitCondition::Kind kind;
    std::size_t words;
};
constexpr ConditionName kConditions[] = {
    {"FILE", WaitCondition::Kind::kFile, 1},     {"GONE", WaitCondition::Kind::kGone, 1},
    {"LOG", WaitCondition::Kind::kLog, 2},       {"DIALOG", WaitCondition::Kind::kDialog, 1},
    {"CLOSED", WaitCondition::Kind::kClosed, 1},
};

std::string Quoted(const std::string& word) {
    // Words holding a space or tab are shown in double quotes, so messages keep word boundaries
    // visible.
    return word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
}

// The name itself, a dangling link too: FILE and GONE are each other's opposite.
bool Present(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // present. The error_code keeps failures from throwing; a failed status reports nothing
    // present.
    return fs::exists(fs::symlink_status(path, ec));
}

bool DialogShown(const std::string& title) {
    // Only visible top-level QDialogs count, and the title must match exactly, case included.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() &&
            dialog->windowTitle().toStdString() == title) {
            return true;
        }
    }
    return false;
}

// Reads only what was added to the file since the last look; a line counts once it is whole, so
// that a line being written is not judged by its first half.
class LogScan {
public:
    LogScan(fs::path file, std::string text) : file_(std::move(file)), text_(std::move(text)) {}

    // Reopens the file on every poll and reads from offset_ onward.
    [[nodiscard]] bool Found() {
        std::ifstream in(file_, std::ios::binary);
        // A missing or unreadable file counts as not found yet; offset_ and partial_ are kept for
        // the next poll.
        if (!in) {
            return false;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // Example: offset_ is 500 and the file is now 120 bytes long; the scan restarts from byte
        // 0 and drops the pending partial line.
        if (size < offset_) {
            // Replaced or cut short: read again from its start.
            offset_ = 0;
            partial_.clear();
        }
        if (size == offset_) {
            return false;
        }
        std::string added(static_cast<std::size_t>(size - offset_), '\0');
        in.seekg(offset_);
        in.read(added.data(), static_cast<std::streamsize>(added.size()));
        // gcount may be less than requested, so only the bytes actually read are kept, and only
        // they advance offset_.
        added.resize(static_cast<std::size_t>(in.gcount()));
        offset_ += static_cast<std::streamoff>(added.size());
        partial_ += added;
        // Only complete lines are tested. Example with text "cd" and partial_ "ab\ncd": line "ab"
        // fails and start becomes 3. No further newline is found, so "cd" is kept and waits for
        // its line to finish.
        std::size_t start = 0;
        for (auto end = partial_.find('\n'); end != std::string::npos;
             end = partial_.find('\n', start)) {
            if (std::string_view(partial_).substr(start, end - start).find(text_) !=
                std::string_view::npos) {
                return true;
            }
            start = end + 1;
        }
        partial_.erase(0, start);
        return false;
    }

private:
    fs::path file_;
    std::string text_;
    // Number of bytes of the file already consumed.
    std::streamoff offset_ = 0;
    // Bytes after the last newline seen, joined to the next read.
    std::string partial_;
};

}  // namespace

std::optional<WaitCondition> ParseWaitFor(const std::vector<std::string>& words,
                                          std::string* error) {
    const auto usage = [error] {
        *error = std::string("Usage: ") + kWaitForUsage;
        return std::nullopt;
    };
    if (words.empty()) {
        return usage();
    }
    std::vector<std::string> rest(words.begin() + 1, words.end());
    WaitCondition condition;
    // Without a "within" clause the limit is a driven dialog step's timeout.
    condition.limitMs = DialogDriver::kStepTimeoutMs;
    // "within" is recognized only as the next-to-last word, in any case. Example: LOG app.log done
    // within 2000 gives limit 2000 and arguments app.log and done.
    if (rest.size() >= 2 && platform::AsciiUpper(rest[rest.size() - 2]) == "WITHIN") {
        const std::string& ms = rest.back();
        // At most 7 digits keeps stoi from overflowing int. Values above one hour are still
        // rejected, e.g. 5000000.
        if (ms.empty() || ms.size() > 7 ||
            ms.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(ms) > kMaxLimitMs) {
            return usage();
        }
        condition.limitMs = std::stoi(ms);
        rest.resize(rest.size() - 2);
    }
    const std::string name = platform::AsciiUpper(words.front());
    for (const ConditionName& known : kConditions) {
        if (name != known.name) {
            continue;
        }
        // The argument count must be exact, so a path or title with spaces has to be one quoted
        // word.
        if (rest.size() != known.words) {
            return usage();
        }
        for (const std::string& word : rest) {
            if (word.empty()) {
                return usage();
            }
        }
        condition.kind = known.kind;
        condition.args = std::move(rest);
        // The message text holds the upper-cased name and the arguments, but not the limit.
        condition.text = "WAIT_FOR " + name;
        for (const std::string& word : condition.args) {
            condition.text += " " + Quoted(word);
        }
        return condition;
    }
    // An unknown condition name gets the same usage message.
    return usage();
}

bool PollUntil(const std::function<bool()>& holds, int limitMs) {
    // Checked once before any event loop runs, so a condition that already holds returns at once.
    if (holds()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    // Capturing locals by reference is fine here: exec blocks until quit, and the timer is stopped
    // when it goes out of scope.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        held = holds();
        // The limit is checked only on timer ticks. A limit of 0 still waits for the first tick,
        // and a wait can overrun by about one poll interval.
        if (held || clock.elapsed() >= limitMs) {
            loop.quit();
        }
    });
    poll.start(kPollMs);
    loop.exec();
    return held;
}

CommandResult RunWaitFor(const std::vector<std::string>& words,
                         const std::function<void(const std::string&)>& print) {
    std::string error;
    const auto condition = ParseWaitFor(words, &error);
    if (!condition) {
        print(error);
        return CommandResult::Failed;
    }
    const std::vector<std::string>& args = condition->args;
    std::function<bool()> holds;
    switch (condition->kind) {
        case WaitCondition::Kind::kFile:
            // The lambdas hold args by reference; condition outlives PollUntil, so the reference
            // stays valid.
            holds = [&] { return Present(args[0]); };
            break;
        case WaitCondition::Kind::kGone:
            holds = [&] { return !Present(args[0]); };
            break;
        case WaitCondition::Kind::kLog:
            // std::function copies its target, so the LogScan is shared through a pointer; every
            // copy then uses the same offset and pending line.
            holds = [scan = std::make_shared<LogScan>(args[0], args[1])] { return scan->Found(); };
            break;
        case WaitCondition::Kind::kDialog:
            holds = [&] { return DialogShown(args[0]); };
            break;
        case WaitCondition::Kind::kClosed:
            holds = [&] { return !DialogShown(args[0]); };
            break;
    }
    if (!PollUntil(holds, condition->limitMs)) {
        print(condition->text + " did not come true within " + std::to_string(condition->limitMs) +
              " ms");
        return CommandResult::Failed;
    }
    return CommandResult::Ok;
}

}  // namespace tolva::host
