#pragma once
// The task manager: one worker thread running queued tasks and plain calls one at a time, first
// in first out, plus the stop signal that every transfer polls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <tolva/platform/clock.h>

#include "task_api/cloud_task.h"
#include "task_api/stop_signal.h"

namespace tolva {

// A thread of the module left running (not stopped in time at unload) must find its code where it
// is: the module that holds this library stays loaded even when the host unloads it. `thread`
// names it in the log when the module cannot be kept.
void KeepModuleForLeftThread(const std::string& thread);

namespace detail {
struct TaskMgrState;
}

using TaskFunction = void (*)(void* parameter);
using TaskCompletion = void (*)(void* parameter, std::int32_t id);

// Results of GetTaskState.
inline constexpr std::int32_t kTaskStateNone = 0;
inline constexpr std::int32_t kTaskStateQueued = 1;
inline constexpr std::int32_t kTaskStateRunning = 2;

class CCloudTaskManager : public StopSignal {
public:
    ~CCloudTaskManager() override = default;

    virtual void Start() = 0;
    virtual void Shutdown() = 0;
    virtual void Hook(std::int32_t value) = 0;
    [[nodiscard]] virtual bool Probe() = 0;
    // Queues function(parameter), then completion(parameter, id); returns 0.
    virtual std::int32_t PostCall(TaskFunction function, void* parameter,
                                  TaskCompletion completion) = 0;
    // Queues the task with a reference of the manager's own; returns its id (-1 when nothing
    // was queued).
    virtual std::int32_t PostTask(CCloudTask* task) = 0;
    // False only for a running item, which is asked to cancel; a queued one is cancelled and
    // removed; an unknown id is no error.
    virtual bool CancelTask(std::int32_t id) = 0;
    // Cancels and removes every queued item, asks the running one to cancel; returns how many
    // were removed.
    virtual std::int32_t CancelAll() = 0;
    [[nodiscard]] virtual std::int32_t GetTaskState(std::int32_t id) = 0;
    // Queued items and the running one.
    [[nodiscard]] virtual std::int32_t GetQueueLength() = 0;
    // True when a worker exists afterwards.
    virtual bool StartWorker() = 0;
    virtual void StopWorker() = 0;
    // True from StopWorker until the next StartWorker.
    [[nodiscard]] bool IsStopping() override = 0;

protected:
    CCloudTaskManager() = default;
};

class CCloudTaskMgrImpl final : public CCloudTaskManager {
public:
    // The worker is created held and let go this long after.
    static constexpr std::chrono::milliseconds kStartDelay{200};
    // How long StopWorker waits for the worker before leaving it to end on its own.
    static constexpr std::chrono::milliseconds kStopLimit{10000};

    // `clock`'s tick stamps the item ids; it must outlive the manager.
    explicit CCloudTaskMgrImpl(platform::Clock& clock = platform::SystemClock(),
                               std::chrono::milliseconds startDelay = kStartDelay,
                               std::chrono::milliseconds stopLimit = kStopLimit);
    ~CCloudTaskMgrImpl() override;

    void Start() override;
    void Shutdown() override;
    void Hook(std::int32_t value) override;
    [[nodiscard]] bool Probe() override;
    // Whether a stop had to leave the worker running (it ends on its own, maybe later).
    [[nodiscard]] bool WorkerLeftBehind() const { return workerLeftBehind_; }
    std::int32_t PostCall(TaskFunction function, void* parameter,
                          TaskCompletion completion) override;
    std::int32_t PostTask(CCloudTask* task) override;
    bool CancelTask(std::int32_t id) override;
    std::int32_t CancelAll() override;
    [[nodiscard]] std::int32_t GetTaskState(std::int32_t id) override;
    [[nodiscard]] std::int32_t GetQueueLength() override;
    bool StartWorker() override;
    void StopWorker() override;
    [[nodiscard]] bool IsStopping() override;

private:
    // Everything the worker touches; a worker left running past the stop limit keeps it alive.
    std::shared_ptr<detail::TaskMgrState> state_;
    platform::Clock* clock_;
    std::chrono::milliseconds startDelay_;
    std::chrono::milliseconds stopLimit_;
    // Written and read on the thread that starts and stops the worker.
    bool workerLeftBehind_ = false;
    // Guarded by the state's thread lock.
    std::thread worker_;
    std::uint64_t workerGeneration_ = 0;
};

}  // namespace tolva
