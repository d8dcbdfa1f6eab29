#pragma once
// Waiting on a fact instead of a time: a condition polled until it holds or a limit passes.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tolva::testing_support {

inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Polls `condition` (at first every millisecond, then less often, calling `between` in each
// pause: a Qt test runs its events there) until it holds. Use as
// `ASSERT_TRUE(WaitUntil([&] { ... }, "the download started"))`; the failure names what was
// awaited and for how long.
template <class Condition, class Between>
[[nodiscard]] ::testing::AssertionResult WaitUntil(Condition&& condition, const std::string& what,
                                                   std::chrono::milliseconds limit,
                                                   Between&& between) {
    const auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::microseconds(500);
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start > limit) {
            return ::testing::AssertionFailure()
                   << "waited " << limit.count() << " ms in vain for: " << what;
        }
        between();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return ::testing::AssertionSuccess();
}

template <class Condition>
[[nodiscard]] ::testing::AssertionResult WaitUntil(Condition&& condition, const std::string& what,
                                                   std::chrono::milliseconds limit = kWaitLimit) {
    return WaitUntil(std::forward<Condition>(condition), what, limit, [] {});
}

}  // namespace tolva::testing_support
