/*
 * Carries messages from worker threads to a handler on the GUI thread through a queue guarded by a
 * mutex and one posted Qt event. Enqueue posts the event only when none is pending, and Deliver
 * drains the queue until it is empty or the target is closed. Send either calls the handler
 * directly or waits on a promise that Deliver or Close fulfils. Retired targets stay alive in a
 * static list until FreeRetiredNotifyTargets.
 */
#include "ui/qt_notify_target.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace tolva::ui {

namespace {

// Asks the target to deliver what is queued; Qt drops it with the target if that goes first.
const QEvent::Type kDeliverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A function-local static exists from the first call on, whatever the order of static
// initialisation.
std::vector<std::unique_ptr<QtNotifyTarget>>& Retired() {
    static std::vector<std::unique_ptr<QtNotifyTarget>> retired;
    return retired;
}

}  // namespace

void RetireNotifyTarget(std::unique_ptr<QtNotifyTarget> target) {
    if (target) {
        // Closed before it is kept, so the items still queued go to the drop handler and later
        // reports are refused.
        target->Close();
        Retired().push_back(std::move(target));
    }
}

void FreeRetiredNotifyTargets() {
    Retired().clear();
}

std::size_t RetiredNotifyTargets() {
    return Retired().size();
}

QtNotifyTarget::QtNotifyTarget(Handler handler, DropHandler dropped)
    : handler_(std::move(handler)), dropped_(std::move(dropped)) {}

QtNotifyTarget::~QtNotifyTarget() {
    Close();
}

bool QtNotifyTarget::IsClosed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

bool QtNotifyTarget::Enqueue(Item item) {
    bool schedule = false;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        queue_.push_back(std::move(item));
        // Only the first item after a delivery run posts an event; three posts in a row give one
        // event that delivers all three.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        // Posted after the lock is released, so the mutex is not held across the call into Qt.
        QCoreApplication::postEvent(this, new QEvent(kDeliverEvent));
    }
    return true;
}

bool QtNotifyTarget::event(QEvent* event) {
    if (event->type() == kDeliverEvent) {
        Deliver();
        return true;
    }
    return QObject::event(event);
}

bool QtNotifyTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return Enqueue(Item{{message, wParam, lParam}, nullptr});
}

std::intptr_t QtNotifyTarget::Send(std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        // On the GUI thread the handler runs at once, ahead of anything still queued; a closed
        // target answers 0.
        return IsClosed() ? 0 : handler_(platform::NotifyMessage{message, wParam, lParam});
    }
    auto reply = std::make_shared<std::promise<std::intptr_t>>();
    auto result = reply->get_future();
    if (!Enqueue(Item{{message, wParam, lParam}, reply})) {
        return 0;
    }
    // Blocks the worker until the GUI thread delivers the item or Close answers it with 0.
    return result.get();
}

void QtNotifyTarget::Deliver() {
    for (;;) {
        Item item;
        {
            const std::lock_guard lock(mutex_);
            if (closed_ || queue_.empty()) {
                // Cleared under the same lock as the emptiness check, so an Enqueue that races
                // this is either drained here or posts a new event.
                scheduled_ = false;
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // The handler may open a message box whose loop delivers more of the queue: each item
        // is taken out before it runs, so none runs twice.
        const std::intptr_t result = handler_(item.message);
        if (item.reply) {
            item.reply->set_value(result);
        }
    }
}

void QtNotifyTarget::Close() {
    std::deque<Item> left;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        left.swap(queue_);
    }
    for (Item& item : left) {
        if (item.reply) {
            item.reply->set_value(0);
        } else if (dropped_) {
            dropped_(item.message);
        }
    }
}

}  // namespace tolva::ui
