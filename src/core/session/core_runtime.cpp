#include "session/core_runtime.h"

#include <tolva/platform/text.h>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/transport_settings.h"

namespace tolva {

ServiceFailureSetup FailureReportingFor(CCloudMgr& mgr, std::thread::id uiThread,
                                        std::function<void()> wakeUi, std::string caption) {
    ServiceFailureSetup setup;
    setup.showBoxes = [&mgr] {
        return platform::EqualsIgnoreAsciiCase(mgr.GetSetting("SHOWSERVERFAILMESSAGE"), "TRUE");
    };
    setup.uiThread = uiThread;
    setup.wakeUi = std::move(wakeUi);
    setup.caption = std::move(caption);
    return setup;
}

void SetUpCoreRuntime(CCloudMgr& mgr, CCloudTaskManager& tasks, const CoreRuntimeSetup& setup) {
    ConfigureServiceFailure(FailureReportingFor(mgr, setup.uiThread, setup.wakeUi, setup.caption));
    // Requests of the host's main thread end in time, whatever the server does.
    TransportSettings transport = GetTransportSettings();
    transport.uiThread = setup.uiThread;
    SetTransportSettings(transport);
    mgr.PrepareServerTables();
    if (!setup.logFileName.empty()) {
        (void)log::SetSink(log::FileSink(mgr.Workspace().RootFolder() / setup.logFileName));
    }
    log::Info("module loaded");
    // Transfers end early when the task manager's worker is told to stop.
    SetTransportStopSignal(&tasks);
    tasks.Start();
    mgr.SetTaskManager(&tasks);
}

void TearDownCoreRuntime(CCloudMgr& mgr, CCloudTaskManager& tasks) {
    tasks.Shutdown();
    // A worker the task manager had to leave behind must not go on with its transfer.
    StopTransportsForGood();
    TransportSettings transport = GetTransportSettings();
    transport.uiThread = std::thread::id();
    SetTransportSettings(transport);
    mgr.SetTaskManager(nullptr);
    ClearServiceFailure();
    log::Info("module unloaded");
    (void)log::SetSink(nullptr);
}

}  // namespace tolva
