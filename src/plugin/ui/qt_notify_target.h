#pragma once
// The notify target of a window of the plug-in: workers post (message, wParam, lParam) to the Qt
// GUI thread, where the handler runs. Posting queues and returns; sending waits for the handler
// (directly when already on the GUI thread). Once closed, a target refuses new messages and hands
// the ones still queued to its drop handler, so that a report that carries a reference (a task
// handed to the window) is released even when the window is gone.
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>

#include <tolva/platform/notify_target.h>

namespace tolva::ui {

class QtNotifyTarget final : public QObject, public platform::NotifyTarget {
    Q_OBJECT
public:
    using Handler = std::function<std::intptr_t(const platform::NotifyMessage&)>;
    using DropHandler = std::function<void(const platform::NotifyMessage&)>;

    // Lives on the thread that creates it, which must be the GUI thread.
    explicit QtNotifyTarget(Handler handler, DropHandler dropped = {});
    ~QtNotifyTarget() override;
    QtNotifyTarget(const QtNotifyTarget&) = delete;
    QtNotifyTarget& operator=(const QtNotifyTarget&) = delete;

    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // On the GUI thread: no message is handled after this.
    void Close();
    [[nodiscard]] bool IsClosed() const;

protected:
    bool event(QEvent* event) override;

private:
    struct Item {
        platform::NotifyMessage message;
        std::shared_ptr<std::promise<std::intptr_t>> reply;  // set for a Send
    };
    // Queues an item; false when closed.
    bool Enqueue(Item item);
    void Deliver();

    Handler handler_;
    DropHandler dropped_;
    mutable std::mutex mutex_;
    std::deque<Item> queue_;
    bool scheduled_ = false;
    bool closed_ = false;
};

// A window's target closes with the window but stays allocated: a task that was handed it may
// still report to it (and is refused). Retired targets are freed once no task can run any more.
void RetireNotifyTarget(std::unique_ptr<QtNotifyTarget> target);
// On the GUI thread, when no worker can reach a retired target again.
void FreeRetiredNotifyTargets();
[[nodiscard]] std::size_t RetiredNotifyTargets();

}  // namespace tolva::ui
