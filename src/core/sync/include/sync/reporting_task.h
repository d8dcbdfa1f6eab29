#pragma once
// The base of the tasks that report to a window. The window that queued a task owns it once the
// final report (cancel, success or failure) arrived; the reference it then releases is the one
// its creator handed on when queueing. A run that ends without a final report (the early returns
// the transfers allow), a closed window, or a final event the task does not report drops that
// reference here, so no task outlives its work, and no reference is handed on twice.
#include <atomic>
#include <cstdint>

#include <tolva/platform/notify_target.h>

#include "task_api/cloud_task.h"

namespace tolva {

class ReportingTask : public CCloudTask {
public:
    // By the creator that queues the task with a window: its reference goes to that window.
    void HandReferenceToWindow() noexcept { windowRef_.store(true); }
    // Undoes the hand-over when the task could not be queued.
    void TakeReferenceBack() noexcept { windowRef_.store(false); }

    // The task's work, then the window's reference dropped when no final report took it.
    void Run() final;

protected:
    ReportingTask() = default;
    virtual void RunTask() = 0;

    // Posts a final event carrying the window's reference; nothing when no reference is owed
    // (not queued with a window, or already reported).
    void PostFinal(platform::NotifyTarget* target, std::uint32_t message, std::intptr_t event);
    // Ends a task without a final report: the window's reference, if owed, goes here.
    void DropWindowReference();

private:
    std::atomic<bool> windowRef_{false};
};

}  // namespace tolva
