#pragma once
// A task manager that runs nothing: tests override only what they watch (the stop signal, the
// cancelling of every task).
#include "tasks/cloud_task_mgr.h"

namespace tolva::testing_support {

class NullTaskManager : public CCloudTaskManager {
public:
    void Start() override {}
    void Shutdown() override {}
    void Hook(std::int32_t) override {}
    bool Probe() override { return true; }
    std::int32_t PostCall(TaskFunction, void*, TaskCompletion) override { return 0; }
    std::int32_t PostTask(CCloudTask*) override { return -1; }
    bool CancelTask(std::int32_t) override { return true; }
    std::int32_t CancelAll() override { return 0; }
    std::int32_t GetTaskState(std::int32_t) override { return kTaskStateNone; }
    std::int32_t GetQueueLength() override { return 0; }
    bool StartWorker() override { return false; }
    void StopWorker() override {}
    bool IsStopping() override { return false; }
};

}  // namespace tolva::testing_support
