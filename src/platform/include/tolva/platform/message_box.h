#pragma once
// One way to put a message box in front of the user, so unattended runs (scripts, CI) can answer
// boxes and record what they said.
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolva::platform {

enum class MessageBoxButtons { Ok, OkCancel, RetryCancel };
enum class MessageBoxIcon { None, Information, Warning, Error, Question };
// The answers keep the Windows values (IDOK, IDCANCEL, IDRETRY) that callers compare against.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;

// "ok", "cancel" or "retry" (any case) as the answer it names.
[[nodiscard]] std::optional<int> ParseMessageBoxAnswer(const std::string& word);
// A comma-separated list of answers; nullopt with `bad` set to the first word that is none.
[[nodiscard]] std::optional<std::deque<int>> ParseMessageBoxAnswers(const std::string& list,
                                                                    std::string* bad);

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    void* owner = nullptr;  // owner window of the host (may be null)
};

class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    // Shows the box modally and returns one of the answers its buttons offer.
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// Prints every box to `out` as one line and answers it: first from the queue of scripted
// answers, then with the default. A box with only OK is always answered kIdOk (and takes no
// scripted answer); an answer the box does not offer counts as Cancel. Thread-safe; keeps every
// box it showed.
class UnattendedMessageBox final : public MessageBoxPresenter {
public:
    explicit UnattendedMessageBox(std::ostream& out, int defaultAnswer = kIdOk,
                                  std::deque<int> scripted = {});
    // Asks `answers` instead: a box that asks prints its line up to "-> " and waits for one line
    // (an answer word) there; the end of the input answers Cancel. For a person or a program at
    // the other end of a pipe that acts between the question and its answer.
    UnattendedMessageBox(std::ostream& out, std::istream& answers);
    int Show(const MessageBoxRequest& request) override;

    struct Shown {
        MessageBoxRequest request;
        int answer;
    };
    [[nodiscard]] std::vector<Shown> Boxes() const;

private:
    std::ostream& out_;
    std::istream* answers_ = nullptr;
    int defaultAnswer_ = kIdOk;
    mutable std::mutex mutex_;
    std::deque<int> scripted_;
    std::vector<Shown> shown_;
};

// Process-wide presenter. With none installed, boxes go to standard error and are answered
// kIdOk when only OK is offered, kIdCancel otherwise (the answer that changes nothing).
std::shared_ptr<MessageBoxPresenter> SetMessageBoxPresenter(
    std::shared_ptr<MessageBoxPresenter> presenter);
int ShowMessageBox(const MessageBoxRequest& request);

}  // namespace tolva::platform
