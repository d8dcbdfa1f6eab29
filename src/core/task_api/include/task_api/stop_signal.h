#pragma once
// What long transfers poll to end early: the task manager's worker being told to stop. Transport
// sees only this, never the manager.

namespace tolva {

class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    virtual ~StopSignal() = default;

    [[nodiscard]] virtual bool IsStopping() = 0;
};

}  // namespace tolva
