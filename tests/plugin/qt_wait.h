#pragma once
// Waiting in a Qt test: the GUI thread's events run until a condition holds or the time is up.
#include <chrono>
#include <functional>
#include <string>

#include <QCoreApplication>

#include "wait.h"

namespace tolva::ui {

inline ::testing::AssertionResult WaitFor(
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30),
    const std::string& what = "the window's condition") {
    return testing_support::WaitUntil(
        done, what, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace tolva::ui
