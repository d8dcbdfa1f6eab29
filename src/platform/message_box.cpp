/*
 * Puts message boxes in front of whoever can answer them. UnattendedMessageBox takes each answer
 * from an input stream, a queue of scripted answers, or a fixed default, writes the box and its
 * answer as one log line, and records it for Boxes(). ShowMessageBox reads the process-wide
 * presenter under g_presenterMutex and calls it. With no presenter set, it writes the box to
 * standard error and gives SafeAnswer. The small helpers format the log line and decide which
 * answers a set of buttons offers.
 */
#include "tolva/platform/message_box.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "tolva/platform/text.h"

namespace tolva::platform {
namespace {

// An answer with no name is written as its number, so a stray value still shows in the log, e.g.
// "7".
std::string AnswerName(int answer) {
    switch (answer) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdRetry:
            return "Retry";
        default:
            return std::to_string(answer);
    }
}

// Line breaks are spelled out so each box stays on one line of the log.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

const char* ButtonsName(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::Ok:
            return "[OK]";
        case MessageBoxButtons::OkCancel:
            return "[OK/Cancel]";
        case MessageBoxButtons::RetryCancel:
            return "[Retry/Cancel]";
    }
    // Reached only for a value outside the enum.
    return "";
}

// Ends with "-> " and flushes without a newline, so the answer can be added to the same line
// later, by PrintBox or by Show after it reads the input.
void PrintQuestion(std::ostream& out, const MessageBoxRequest& request) {
    out << "[message box] " << OneLine(request.caption) << ": " << OneLine(request.text) << ' '
        << ButtonsName(request.buttons) << " -> " << std::flush;
}

void PrintBox(std::ostream& out, const MessageBoxRequest& request, int answer) {
    PrintQuestion(out, request);
    out << AnswerName(answer) << '\n' << std::flush;
}

// What a box gets when nobody can answer it: the choice that changes nothing.
int SafeAnswer(const MessageBoxRequest& request) {
    return request.buttons == MessageBoxButtons::Ok ? kIdOk : kIdCancel;
}

bool Offers(MessageBoxButtons buttons, int answer) {
    switch (buttons) {
        case MessageBoxButtons::Ok:
            return answer == kIdOk;
        case MessageBoxButtons::OkCancel:
            return answer == kIdOk || answer == kIdCancel;
        case MessageBoxButtons::RetryCancel:
            return answer == kIdRetry || answer == kIdCancel;
    }
    // A buttons value outside the enum offers nothing, so Show turns any answer for it into
    // Cancel.
    return false;
}

std::mutex g_presenterMutex;
std::shared_ptr<MessageBoxPresenter> g_presenter;

}  // namespace

std::optional<int> ParseMessageBoxAnswer(const std::string& word) {
    const std::string upper = AsciiUpper(word);
    if (upper == "OK") {
        return kIdOk;
    }
    if (upper == "CANCEL") {
        return kIdCancel;
    }
    if (upper == "RETRY") {
        return kIdRetry;
    }
    return std::nullopt;
}

std::optional<std::deque<int>> ParseMessageBoxAnswers(const std::string& list, std::string* bad) {
    std::deque<int> answers;
    std::size_t start = 0;
    // Looping while start <= size makes an empty list or a trailing comma yield an empty word,
    // which fails. For "ok,retry": comma=2 gives "ok", start=3; find then returns npos, cut to 8,
    // which gives "retry", and start=9 ends the loop.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string word = list.substr(start, comma - start);
        const auto answer = ParseMessageBoxAnswer(word);
        if (!answer) {
            if (bad != nullptr) {
                *bad = word;
            }
            return std::nullopt;
        }
        answers.push_back(*answer);
        start = comma + 1;
    }
    return answers;
}

UnattendedMessageBox::UnattendedMessageBox(std::ostream& out, int defaultAnswer,
                                           std::deque<int> scripted)
    : out_(out), defaultAnswer_(defaultAnswer), scripted_(std::move(scripted)) {}

UnattendedMessageBox::UnattendedMessageBox(std::ostream& out, std::istream& answers)
    : out_(out), answers_(&answers) {}

int UnattendedMessageBox::Show(const MessageBoxRequest& request) {
    // The lock is held while an input line is awaited, so boxes from several threads are asked one
    // at a time.
    const std::lock_guard lock(mutex_);
    int answer = kIdOk;
    bool printed = false;
    // An OK-only box consumes no scripted answer and reads no input line.
    if (request.buttons != MessageBoxButtons::Ok) {
        if (answers_ != nullptr) {
            std::string line;
            try {
                PrintQuestion(out_, request);
                printed = true;
                // At the end of the input the line stays empty, which parses to nothing and
                // becomes Cancel.
                if (!std::getline(*answers_, line)) {
                    line.clear();
                }
            } catch (...) {
                line.clear();
            }
            // Removes the CR of CRLF input so "retry\r" still parses.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            answer = ParseMessageBoxAnswer(line).value_or(kIdCancel);
        } else if (scripted_.empty()) {
            answer = defaultAnswer_;
        } else {
            answer = scripted_.front();
            scripted_.pop_front();
        }
        // Applies to every source, including defaultAnswer_: a scripted Retry for an OK/Cancel box
        // becomes Cancel.
        if (!Offers(request.buttons, answer)) {
            answer = kIdCancel;
        }
    }
    try {
        // When the question is already on the line, only the answer and the line break are added.
        if (printed) {
            out_ << AnswerName(answer) << '\n' << std::flush;
        } else {
            PrintBox(out_, request, answer);
        }
        shown_.push_back({request, answer});
    } catch (...) {
        // The answer stands even when the log cannot be written.
    }
    return answer;
}

std::vector<UnattendedMessageBox::Shown> UnattendedMessageBox::Boxes() const {
    const std::lock_guard lock(mutex_);
    try {
        // Copying can throw bad_alloc, and then an empty list is returned.
        return shown_;
    } catch (...) {
        return {};
    }
}

std::shared_ptr<MessageBoxPresenter> SetMessageBoxPresenter(
    std::shared_ptr<MessageBoxPresenter> presenter) {
    const std::lock_guard lock(g_presenterMutex);
    return std::exchange(g_presenter, std::move(presenter));
}

int ShowMessageBox(const MessageBoxRequest& request) {
    std::shared_ptr<MessageBoxPresenter> presenter;
    {
        const std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    // The box is shown without the lock: it is modal and may itself install a presenter.
    try {
        // Any exception from the presenter is caught below, and the caller gets SafeAnswer.
        if (presenter) {
            return presenter->Show(request);
        }
        const int answer = SafeAnswer(request);
        PrintBox(std::cerr, request, answer);
        return answer;
    } catch (...) {
        return SafeAnswer(request);
    }
}

}  // namespace tolva::platform
