#pragma once
// Replacement of PostMessageW / SendMessageW to a window: workers hand (message, wParam, lParam)
// triples to the UI thread without touching widgets.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolva::platform {

struct NotifyMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class NotifyTarget {
public:
    virtual ~NotifyTarget() = default;
    // Queues the message for the target's thread and returns at once; false when the target is
    // closed (a destroyed window).
    virtual bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Runs the message on the target's thread and waits for its result; called on that thread
    // it runs directly. 0 when the target is closed.
    virtual std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) = 0;
};

// A target whose "UI thread" is whoever drains it: tests and toolkit-free front-ends. The thread
// that constructs it is its owner thread.
class QueueNotifyTarget final : public NotifyTarget {
public:
    using Handler = std::function<std::intptr_t(const NotifyMessage&)>;
    explicit QueueNotifyTarget(Handler handler);
    ~QueueNotifyTarget() override;  // closes

    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // On the owner thread: handles every queued message in arrival order; returns how many.
    std::size_t Drain();
    // On the owner thread: drains as messages arrive until `done()` holds or the time is up;
    // returns done().
    bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Refuses further messages; Sends waiting for the owner get 0.
    void Close();

private:
    struct Pending;
    Handler handler_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Pending>> queue_;
    bool closed_ = false;
};

}  // namespace tolva::platform
