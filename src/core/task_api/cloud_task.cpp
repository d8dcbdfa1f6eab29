/*
 * Default behaviour of the task base: a reference count whose last Release deletes the task, a
 * cancelled flag, and report helpers that send the task's own address as wParam. Without
 * overrides, a task keeps no error record (-1) and has kind none.
 */
#include "task_api/cloud_task.h"

namespace tolva {

CCloudTask::~CCloudTask() = default;

void CCloudTask::OnDataSent() {}

void CCloudTask::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void CCloudTask::AddRef() noexcept {
    refs_.fetch_add(1, std::memory_order_relaxed);
}

void CCloudTask::Cancel() {
    const std::lock_guard lock(lock_);
    cancelled_.store(true);
}

bool CCloudTask::IsCancelled() {
    return cancelled_.load();
}

std::int32_t CCloudTask::GetError(ServiceError& /*error*/) {
    return -1;
}

std::int32_t CCloudTask::GetKind() {
    return kTaskKindNone;
}

bool CCloudTask::PostReport(platform::NotifyTarget* target, std::uint32_t message,
                            std::intptr_t event) const {
    return target != nullptr && target->Post(message, TaskWParam(this), event);
}

std::intptr_t CCloudTask::SendReport(platform::NotifyTarget* target, std::uint32_t message,
                                     std::intptr_t event) const {
    return target != nullptr ? target->Send(message, TaskWParam(this), event) : 0;
}

}  // namespace tolva
