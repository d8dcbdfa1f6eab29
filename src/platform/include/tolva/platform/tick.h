#pragma once
// GetTickCount: milliseconds of a steady clock, cut to 32 bits (wraps after ~49.7 days).
#include <cstdint>

namespace tolva::platform {

[[nodiscard]] std::uint32_t TickCount();
// Milliseconds from `start` to `now`, correct across one wrap of the counter.
[[nodiscard]] constexpr std::uint32_t TickElapsed(std::uint32_t start, std::uint32_t now) {
    return now - start;
}

// Injectable clock for code that waits or stamps, so tests can drive time.
class TickSource {
public:
    virtual ~TickSource() = default;
    [[nodiscard]] virtual std::uint32_t Now() = 0;
};
// The real steady clock.
[[nodiscard]] TickSource& SystemTicks();

}  // namespace tolva::platform
