// Reports from workers reach the GUI thread through the window's notify target, in order; a
// closed target hands what it still held to its drop handler.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "process.h"
#include "qt_wait.h"
#include "ui/qt_notify_target.h"

namespace tolva::ui {
namespace {

TEST(QtNotifyTarget, WorkersPostAndSendToTheGuiThreadInOrder) {
    std::vector<std::uint32_t> seen;
    bool onGuiThread = true;
    QtNotifyTarget target([&](const platform::NotifyMessage& m) {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        seen.push_back(m.message);
        return static_cast<std::intptr_t>(m.lParam * 2);
    });
    std::atomic<std::intptr_t> sent{0};
    std::thread worker([&] {
        for (std::uint32_t i = 1; i <= 50; ++i) {
            EXPECT_TRUE(target.Post(i, 0, 0));
        }
        sent = target.Send(51, 0, 21);
    });
    const bool answered = WaitFor([&] { return sent.load() != 0; });
    if (!answered) {
        target.Close();  // frees the worker's send
    }
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(sent.load(), 42);
    ASSERT_EQ(seen.size(), 51U);
    for (std::uint32_t i = 0; i < 51; ++i) {
        EXPECT_EQ(seen[i], i + 1);
    }
    EXPECT_TRUE(onGuiThread);
    // On the GUI thread a send runs at once.
    EXPECT_EQ(target.Send(52, 0, 5), 10);
    EXPECT_EQ(seen.back(), 52U);
}

TEST(QtNotifyTarget, AClosedTargetDropsWhatItHeldAndRefusesMore) {
    int handled = 0;
    std::vector<std::intptr_t> dropped;
    QtNotifyTarget target([&](const platform::NotifyMessage&) { return ++handled; },
                          [&](const platform::NotifyMessage& m) { dropped.push_back(m.lParam); });
    std::atomic<pid_t> sender{0};
    std::atomic<std::intptr_t> reply{-1};
    std::thread worker([&] {
        EXPECT_TRUE(target.Post(2025, 0, 3));
        EXPECT_TRUE(target.Post(2025, 0, 5));
        sender = testing_support::CurrentThreadId();
        reply = target.Send(2025, 0, 4);
    });
    // The send queued and waiting for its answer, without running the GUI loop.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return sender != 0 && testing_support::ThreadIsBlocked(sender); },
        "the send waits for its answer"));
    target.Close();
    worker.join();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(dropped, (std::vector<std::intptr_t>{3, 5}));
    EXPECT_EQ(reply.load(), 0) << "a waiting send is answered 0";
    EXPECT_FALSE(target.Post(2025, 0, 3));
    EXPECT_EQ(target.Send(2025, 0, 3), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace tolva::ui
