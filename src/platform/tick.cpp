/*
 * Gives a millisecond count from the steady clock, cut to 32 bits, and one process-wide TickSource
 * that reads that count.
 */
#include "tolva/platform/tick.h"

#include <chrono>

namespace tolva::platform {
namespace {

class SteadyTicks final : public TickSource {
public:
    std::uint32_t Now() override { return TickCount(); }
};

}  // namespace

std::uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps only the low 32 bits, so the count wraps back to zero about every 49.7 days
    // (2^32 ms), and callers must compare ticks by difference.
    return static_cast<std::uint32_t>(ms.count());
}

TickSource& SystemTicks() {
    static SteadyTicks ticks;
    return ticks;
}

}  // namespace tolva::platform
