#pragma once
// Waiting in a Qt test: the GUI thread's events run until a condition holds or the time is up.
#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace tolva::ui {

inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tolva::ui
