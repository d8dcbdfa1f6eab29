/*
 * A millisecond tick from the steady clock and the system wall time, served through one Clock
 * instance for the whole process.
 */
#include "tolva/platform/clock.h"

namespace tolva::platform {
namespace {

class RealClock final : public Clock {
public:
    std::uint32_t Tick() override { return TickCount(); }
    std::chrono::system_clock::time_point WallTime() override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

std::uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Only the low 32 bits are kept, so the tick wraps every 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
}

Clock& SystemClock() {
    // Constructed on the first call and shared by every later caller.
    static RealClock clock;
    return clock;
}

}  // namespace tolva::platform
