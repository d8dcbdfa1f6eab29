#include "sync/reporting_task.h"

namespace tolva {

void ReportingTask::Run() {
    RunTask();
    DropWindowReference();
}

void ReportingTask::PostFinal(platform::NotifyTarget* target, std::uint32_t message,
                              std::intptr_t event) {
    if (!windowRef_.exchange(false)) {
        return;
    }
    // Once posted, the window may release the task at any moment: nothing of it is touched after.
    if (!PostReport(target, message, event)) {
        Release();
    }
}

void ReportingTask::DropWindowReference() {
    if (windowRef_.exchange(false)) {
        Release();
    }
}

}  // namespace tolva
