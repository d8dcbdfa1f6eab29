#pragma once
// The core's process-wide state, set up in one place and one order when the module loads and torn
// down in the reverse order when it unloads: the failure reporter, the workspace root and its log,
// the transfers' stop signal, the task manager.
#include <functional>
#include <string>
#include <thread>

#include "transport/service_failure.h"

namespace tolva {

class CCloudMgr;
class CCloudTaskManager;

struct CoreRuntimeSetup {
    // The thread that may show message boxes (the host's main thread).
    std::thread::id uiThread;
    // Called from other threads when a failure report waits for the UI thread; may be empty.
    std::function<void()> wakeUi;
    // Caption of the failure boxes.
    std::string caption;
    // Name of the log file in the workspace root; empty: no log file.
    std::string logFileName;
};

// Reports are shown when the manager's setting "SHOWSERVERFAILMESSAGE" is "TRUE" (any case).
[[nodiscard]] ServiceFailureSetup FailureReportingFor(CCloudMgr& mgr, std::thread::id uiThread,
                                                      std::function<void()> wakeUi,
                                                      std::string caption);

// After the settings and the deployment are read: the reporter, the server tables (which open
// the workspace root), the log in that root, the stop signal, the started task manager.
void SetUpCoreRuntime(CCloudMgr& mgr, CCloudTaskManager& tasks, const CoreRuntimeSetup& setup);
// The task manager first, so that no transfer is left reporting through what goes after it.
void TearDownCoreRuntime(CCloudMgr& mgr, CCloudTaskManager& tasks);

}  // namespace tolva
