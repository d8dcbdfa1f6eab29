/*
 * Implements the platform clock with two atomics that change only through the setters, so a test
 * can move the tick and wall time while other threads read them.
 */
#pragma once
// A clock the test sets: the tick and the wall time stay where they are put.
#include <atomic>
#include <chrono>
#include <cstdint>

#include <tolva/platform/clock.h>

namespace tolva::testing_support {

class ManualClock : public platform::Clock {
public:
    using WallClock = std::chrono::system_clock;

    ManualClock() = default;
    explicit ManualClock(std::int64_t seconds) { SetSeconds(seconds); }
    explicit ManualClock(WallClock::time_point when) { SetWallTime(when); }

    std::uint32_t Tick() override { return tick_.load(); }
    WallClock::time_point WallTime() override {
        return WallClock::time_point(std::chrono::milliseconds(wallMs_.load()));
    }

    void SetTick(std::uint32_t tick) { tick_.store(tick); }
    // Stored as milliseconds since the epoch: 5 becomes 5000.
    void SetSeconds(std::int64_t seconds) { wallMs_.store(seconds * 1000); }
    // duration_cast truncates toward zero, so sub-millisecond parts of the time point are lost.
    void SetWallTime(WallClock::time_point when) {
        wallMs_.store(
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
    }

private:
    std::atomic<std::uint32_t> tick_{0};
    std::atomic<std::int64_t> wallMs_{0};
};

}  // namespace tolva::testing_support
