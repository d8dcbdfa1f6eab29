#include "tolva/platform/message_box.h"

#include <iostream>
#include <utility>

namespace tolva::platform {
namespace {

std::string AnswerName(int answer) {
    switch (answer) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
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

void PrintBox(std::ostream& out, const MessageBoxRequest& request, int answer) {
    const char* buttons = request.buttons == MessageBoxButtons::Ok ? "[OK]" : "[OK/Cancel]";
    out << "[message box] " << OneLine(request.caption) << ": " << OneLine(request.text) << ' '
        << buttons << " -> " << AnswerName(answer) << '\n'
        << std::flush;
}

// What a box gets when nobody can answer it: the choice that changes nothing.
int SafeAnswer(const MessageBoxRequest& request) {
    return request.buttons == MessageBoxButtons::Ok ? kIdOk : kIdCancel;
}

std::mutex g_presenterMutex;
std::shared_ptr<MessageBoxPresenter> g_presenter;

}  // namespace

UnattendedMessageBox::UnattendedMessageBox(std::ostream& out, int defaultAnswer,
                                           std::deque<int> scripted)
    : out_(out), defaultAnswer_(defaultAnswer), scripted_(std::move(scripted)) {}

int UnattendedMessageBox::Show(const MessageBoxRequest& request) {
    const std::lock_guard lock(mutex_);
    int answer = kIdOk;
    if (request.buttons == MessageBoxButtons::OkCancel) {
        if (scripted_.empty()) {
            answer = defaultAnswer_;
        } else {
            answer = scripted_.front();
            scripted_.pop_front();
        }
    }
    try {
        PrintBox(out_, request, answer);
        shown_.push_back({request, answer});
    } catch (...) {
        // The answer stands even when the log cannot be written.
    }
    return answer;
}

std::vector<UnattendedMessageBox::Shown> UnattendedMessageBox::Boxes() const {
    const std::lock_guard lock(mutex_);
    try {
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
