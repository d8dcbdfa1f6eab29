/*
 * Exercises QueueNotifyTarget, which hands messages from any thread to a handler that runs on the
 * thread that built the target, during that thread's Drain or DrainUntil calls. Post queues a
 * message and returns at once. Send from another thread waits until the owner has run the handler,
 * then returns its result; Send on the owner runs the handler inline. After Close, posts fail,
 * Send returns 0 and queued messages are dropped. Each test builds the target on the test thread,
 * so that thread is the owner throughout.
 */
#include "tolva/platform/notify_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when the code under test is broken.
constexpr auto kPatience = 10s;

// Records what the owner thread handled; only the owner touches `handled`.
struct Recorder {
    std::vector<NotifyMessage> handled;
    // Thread of each handler call, compared with the test thread to prove handling never runs on a
    // poster's thread.
    std::vector<std::thread::id> threads;
    QueueNotifyTarget::Handler Handler(std::intptr_t result = 0) {
        return [this, result](const NotifyMessage& m) {
            handled.push_back(m);
            threads.push_back(std::this_thread::get_id());
            return result;
        };
    }
};

TEST(QueueNotifyTargetTest, PostsFromWorkerArriveInOrder) {
    constexpr std::uint32_t kCount = 200;
    Recorder recorder;
    QueueNotifyTarget target(recorder.Handler());
    std::thread worker([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            // Widening to uintptr_t before doubling, and negating lParam, give each field a
            // distinct value per message, so a swapped or truncated field shows up. The 200 posts
            // race with the drain, so order is checked while the queue fills and empties at once.
            EXPECT_TRUE(target.Post(i, std::uintptr_t{i} * 2, -static_cast<std::intptr_t>(i)));
        }
    });
    // The predicate reads handled without a lock because only this thread, the owner, appends to
    // it.
    EXPECT_TRUE(target.DrainUntil([&] { return recorder.handled.size() == kCount; }, kPatience));
    worker.join();
    ASSERT_EQ(recorder.handled.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(recorder.handled[i].message, i);
        EXPECT_EQ(recorder.handled[i].wParam, std::uintptr_t{i} * 2);
        EXPECT_EQ(recorder.handled[i].lParam, -static_cast<std::intptr_t>(i));
        EXPECT_EQ(recorder.threads[i], std::this_thread::get_id());
    }
}

TEST(QueueNotifyTargetTest, SendFromWorkerRunsOnOwnerAndReturnsResult) {
    std::vector<std::uint32_t> order;
    QueueNotifyTarget target([&](const NotifyMessage& m) -> std::intptr_t {
        order.push_back(m.message);
        return static_cast<std::intptr_t>(m.wParam) * m.lParam;
    });
    std::atomic<bool> returned = false;
    std::intptr_t result = 0;
    std::thread worker([&] {
        EXPECT_TRUE(target.Post(1, 0, 0));
        // The Post before the Send must reach the handler first, giving the order {1, 2}, so a
        // Send never overtakes messages the same thread queued earlier; 6 × 7 gives 42 back to the
        // worker.
        result = target.Send(2, 6, 7);
        returned = true;
    });
    EXPECT_TRUE(target.DrainUntil([&] { return returned.load(); }, kPatience));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2}));
}

TEST(QueueNotifyTargetTest, SendOnOwnerRunsInline) {
    Recorder recorder;
    QueueNotifyTarget target(recorder.Handler(5));
    // On the owner thread Send cannot wait for a drain, so the handler runs inside the call; Drain
    // then finds nothing queued.
    EXPECT_EQ(target.Send(9, 1, 2), 5);
    EXPECT_EQ(recorder.handled.size(), 1u);
    EXPECT_EQ(target.Drain(), 0u);
}

TEST(QueueNotifyTargetTest, ClosedTargetRefusesAndDropsMessages) {
    Recorder recorder;
    QueueNotifyTarget target(recorder.Handler(5));
    EXPECT_TRUE(target.Post(1, 0, 0));
    target.Close();
    EXPECT_FALSE(target.Post(2, 0, 0));
    // After Close, Send gives 0 on the owner and on another thread instead of running the handler
    // or blocking, and the message posted before Close is dropped too.
    EXPECT_EQ(target.Send(3, 0, 0), 0);
    std::intptr_t fromWorker = -1;
    std::thread([&] { fromWorker = target.Send(4, 0, 0); }).join();
    EXPECT_EQ(fromWorker, 0);
    EXPECT_EQ(target.Drain(), 0u);
    EXPECT_TRUE(recorder.handled.empty());
}

TEST(QueueNotifyTargetTest, SendPendingAtCloseReturnsZero) {
    // Whether the Send is queued before Close comes is up to the scheduler; both orders must
    // give 0 without hanging, and the rounds let both occur.
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        QueueNotifyTarget target(recorder.Handler(5));
        std::atomic<bool> sending = false;
        std::intptr_t result = -1;
        std::thread worker([&] {
            sending = true;
            result = target.Send(1, 0, 0);
        });
        // Spin until the worker is about to call Send, so that Close lands close to it.
        while (!sending) {
            std::this_thread::yield();
        }
        target.Close();
        worker.join();
        EXPECT_EQ(result, 0) << "round " << round;
        EXPECT_EQ(target.Drain(), 0u);
        EXPECT_TRUE(recorder.handled.empty());
    }
}

TEST(QueueNotifyTargetTest, HandlerMayPostToItsOwnTarget) {
    std::vector<std::uint32_t> order;
    // The handler refers to its own target, so the optional lets the lambda capture the object by
    // reference before it is constructed.
    std::optional<QueueNotifyTarget> target;
    target.emplace([&](const NotifyMessage& m) -> std::intptr_t {
        order.push_back(m.message);
        if (m.message < 3) {
            // Posting from inside the handler must not block, and the new message is handled by
            // the same DrainUntil, giving 1, 2, 3.
            EXPECT_TRUE(target->Post(m.message + 1, 0, 0));
        }
        return 0;
    });
    EXPECT_TRUE(target->Post(1, 0, 0));
    EXPECT_TRUE(target->DrainUntil([&] { return order.size() == 3; }, kPatience));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(QueueNotifyTargetTest, DrainUntilGivesUpAtTimeout) {
    Recorder recorder;
    QueueNotifyTarget target(recorder.Handler());
    EXPECT_FALSE(target.DrainUntil([] { return false; }, 20ms));
    // A predicate that is already true returns true even when no time is allowed.
    EXPECT_TRUE(target.DrainUntil([] { return true; }, 0ms));
}

}  // namespace
}  // namespace tolva::platform
