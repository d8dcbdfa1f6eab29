/*
 * Checks the 32-bit tick counter. TickElapsed gives the distance from start to now modulo 2^32, so
 * a single wrap of the counter still yields the right interval. TickCount must advance and never
 * step back, and SystemClock() returns one shared object whose Tick reads the same counter.
 */
#include "tolva/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tolva::platform {
namespace {

TEST(TickTest, ElapsedSurvivesOneWrap) {
    struct Case {
        std::uint32_t start;
        std::uint32_t now;
        std::uint32_t elapsed;
    };
    // Example: from 0xFFFFFF00 to 0x100 is 0x100 ticks up to the wrap and 0x100 after it, 0x200 in
    // all. A now just before start reads as almost a full cycle, 0xFFFFFFFF.
    const std::vector<Case> cases = {
        {0, 0, 0},           {100, 350, 250},     {0xFFFFFF00u, 0x100u, 0x200u},
        {0xFFFFFFFFu, 0, 1}, {1, 0, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TickElapsed(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
    }
}

TEST(TickTest, CountNeverGoesBack) {
    // A step backwards would show as an elapsed time of about 49 days.
    constexpr std::uint32_t kSane = 60'000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::uint32_t first = TickCount();
    std::uint32_t previous = first;
    // Stops once 5 ticks have passed, or after five seconds of wall time if the counter stalls.
    while (TickElapsed(first, previous) < 5 && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t now = TickCount();
        ASSERT_LT(TickElapsed(previous, now), kSane);
        previous = now;
    }
    EXPECT_GE(TickElapsed(first, previous), 5u) << "the count did not advance";
}

TEST(TickTest, SystemTicksReadsTheSameClock) {
    const std::uint32_t before = TickCount();
    const std::uint32_t system = SystemClock().Tick();
    const std::uint32_t after = TickCount();
    // The system clock's tick must fall between the two direct reads taken around it.
    EXPECT_LE(TickElapsed(before, system), TickElapsed(before, after));
    // Both calls must return the same object.
    EXPECT_EQ(&SystemClock(), &SystemClock());
}

}  // namespace
}  // namespace tolva::platform
