#pragma once
// One way to put a message box in front of the user, so unattended runs (scripts, CI) can answer
// boxes and record what they said.
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tolva::platform {

enum class MessageBoxButtons { Ok, OkCancel };
enum class MessageBoxIcon { None, Information, Warning, Error, Question };
// The answers keep the Windows values (IDOK, IDCANCEL) that callers compare against.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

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
    // Shows the box modally and returns kIdOk or kIdCancel.
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// Prints every box to `out` as one line and answers it: first from the queue of scripted
// answers, then with the default. A box with only OK is always answered kIdOk (and takes no
// scripted answer). Thread-safe; keeps every box it showed.
class UnattendedMessageBox final : public MessageBoxPresenter {
public:
    explicit UnattendedMessageBox(std::ostream& out, int defaultAnswer = kIdOk,
                                  std::deque<int> scripted = {});
    int Show(const MessageBoxRequest& request) override;

    struct Shown {
        MessageBoxRequest request;
        int answer;
    };
    [[nodiscard]] std::vector<Shown> Boxes() const;

private:
    std::ostream& out_;
    int defaultAnswer_;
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
