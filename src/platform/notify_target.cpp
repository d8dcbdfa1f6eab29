#include "tolva/platform/notify_target.h"

#include <algorithm>
#include <utility>

namespace tolva::platform {

// A Send stays in the queue until its sender has left Send, so the destructor can wait for
// every sender to stop touching the target. `taken` marks entries already handed out.
struct QueueNotifyTarget::Pending {
    NotifyMessage message;
    bool send = false;
    bool taken = false;
    bool done = false;
    std::intptr_t result = 0;
    std::condition_variable finished;
};

namespace {

constexpr auto kRecheck = std::chrono::milliseconds(10);

template <typename Queue>
std::size_t CountUntaken(const Queue& queue) {
    return static_cast<std::size_t>(
        std::count_if(queue.begin(), queue.end(), [](const auto& p) { return !p->taken; }));
}

}  // namespace

QueueNotifyTarget::QueueNotifyTarget(Handler handler)
    : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {}

QueueNotifyTarget::~QueueNotifyTarget() {
    try {
        Close();
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return queue_.empty(); });
    } catch (...) {
        // Nothing sensible is left to do while destroying.
    }
}

bool QueueNotifyTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    try {
        auto pending = std::make_shared<Pending>();
        pending->message = {message, wParam, lParam};
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        queue_.push_back(std::move(pending));
        arrived_.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

std::intptr_t QueueNotifyTarget::Send(std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    try {
        const NotifyMessage msg{message, wParam, lParam};
        if (std::this_thread::get_id() == owner_) {
            {
                const std::lock_guard lock(mutex_);
                if (closed_) {
                    return 0;
                }
            }
            return handler_ ? handler_(msg) : 0;
        }
        auto pending = std::make_shared<Pending>();
        pending->message = msg;
        pending->send = true;
        std::unique_lock lock(mutex_);
        if (closed_) {
            return 0;
        }
        queue_.push_back(pending);
        arrived_.notify_all();
        pending->finished.wait(lock, [&] { return pending->done; });
        std::erase(queue_, pending);
        if (closed_ && queue_.empty()) {
            arrived_.notify_all();
        }
        return pending->result;
    } catch (...) {
        return 0;
    }
}

std::size_t QueueNotifyTarget::Drain() {
    std::size_t handled = 0;
    try {
        std::unique_lock lock(mutex_);
        // Only what is queued now: a handler that posts again must not keep this loop alive.
        for (std::size_t budget = CountUntaken(queue_); budget > 0 && !closed_; --budget) {
            const auto it =
                std::find_if(queue_.begin(), queue_.end(), [](const auto& p) { return !p->taken; });
            if (it == queue_.end()) {
                break;
            }
            const std::shared_ptr<Pending> pending = *it;
            pending->taken = true;
            if (!pending->send) {
                queue_.erase(it);
            }
            lock.unlock();
            std::intptr_t result = 0;
            try {
                result = handler_ ? handler_(pending->message) : 0;
            } catch (...) {
                result = 0;
            }
            lock.lock();
            ++handled;
            if (pending->send) {
                pending->result = result;
                pending->done = true;
                pending->finished.notify_all();
            }
        }
    } catch (...) {
        // A failed lock leaves the rest queued for the next Drain.
    }
    return handled;
}

bool QueueNotifyTarget::DrainUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout) {
    try {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Drain();
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            // done() may turn true without a message (a flag another thread sets), so the wait
            // is cut into slices after which it is asked again.
            const auto wakeAt = std::min(deadline, std::chrono::steady_clock::now() + kRecheck);
            arrived_.wait_until(lock, wakeAt,
                                [this] { return closed_ || CountUntaken(queue_) > 0; });
            if (closed_ || std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return done();
            }
        }
    } catch (...) {
        return false;
    }
}

void QueueNotifyTarget::Close() {
    try {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& pending : queue_) {
            if (pending->send && !pending->taken) {
                pending->taken = true;
                pending->done = true;
                pending->result = 0;
                pending->finished.notify_all();
            }
        }
        std::erase_if(queue_, [](const auto& p) { return !p->send; });
        arrived_.notify_all();
    } catch (...) {
        // Locking failed; the target stays as it was.
    }
}

}  // namespace tolva::platform
