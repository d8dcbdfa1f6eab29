#pragma once
// The one clock: GetTickCount's steady milliseconds (waits, ids, stamps) and the wall time
// (records, ages, boundaries). Code that reads the time takes a Clock so tests can drive it.
#include <chrono>
#include <cstdint>

namespace tolva::platform {

// Milliseconds of a steady clock, cut to 32 bits (wraps after ~49.7 days).
[[nodiscard]] std::uint32_t TickCount();
// Milliseconds from `start` to `now`, correct across one wrap of the counter.
[[nodiscard]] constexpr std::uint32_t TickElapsed(std::uint32_t start, std::uint32_t now) {
    return now - start;
}

class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    [[nodiscard]] virtual std::uint32_t Tick() = 0;
    [[nodiscard]] virtual std::chrono::system_clock::time_point WallTime() = 0;
    // Whole seconds since 1970 of the wall time.
    [[nodiscard]] std::int64_t Seconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(WallTime().time_since_epoch())
            .count();
    }
};

// The real clocks.
[[nodiscard]] Clock& SystemClock();

}  // namespace tolva::platform
