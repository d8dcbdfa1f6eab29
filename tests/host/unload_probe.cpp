// A module made of the core as the product module carries it (its runtime set-up and tear-down,
// a task manager of its own, the transport): at load it queues a task whose request the
// stand-in service holds back, and the host unloads it while the task waits. None of its code may
// run once it is gone, whatever the held answer does later.
//
// The address to wait on comes from TOLVA_PROBE_URL. The manager gives up on its worker after a
// short stop limit, so that a worker is left behind whenever the stop signal does not reach the
// waiting transfer.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <tolva/hostapi/arx.h>
#include <tolva/platform/clock.h>

#include "session/cloud_mgr.h"
#include "session/core_runtime.h"
#include "task_api/cloud_task.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"

namespace {

using namespace tolva;

std::atomic<bool> g_running{false};

class WaitingTask final : public CCloudTask {
public:
    explicit WaitingTask(std::string address) : address_(std::move(address)) {}
    bool OnStart() override { return true; }
    void OnCancel() override {}
    void OnSuccess() override {}
    void OnFail() override {}
    bool OnProgress() override { return !IsCancelled(); }
    void Run() override {
        (void)OnStart();
        g_running = true;
        std::string answer;
        (void)CCloudTransfer().PostForm(address_, "probe=1", answer, this, 1);
    }

private:
    std::string address_;
};

CCloudMgr& Manager() {
    static CCloudMgr mgr;
    return mgr;
}

CCloudTaskMgrImpl& Tasks() {
    static CCloudTaskMgrImpl tasks(platform::SystemClock(), std::chrono::milliseconds(0),
                                   std::chrono::milliseconds(300));
    return tasks;
}

void Load() {
    CoreRuntimeSetup setup;
    setup.caption = "probe";
    SetUpCoreRuntime(Manager(), Tasks(), setup);
    const char* address = std::getenv("TOLVA_PROBE_URL");
    if (address == nullptr) {
        acutPrintf("probe: TOLVA_PROBE_URL is not set\n");
        return;
    }
    auto* task = new WaitingTask(address);  // NOLINT(cppcoreguidelines-owning-memory)
    (void)Tasks().PostTask(task);
    task->Release();  // the manager holds its own reference
    // Unloaded only once the request is on its way.
    for (int i = 0; i < 500 && !g_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int acrxEntryPoint(int message, void* appId) {
    if (message == tolva::arx::kInitAppMsg) {
        acrxUnlockApplication(appId);
        Load();
    } else if (message == tolva::arx::kUnloadAppMsg) {
        tolva::TearDownCoreRuntime(Manager(), Tasks());
        acutPrintf("probe: torn down\n");
    }
    return tolva::arx::kRetOk;
}

extern "C" __attribute__((visibility("default"))) void* acrxGetApiVersion() {
    return reinterpret_cast<void*>(tolva::arx::kApiVersion);  // NOLINT(performance-no-int-to-ptr)
}
